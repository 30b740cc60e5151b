import QtQuick
import QtQuick.Layouts
import Ostrel

// "СЬОГОДНІ": today's words and minutes, the week, the streak and 21 day cells.
// Takes no space when there is no recent writing.
Item {
    id: widget
    readonly property bool shown: today.shown

    implicitHeight: shown ? content.implicitHeight : 0
    visible: shown

    TodayModel { id: today; objectName: "todayModel" }

    // Made once there is something to show: a start without recent writing
    // lays out none of its texts.
    Loader {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        active: widget.shown
        sourceComponent: card
    }

    Component {
        id: card

        Rectangle {
            implicitHeight: column.implicitHeight + 48
            radius: 14
            color: AppTheme.surface
            border.width: 1
            border.color: AppTheme.hairline

            ColumnLayout {
                id: column
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 24
                spacing: 0

                RowLayout {
                    spacing: 8
                    StyledText { role: "eyebrow"; heading: true; color: AppTheme.inkMuted; text: "СЬОГОДНІ" }
                    StyledText { objectName: "todayDate"; role: "eyebrow"; color: AppTheme.inkFaint; text: today.dateLine }
                }

                Row {
                    id: stats
                    Layout.topMargin: 18
                    Layout.fillWidth: true
                    Repeater {
                        model: today.stats
                        Item {
                            id: statCell
                            required property int index
                            required property string value
                            required property string label
                            required property string spoken
                            objectName: "statFact"
                            width: stats.width / 4
                            implicitHeight: stat.implicitHeight
                            // Each figure a short stop of its own ("Сьогодні 720 слів"); its two texts are said by it.
                            activeFocusOnTab: true
                            Accessible.role: Accessible.StaticText
                            Accessible.name: spoken
                            Accessible.focusable: true
                            FocusRing {
                                visible: parent.activeFocus
                                anchors.leftMargin: (statCell.index > 0 ? 20 : 0) - 8
                                anchors.topMargin: -6
                                anchors.bottomMargin: -6
                                anchors.rightMargin: 12
                                controlRadius: 4
                            }
                            Rectangle {
                                visible: statCell.index > 0
                                width: 1
                                height: parent.height
                                color: AppTheme.hairline
                            }
                            ColumnLayout {
                                id: stat
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: statCell.index > 0 ? 20 : 0
                                spacing: 4
                                StyledText {
                                    objectName: "statValue"
                                    role: "serifDisplay"
                                    size: 30
                                    lineFactor: 1.1
                                    text: statCell.value
                                    readonly property bool decorative: true
                                    Accessible.ignored: true
                                }
                                StyledText {
                                    objectName: "statLabel"
                                    role: "caption"
                                    spacing: 0.4
                                    color: AppTheme.inkMuted
                                    text: statCell.label
                                    readonly property bool decorative: true
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                }

                Item {
                    id: calendar
                    property Item tipCell: null  // the hovered day, which the tooltip explains
                    objectName: "calendar"
                    // A named group of short day names for a screen reader's structural reading.
                    Accessible.role: Accessible.Grouping
                    Accessible.name: today.calendarName
                    Layout.topMargin: 22
                    Layout.fillWidth: true
                    Layout.preferredHeight: today.calendarReady ? cells.cellSide : 44
                    visible: today.days.count > 0 || !today.calendarReady

                    Row {
                        id: cells
                        readonly property real cellSide: today.cellSize(calendar.width, today.days.count)
                        anchors.left: parent.left
                        // Spread over the whole width: free space goes between the cells.
                        spacing: today.days.count > 1 ? Math.max(6, (calendar.width - cellSide * today.days.count) / (today.days.count - 1)) : 6
                        Repeater {
                            model: today.days
                            Rectangle {
                                id: dayCell
                                required property int level
                                required property string tooltip
                                required property string spoken
                                objectName: "dayCell"
                                Accessible.role: Accessible.StaticText
                                Accessible.name: dayCell.spoken
                                width: cells.cellSide
                                height: cells.cellSide
                                radius: 3
                                color: dayCell.level === 0 ? AppTheme.surfaceMuted
                                     : Qt.rgba(AppTheme.ink.r, AppTheme.ink.g, AppTheme.ink.b,
                                               [0, 0.15, 0.35, 0.6, 1][dayCell.level])
                                // Hover only: the tooltip's figures are read from the cell's own name.
                                MouseArea {
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    acceptedButtons: Qt.NoButton
                                    onContainsMouseChanged: {
                                        if (containsMouse)
                                            calendar.tipCell = dayCell
                                        else if (calendar.tipCell === dayCell)
                                            calendar.tipCell = null
                                    }
                                }
                            }
                        }
                    }

                    // One tooltip for all the days, over the hovered one; made on
                    // the first hover (the toolkit's templates cost the first frame).
                    Loader {
                        active: calendar.tipCell !== null || item !== null
                        // By name: an inline one would be read with this file.
                        source: "AppToolTip.qml"
                        onLoaded: {
                            item.objectName = "dayTooltip"
                            item.below = true  // the figures above stay in sight
                            item.parent = Qt.binding(() => calendar.tipCell ? calendar.tipCell : calendar)
                            item.visible = Qt.binding(() => calendar.tipCell !== null)
                            item.text = Qt.binding(() => calendar.tipCell ? calendar.tipCell.tooltip : "")
                        }
                    }
                }
            }
        }
    }
}

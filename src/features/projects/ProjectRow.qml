import QtQuick
import QtQuick.Layouts
import Ostrel

// One project: its app's badge (or a document tile), title with the kind, meta line.
Rectangle {
    id: row
    objectName: "projectRow"
    required property int index
    required property string title
    required property string kind
    required property string meta
    required property bool appKnown
    required property string appName
    required property string letter
    required property color accent
    required property bool accentValid
    required property string iconSource
    signal opened(int index)

    implicitHeight: 76
    radius: 14
    color: area.containsMouse ? Qt.tint(AppTheme.surface, Qt.rgba(AppTheme.ink.r, AppTheme.ink.g, AppTheme.ink.b, 0.03))
                              : AppTheme.surface
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? AppTheme.focusRing : AppTheme.hairline
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: title + (appKnown ? ", " + appName : "")
    Accessible.description: Format.spoken(kind + ". " + meta)
    Accessible.onPressAction: if (enabled) row.opened(row.index)
    Keys.onReturnPressed: row.opened(row.index)
    Keys.onEnterPressed: row.opened(row.index)
    Keys.onSpacePressed: row.opened(row.index)

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.opened(row.index)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 18
        spacing: 14

        AppIconBadge {
            visible: row.appKnown
            size: 44
            accent: row.accent
            accentValid: row.accentValid
            letter: row.letter
            iconSource: row.iconSource
        }
        Rectangle {
            visible: !row.appKnown
            width: 44
            height: 44
            radius: 10
            color: AppTheme.surfaceMuted
            Icon { anchors.centerIn: parent; name: "description"; size: 20; color: AppTheme.inkMuted }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                id: titleRow
                Layout.fillWidth: true
                spacing: 8
                StyledText {
                    objectName: "projectTitle"
                    // As wide as the title needs, cut with an ellipsis when the kind would not fit.
                    Layout.fillWidth: true
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    role: "titleLarge"
                    text: row.title
                    elide: Text.ElideRight
                    Accessible.ignored: true  // the row's name says it
                }
                Rectangle {
                    id: kindPill
                    implicitWidth: kindText.implicitWidth + 16
                    implicitHeight: kindText.implicitHeight + 6
                    radius: height / 2
                    color: AppTheme.surfaceMuted
                    border.width: 1
                    border.color: AppTheme.hairline
                    StyledText { id: kindText; objectName: "projectKind"; anchors.centerIn: parent; role: "caption"; spacing: 0.4; lineFactor: 1.0; color: AppTheme.inkMuted; text: row.kind; Accessible.ignored: true }
                }
            }
            StyledText {
                objectName: "projectMeta"
                Layout.fillWidth: true
                role: "bodySmall"
                color: AppTheme.inkMuted
                text: row.meta
                elide: Text.ElideRight
                Accessible.ignored: true  // the row's description
            }
        }
        Icon { name: "open_in_new"; size: 16; color: AppTheme.inkMuted }
    }
}

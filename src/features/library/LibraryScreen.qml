import QtQuick
import QtQuick.Layouts
import Ostrel

// What is on this disk: the installed apps, their pending updates, "update all".
Rectangle {
    id: screen
    objectName: "libraryScreen"
    readonly property color gold: "#B68A4F"
    // The updates panel keeps its pale fill in both themes. In the light theme
    // its texts are the theme's own inks; the dark theme's are light, so there
    // the panel takes warm dark inks of its own.
    readonly property color panelInk: AppTheme.dark ? "#0A0A08" : AppTheme.ink
    readonly property color panelInkSecondary: AppTheme.dark ? "#4A4238" : AppTheme.inkSecondary
    readonly property color panelInkMuted: AppTheme.dark ? "#7A6E5E" : AppTheme.inkMuted
    color: AppTheme.canvas

    LibraryModel { id: library; objectName: "libraryModel" }

    // The screen's heading: a tab chosen from the keyboard brings the focus here.
    readonly property Item entry: libraryTitle

    // What "Оновити все" came to, for screen readers (the screen itself shows no result).
    Announcement { objectName: "updateSpoken"; text: library.updateResult }

    Spinner {
        anchors.centerIn: parent
        visible: library.state === ViewState.Loading
    }

    AppStateView {
        objectName: "libraryError"
        visible: library.state === ViewState.Error
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 40
        error: true
        icon: "cloud_off"
        title: "Не вдалося завантажити"
        message: "Перевір зʼєднання й спробуй ще раз."
        actionText: "Спробувати ще"
        busy: library.retrying
        onAction: library.retry()
    }

    FocusFollower { flickable: page }

    Flickable {
        id: page
        visible: library.state === ViewState.Ready
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(body.implicitHeight + 72, height + 1)
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        AppScrollBar { flickable: page; parent: page; x: page.width - width; y: 0; height: page.height }

        ColumnLayout {
            id: body
            x: 40
            y: 40
            width: page.width - 80
            spacing: 0

            CatalogOriginLine {
                objectName: "catalogOrigin"
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                text: library.originLine
                // The same as "Перевірити оновлення": busy meanwhile, the freshness line after.
                onRetry: library.checkForUpdates()
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                StyledText {
                    objectName: "libraryHeading"
                    Layout.fillWidth: true
                    role: "eyebrow"
                    color: AppTheme.inkMuted
                    text: library.heading
                }
                StyledText {
                    objectName: "freshnessLine"
                    visible: text !== ""
                    role: "bodySmall"
                    color: AppTheme.inkMuted
                    text: library.freshnessLine
                    Accessible.role: Accessible.StaticText
                    Accessible.name: Format.spoken(text)
                }
                // The catalog loads now, not at the next background reload.
                OutlinedButton {
                    objectName: "checkUpdatesButton"
                    text: "Перевірити оновлення"
                    iconName: "refresh"
                    busy: library.checkingUpdates
                    Accessible.name: Format.spoken(text)
                    onClicked: if (!busy) library.checkForUpdates()
                }
            }
            StyledText {
                id: libraryTitle
                Layout.topMargin: 10
                Layout.fillWidth: true
                role: "serifDisplay"
                wrapMode: Text.WordWrap
                text: library.title
                Accessible.role: Accessible.Heading
                Accessible.name: Format.spoken(text)
            }

            // What installed itself in the background; the rows keep "Повернути v…".
            Rectangle {
                objectName: "backgroundNotice"
                visible: library.backgroundNotice !== ""
                Layout.topMargin: 24
                Layout.fillWidth: true
                implicitHeight: noticeRow.implicitHeight + 32
                radius: 14
                color: AppTheme.surfaceMuted
                border.width: 1
                border.color: AppTheme.hairline
                RowLayout {
                    id: noticeRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.margins: 16
                    spacing: 12
                    Icon { Layout.alignment: Qt.AlignTop; name: "published_with_changes"; size: 20; color: AppTheme.ink }
                    StyledText {
                        objectName: "backgroundNoticeText"
                        Layout.fillWidth: true
                        role: "bodyMedium"
                        color: AppTheme.inkSecondary
                        wrapMode: Text.WordWrap
                        text: library.backgroundNotice
                        Accessible.role: Accessible.StaticText
                        Accessible.name: Format.spoken(text)
                    }
                    TextButton {
                        objectName: "backgroundNoticeDismiss"
                        text: "Зрозуміло"
                        Accessible.name: Format.spoken(text)
                        onClicked: library.dismissBackgroundNotice()
                    }
                }
            }

            // Pending updates; the same warm panel in both themes.
            Rectangle {
                objectName: "updatesHero"
                visible: library.hasUpdates
                Layout.topMargin: 24
                Layout.fillWidth: true
                implicitHeight: hero.implicitHeight + 40
                radius: 14
                color: "#F3EAD6"
                border.width: 1
                border.color: Qt.rgba(screen.gold.r, screen.gold.g, screen.gold.b, 0.3)

                ColumnLayout {
                    id: hero
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 20
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Icon { objectName: "updatesIcon"; name: "upgrade"; size: 20; color: screen.gold }
                        StyledText {
                            objectName: "updatesTitle"
                            Layout.fillWidth: true
                            role: "titleMedium"
                            color: screen.panelInk
                            text: library.updatesTitle
                            Accessible.role: Accessible.Heading
                            Accessible.name: Format.spoken(text)
                        }
                        // The theme's filled button; on the dark theme a fixed dark ink, as the panel stays pale.
                        ButtonBase {
                            id: updateAll
                            objectName: "updateAllButton"
                            text: "Оновити все"
                            // What it will do: each app from its version to the new one.
                            Accessible.description: Format.spoken(library.updateLines.join(". "))
                            implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
                            leftPadding: 20
                            rightPadding: 20
                            topPadding: 12
                            bottomPadding: 12
                            readonly property color fill: AppTheme.dark ? "#0A0A08" : AppTheme.primary
                            readonly property color labelColor: AppTheme.dark ? "#FFFFFF" : AppTheme.onPrimary
                            focusRingColor: "#3D3D3A"
                            contentItem: Item {
                                implicitWidth: updateAllLabel.implicitWidth
                                implicitHeight: updateAllLabel.implicitHeight
                                Row {
                                    id: updateAllLabel
                                    anchors.centerIn: parent
                                    spacing: 8
                                    Icon { objectName: "updateAllIcon"; anchors.verticalCenter: parent.verticalCenter; name: "file_download"; size: 18; color: updateAll.labelColor }
                                    StyledText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        role: "labelLarge"
                                        lineFactor: 1.0
                                        color: updateAll.labelColor
                                        text: updateAll.text
                                        Accessible.ignored: true  // the button says it
                                    }
                                }
                            }
                            background: Rectangle {
                                radius: 10
                                color: updateAll.fill
                                opacity: updateAll.down ? 0.85 : (updateAll.hovered ? 0.92 : 1)
                            }
                            onClicked: library.updateAll()
                            // The panel goes once the updates are in: the focus moves on to the first app.
                            onVisibleChanged: if (!visible && screen.Window.activeFocusItem === updateAll && rows.count > 0)
                                rows.itemAt(0).forceActiveFocus(Qt.OtherFocusReason)
                        }
                    }
                    Repeater {
                        model: library.updateLines
                        StyledText {
                            required property string modelData
                            Layout.fillWidth: true
                            role: "bodySmall"
                            color: screen.panelInkSecondary
                            text: modelData
                            wrapMode: Text.WordWrap
                        }
                    }
                    Rectangle {
                        visible: library.changelogHeading !== ""
                        Layout.topMargin: 8
                        Layout.bottomMargin: 4
                        Layout.fillWidth: true
                        height: 1
                        color: Qt.rgba(screen.gold.r, screen.gold.g, screen.gold.b, 0.3)
                    }
                    StyledText {
                        objectName: "changelogHeading"
                        visible: library.changelogHeading !== ""
                        role: "caption"
                        color: screen.panelInkMuted
                        text: library.changelogHeading
                    }
                    Repeater {
                        model: library.changelogHeading !== "" ? library.changelog : []
                        RowLayout {
                            required property string modelData
                            Layout.fillWidth: true
                            spacing: 6
                            StyledText { Layout.alignment: Qt.AlignTop; role: "bodyMedium"; color: screen.panelInkMuted; text: "·"
                                readonly property bool decorative: true  // a bullet
                                Accessible.ignored: true
                            }
                            StyledText {
                                Layout.fillWidth: true
                                role: "bodyMedium"
                                color: screen.panelInkSecondary
                                wrapMode: Text.WordWrap
                                text: parent.modelData
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                visible: !library.empty
                Layout.topMargin: 24
                Layout.fillWidth: true
                spacing: 12
                Repeater {
                    id: rows
                    model: library.rows
                    LibraryRow {
                        Layout.fillWidth: true
                        onOpened: (id) => Navigation.push("appDetail", id)
                        onLaunched: (id) => library.launch(id)
                        onRolledBack: (id) => library.rollback(id)
                        onChecked: (id) => checkDialog.checkApp(id)
                    }
                }
            }

            AppStateView {
                objectName: "libraryEmpty"
                visible: library.empty
                Layout.topMargin: 24
                Layout.fillWidth: true
                icon: "grid_view"
                title: "Тут ще порожньо"
                message: "Встанови застосунок із Каталогу — він зʼявиться тут."
                actionText: "Перейти в Каталог"
                onAction: library.goToDiscover()
            }
        }
    }

    AppCheckDialog { id: checkDialog }
}

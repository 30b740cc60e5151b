import QtQuick
import QtQuick.Layouts
import Ostrel

// The full page of one app: header with the action area, description, facts.
Rectangle {
    id: screen
    objectName: "appDetailScreen"
    required property string appId
    readonly property color gold: "#B68A4F"

    color: AppTheme.canvas
    focus: true
    // The page is named after its app: a screen reader says it as the page
    // opens. (As a form: a named panel would also have its texts read out.)
    Accessible.role: Accessible.Form
    Accessible.name: detail.name

    AppDetailModel { id: detail; objectName: "appDetailModel"; appId: screen.appId }

    // Said as they come: what is happening, the outcome or the error; the
    // share downloaded at each quarter (a sign of life, not a count); what
    // "Деталі" copied.
    Announcement { objectName: "statusSpoken"; text: detail.statusText }
    Announcement { objectName: "progressSpoken"; text: detail.progressAnnouncement }
    Announcement { objectName: "copySpoken"; text: detailsButton.shown ? detailText.text : "" }

    // A control that disappears with its state hands the keyboard to the next
    // one; with none left the page holds it until one comes back. A page
    // opened anew starts there too, on its first action.
    property bool focusParked: true
    // While a run is under way its outcome's controls are still to come:
    // the focus waits on the page for them, not on "Назад".
    readonly property bool running: detail.cta === AppDetailModel.Downloading
        || detail.cta === AppDetailModel.Installing || detail.cta === AppDetailModel.Success
    function firstControl() {
        const controls = [cancelButton, primaryButton, secondaryButton, rollbackButton, detailsButton, webOnlyOpen]
        return controls.concat(running ? [] : [back]).find(b => b.visible)
    }
    function settleFocus() {
        if (!focusParked || !detail.found || screen.Window.activeFocusItem !== screen) return
        const next = firstControl()
        if (!next) return
        focusParked = false
        next.forceActiveFocus(Qt.TabFocusReason)
    }
    onActiveFocusChanged: if (activeFocus) Qt.callLater(settleFocus)
    Connections {
        target: detail
        function onChanged() {
            const focused = screen.Window.activeFocusItem
            if (focused === screen) {
                Qt.callLater(screen.settleFocus)
                return
            }
            if (!focused || focused.visible)
                return
            const next = [cancelButton, primaryButton, secondaryButton, rollbackButton, detailsButton].find(b => b.visible)
            if (next) {
                next.forceActiveFocus()
            } else {
                screen.focusParked = true
                screen.forceActiveFocus()
            }
        }
    }

    // The mouse's back button closes the page too.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: Navigation.pop()
    }

    Rectangle {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: 60
        color: AppTheme.surface
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 24
            spacing: 8
            ButtonBase {
                id: back
                objectName: "backButton"
                Accessible.name: "Назад"
                implicitWidth: 40
                implicitHeight: 40
                contentItem: Icon { objectName: "backArrow"; name: "arrow_back"; size: 22; color: AppTheme.ink }
                background: Rectangle {
                    radius: 20
                    color: back.down ? AppTheme.surfaceSunken : (back.hovered ? AppTheme.surfaceMuted : "transparent")
                }
                onClicked: Navigation.pop()
            }
            StyledText {
                objectName: "pageTitle"
                Layout.fillWidth: true
                role: "titleLarge"
                lineFactor: 1.0  // centred on the back arrow
                text: detail.name
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: Format.spoken(text)
            }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppTheme.hairline }
    }

    FocusFollower { flickable: page }

    Flickable {
        id: page
        objectName: "detailPage"
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: body.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        AppScrollBar { flickable: page; parent: page; x: page.width - width; y: 0; height: page.height }

        ColumnLayout {
            id: body
            x: 40
            y: 32
            width: Math.min(page.width - 80, 960)
            spacing: 0

            // Header card with the action area.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: header.implicitHeight + 48
                color: AppTheme.surface
                radius: 14
                border.width: 1
                border.color: AppTheme.hairline

                RowLayout {
                    id: header
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 24
                    spacing: 24

                    AppIconBadge {
                        Layout.alignment: Qt.AlignTop
                        size: 88
                        cornerRadius: 20
                        accent: detail.accent
                        accentValid: detail.accentValid
                        letter: detail.letter
                        iconSource: detail.iconSource
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        StyledText {
                            Layout.fillWidth: true
                            role: "serifTitle"
                            text: detail.name
                            wrapMode: Text.WordWrap
                        }
                        StyledText {
                            Layout.fillWidth: true
                            role: "bodyLarge"
                            color: AppTheme.inkSecondary
                            text: detail.tagline
                            wrapMode: Text.WordWrap
                        }

                        // Nothing to install on this system.
                        RowLayout {
                            objectName: "webOnlyBlock"
                            visible: detail.cta === Cta.WebOnly
                            Layout.topMargin: 12
                            Layout.fillWidth: true
                            spacing: 10
                            Icon { name: "info"; size: 18; color: AppTheme.inkMuted }
                            StyledText {
                                Layout.fillWidth: true
                                role: "bodyMedium"
                                color: AppTheme.inkMuted
                                wrapMode: Text.WordWrap
                                text: detail.webOnlyText
                                Accessible.role: Accessible.StaticText
                                Accessible.name: Format.spoken(text)
                            }
                            OutlinedButton {
                                id: webOnlyOpen
                                objectName: "webOnlyOpen"
                                visible: detail.hasWeb
                                text: "Відкрити у вебі"
                                iconName: "public"
                                Accessible.name: Format.spoken(text)
                                onClicked: detail.openWeb()
                            }
                        }

                        // An update is waiting.
                        Rectangle {
                            objectName: "updateNotice"
                            visible: detail.cta === Cta.UpdateAvailable
                            Layout.topMargin: 12
                            Layout.fillWidth: true
                            implicitHeight: noticeRow.implicitHeight + 20
                            radius: 8
                            color: "#F3EAD6"
                            border.width: 1
                            border.color: Qt.rgba(screen.gold.r, screen.gold.g, screen.gold.b, 0.3)
                            RowLayout {
                                id: noticeRow
                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 10
                                Icon { name: "system_update_alt"; size: 18; color: screen.gold }
                                StyledText {
                                    Layout.fillWidth: true
                                    role: "bodyMedium"
                                    color: "#3A2E1E"
                                    text: detail.updateNotice
                                    wrapMode: Text.WordWrap
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: Format.spoken(text)
                                }
                            }
                        }

                        // What is happening, or what went wrong.
                        RowLayout {
                            objectName: "statusBlock"
                            visible: detail.statusText !== ""
                            Layout.topMargin: 12
                            Layout.fillWidth: true
                            spacing: 10
                            Icon {
                                Layout.alignment: Qt.AlignTop
                                name: detail.statusIcon
                                size: 18
                                color: detail.statusIsError ? AppTheme.errorText : AppTheme.inkSecondary
                            }
                            StyledText {
                                objectName: "statusText"
                                Layout.fillWidth: true
                                role: "bodyMedium"
                                color: detail.statusIsError ? AppTheme.errorText : AppTheme.inkSecondary
                                text: detail.statusText
                                wrapMode: Text.WordWrap
                                Accessible.role: detail.statusIsError ? Accessible.AlertMessage : Accessible.StaticText
                                Accessible.name: Format.spoken(text)
                            }
                        }

                        // The technical side of a failure, on request.
                        ColumnLayout {
                            visible: detail.detail !== ""
                            Layout.fillWidth: true
                            spacing: 6
                            TextButton {
                                id: detailsButton
                                objectName: "detailsButton"
                                property bool shown: false
                                text: "Деталі"
                                Accessible.name: Format.spoken(text)
                                Accessible.description: "Показати технічні деталі й скопіювати їх у буфер обміну"
                                onClicked: {
                                    shown = !shown
                                    if (shown)
                                        detail.copyDetail()
                                }
                            }
                            Rectangle {
                                visible: detailsButton.shown
                                Layout.fillWidth: true
                                implicitHeight: detailText.implicitHeight + 16
                                radius: 8
                                color: AppTheme.surfaceMuted
                                StyledText {
                                    id: detailText
                                    objectName: "detailText"
                                    anchors.fill: parent
                                    anchors.margins: 8
                                    role: "bodySmall"
                                    color: AppTheme.inkSecondary
                                    wrapMode: Text.Wrap
                                    text: detail.detail + "\n(скопійовано в буфер обміну)"
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: Format.spoken(text)
                                }
                            }
                        }

                        // The buttons of the idle states (and removal after a handed-off package).
                        RowLayout {
                            objectName: "ctaButtons"
                            visible: detail.primaryText !== "" || detail.secondaryText !== "" || detail.rollbackText !== ""
                            Layout.topMargin: 14
                            spacing: 10
                            FilledButton {
                                id: primaryButton
                                objectName: "primaryButton"
                                visible: detail.primaryText !== ""
                                text: detail.primaryText
                                iconName: detail.primaryIcon
                                Accessible.name: Format.spoken(text)
                                onClicked: detail.primary()
                            }
                            OutlinedButton {
                                id: secondaryButton
                                objectName: "secondaryButton"
                                visible: detail.secondaryText !== ""
                                text: detail.secondaryText
                                iconName: detail.secondaryIcon
                                Accessible.name: Format.spoken(text)
                                onClicked: detail.secondary()
                            }
                            // Back to the version the last update replaced.
                            OutlinedButton {
                                id: rollbackButton
                                objectName: "rollbackButton"
                                visible: detail.rollbackText !== ""
                                text: detail.rollbackText
                                iconName: "history"
                                Accessible.name: Format.spoken(text)
                                onClicked: detail.rollback()
                            }
                            // The installed file against what was verified when it was put there.
                            OutlinedButton {
                                id: checkButton
                                objectName: "checkButton"
                                visible: detail.cta === AppDetailModel.Installed || detail.cta === AppDetailModel.UpdateAvailable
                                text: "Перевірити"
                                iconName: "health_and_safety"
                                Accessible.name: "Перевірити файли " + detail.name
                                onClicked: checkDialog.checkApp(screen.appId)
                            }
                            StyledText {
                                objectName: "installedLine"
                                visible: detail.installedLine !== ""
                                Layout.leftMargin: 6
                                role: "labelMedium"
                                color: AppTheme.inkMuted
                                text: detail.installedLine
                                Accessible.role: Accessible.StaticText
                                Accessible.name: Format.spoken(text)
                            }
                        }

                        // A download on its way.
                        ColumnLayout {
                            objectName: "progressBlock"
                            visible: detail.cta === Cta.Downloading
                            Layout.topMargin: 14
                            Layout.fillWidth: true
                            spacing: 8
                            LinearProgress {
                                objectName: "progressBar"
                                Layout.fillWidth: true
                                implicitHeight: 6
                                value: detail.progress
                                Accessible.role: Accessible.ProgressBar
                                Accessible.name: "Завантаження"
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 12
                                StyledText {
                                    objectName: "bytesLine"
                                    role: "labelMedium"
                                    font.family: AppTheme.figures  // tabular: the line keeps still as it counts
                                    color: AppTheme.inkSecondary
                                    text: detail.bytesLine
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: Format.spoken(text)
                                }
                                StyledText {
                                    objectName: "speedLine"
                                    role: "labelMedium"
                                    font.family: AppTheme.figures
                                    color: AppTheme.inkMuted
                                    text: detail.speedLine
                                }
                                Item { Layout.fillWidth: true }
                                StyledText {
                                    objectName: "retryLine"
                                    visible: detail.retryLine !== ""
                                    role: "labelMedium"
                                    color: AppTheme.inkMuted
                                    text: detail.retryLine
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: Format.spoken(text)
                                }
                                TextButton {
                                    id: cancelButton
                                    objectName: "cancelButton"
                                    text: "Скасувати"
                                    Accessible.name: Format.spoken(text)
                                    onClicked: detail.cancel()
                                }
                            }
                        }
                    }
                }
            }

            StyledText {
                Layout.topMargin: 32
                role: "titleMedium"
                text: "Про застосунок"
                Accessible.role: Accessible.Heading
                Accessible.name: Format.spoken(text)
            }
            StyledText {
                objectName: "longDescription"
                Layout.topMargin: 10
                Layout.fillWidth: true
                role: "bodyLarge"
                color: AppTheme.inkSecondary
                wrapMode: Text.WordWrap
                text: detail.longDescription
                // A stop of its own, as each fact below: Tab reads the page.
                activeFocusOnTab: true
                Accessible.focusable: true
                FocusRing { visible: parent.activeFocus; controlRadius: 4 }
            }
            Rectangle { Layout.topMargin: 24; Layout.fillWidth: true; height: 1; color: AppTheme.hairline }

            Flow {
                objectName: "metaGrid"
                Layout.topMargin: 24
                Layout.fillWidth: true
                spacing: 0
                Repeater {
                    model: detail.meta
                    // 240 wide, 24 apart across and 16 between lines.
                    Item {
                        required property string label
                        required property string value
                        objectName: "metaFact"
                        width: 264
                        height: metaColumn.implicitHeight + 16
                        // One short stop per fact ("Розмір: 286 байтів"); its texts are said by it.
                        activeFocusOnTab: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: Format.spoken(label + ": " + value)
                        Accessible.focusable: true
                        // Around the two lines, with room to spare: the fact has no fill of its own.
                        FocusRing {
                            visible: parent.activeFocus
                            anchors.leftMargin: -8
                            anchors.topMargin: -6
                            anchors.rightMargin: 16
                            anchors.bottomMargin: 10
                            controlRadius: 4
                        }
                        ColumnLayout {
                            id: metaColumn
                            width: 240
                            spacing: 4
                            StyledText {
                                Layout.fillWidth: true
                                role: "caption"
                                spacing: 1.0
                                color: AppTheme.inkMuted
                                text: parent.parent.label
                                readonly property bool decorative: true
                                Accessible.ignored: true
                            }
                            StyledText {
                                Layout.fillWidth: true
                                role: "bodyMedium"
                                text: parent.parent.value
                                wrapMode: Text.Wrap
                                readonly property bool decorative: true
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }

            OutlinedButton {
                objectName: "openInBrowser"
                visible: detail.hasWeb
                Layout.topMargin: 16
                text: "Відкрити у браузері"
                iconName: "public"
                Accessible.name: Format.spoken(text)
                onClicked: detail.openWeb()
            }
        }
    }

    AppCheckDialog { id: checkDialog }
}

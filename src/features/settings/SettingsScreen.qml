import QtQuick
import QtQuick.Templates as T
import QtQuick.Templates as T
import QtQuick.Layouts
import Ostrel

// Account and plan, appearance, and the facts of this system.
Rectangle {
    id: screen
    objectName: "settingsScreen"
    color: AppTheme.canvas

    SettingsModel { id: settings; objectName: "settingsModel" }
    AccountModel { id: account; objectName: "accountModel" }

    // The screen's heading: a tab chosen from the keyboard brings the focus here.
    readonly property Item entry: settingsTitle

    component CardFrame: Rectangle {
        color: AppTheme.surface
        radius: 14
        border.width: 1
        border.color: AppTheme.hairline
    }

    component ModeChip: Rectangle {
        id: chip
        property string iconName
        property string label
        property bool selected
        signal chosen()
        // An arrow towards the next (+1) or the previous (-1) choice.
        signal stepped(int step)
        implicitHeight: 68
        radius: 8
        color: selected ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.08) : AppTheme.surfaceMuted
        border.width: activeFocus ? 2 : (selected ? 1 : 0)
        border.color: activeFocus ? AppTheme.focusRing : Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.35)
        // One stop for the group, on its choice; the arrows move and choose.
        // (A chip keeps its stop while it has the focus: the toolkit takes none from a focused item.)
        activeFocusOnTab: selected || activeFocus
        Accessible.role: Accessible.RadioButton
        Accessible.name: label
        Accessible.checkable: true
        Accessible.checked: selected
        Accessible.onPressAction: if (enabled) chip.chosen()
        // What a screen reader does to a radio button.
        Accessible.onToggleAction: if (enabled) chip.chosen()
        Keys.onReturnPressed: chip.chosen()
        Keys.onEnterPressed: chip.chosen()
        Keys.onSpacePressed: chip.chosen()
        Keys.onRightPressed: chip.stepped(1)
        Keys.onDownPressed: chip.stepped(1)
        Keys.onLeftPressed: chip.stepped(-1)
        Keys.onUpPressed: chip.stepped(-1)
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: chip.chosen() }
        Column {
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: chip.iconName
                size: 18
                color: chip.selected ? AppTheme.primary : AppTheme.inkMuted
            }
            StyledText {
                anchors.horizontalCenter: parent.horizontalCenter
                role: "labelMedium"
                weight: chip.selected ? 600 : 500
                color: chip.selected ? AppTheme.primary : AppTheme.inkSecondary
                text: chip.label
                Accessible.ignored: true  // the chip's name says it
            }
        }
    }

    FocusFollower { flickable: page }

    Flickable {
        id: page
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 80
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        AppScrollBar { flickable: page; parent: page; x: page.width - width; y: 0; height: page.height }

        ColumnLayout {
            id: body
            x: 40
            y: 40
            width: Math.min(page.width - 80, 760)
            spacing: 0

            StyledText { role: "eyebrow"; color: AppTheme.inkMuted; text: "НАЛАШТУВАННЯ" }
            StyledText {
                id: settingsTitle
                Layout.topMargin: 10
                role: "serifDisplay"
                text: "Ostrel Vududi."
                Accessible.role: Accessible.Heading
                Accessible.name: Format.spoken(text)
            }

            // The account, only with a session.
            // A stop of its own: who is signed in and the plan, said once; the
            // texts inside are read through it ("Вийти" stays a stop of its own).
            CardFrame {
                objectName: "accountCard"
                visible: account.signedIn
                Layout.topMargin: 28
                Layout.fillWidth: true
                implicitHeight: accountColumn.implicitHeight + 48
                activeFocusOnTab: true
                border.width: activeFocus ? 2 : 1
                border.color: activeFocus ? AppTheme.focusRing : AppTheme.hairline
                Accessible.role: Accessible.Grouping
                Accessible.name: "Акаунт: " + account.displayName + ", " + account.email
                Accessible.description: Format.spoken("Тариф: " + account.plan + ". Поновлюється: " + settings.renewal + ". " + accountNote.text)
                Accessible.focusable: true
                ColumnLayout {
                    id: accountColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 24
                    spacing: 18
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 16
                        Rectangle {
                            width: 56
                            height: 56
                            radius: 28
                            color: AppTheme.ink
                            Text {
                                objectName: "settingsInitials"
                                readonly property bool decorative: true  // the name beside it says who
                                Accessible.ignored: true
                                anchors.centerIn: parent
                                text: account.initials
                                textFormat: Text.PlainText
                                color: AppTheme.surface
                                font.family: AppTheme.sans
                                font.pixelSize: 20
                                font.weight: 600
                                font.letterSpacing: 0.5
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            StyledText { Layout.fillWidth: true; role: "titleLarge"; text: account.displayName; elide: Text.ElideRight
                                         readonly property bool decorative: true; Accessible.ignored: true }
                            StyledText { Layout.fillWidth: true; role: "bodyMedium"; color: AppTheme.inkMuted; text: account.email; elide: Text.ElideRight
                                         readonly property bool decorative: true; Accessible.ignored: true }
                        }
                        OutlinedButton {
                            objectName: "signOutButton"
                            text: "Вийти"
                            iconName: "logout"
                            iconSize: 16
                            Accessible.name: Format.spoken(text)
                            onClicked: signOutDialog.open()
                        }
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: AppTheme.hairline }
                    // Two equal columns: plan and renewal.
                    Row {
                        id: accountRows
                        Layout.fillWidth: true
                        spacing: 16
                        Repeater {
                            model: [["Тариф", account.plan], ["Поновлюється", settings.renewal]]
                            Column {
                                required property var modelData
                                width: (accountRows.width - accountRows.spacing) / 2
                                spacing: 4
                                Accessible.ignored: true
                                StyledText { role: "caption"; spacing: 0.6; color: AppTheme.inkMuted; text: parent.modelData[0].toUpperCase()
                                             readonly property bool decorative: true; Accessible.ignored: true }
                                StyledText { objectName: "accountValue"; role: "bodyMedium"; text: parent.modelData[1]
                                             readonly property bool decorative: true; Accessible.ignored: true }
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: note.implicitHeight + 24
                        radius: 8
                        color: AppTheme.surfaceMuted
                        RowLayout {
                            id: note
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.margins: 12
                            spacing: 10
                            Icon { Layout.alignment: Qt.AlignTop; name: "link"; size: 16; color: AppTheme.inkMuted }
                            StyledText {
                                id: accountNote
                                readonly property bool decorative: true
                                Accessible.ignored: true
                                Layout.fillWidth: true
                                role: "bodySmall"
                                color: AppTheme.inkSecondary
                                wrapMode: Text.WordWrap
                                text: "Цей акаунт автоматично використовується у Tamrin та будь-яких майбутніх застосунках Ostrel. Окремий вхід не потрібен."
                            }
                        }
                    }
                }
            }

            CardFrame {
                Layout.topMargin: 16
                Layout.fillWidth: true
                implicitHeight: appearance.implicitHeight + 48
                ColumnLayout {
                    id: appearance
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 24
                    spacing: 14
                    StyledText { role: "titleMedium"; text: "Вигляд" }
                    RowLayout {
                        objectName: "modeChips"
                        Layout.fillWidth: true
                        spacing: 10
                        Accessible.role: Accessible.Grouping
                        Accessible.name: "Вигляд"
                        Repeater {
                            id: modeChips
                            model: [["brightness_auto", "Системна"], ["light_mode", "Світла"], ["dark_mode", "Темна"]]
                            ModeChip {
                                required property var modelData
                                required property int index
                                objectName: "modeChip" + index
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                iconName: modelData[0]
                                label: modelData[1]
                                selected: settings.themeMode === index
                                onChosen: settings.chooseMode(index)
                                onStepped: (step) => {
                                    const next = (index + step + modeChips.count) % modeChips.count
                                    modeChips.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
                                    settings.chooseMode(next)
                                }
                            }
                        }
                    }
                    T.Switch {
                        id: noticesSwitch
                        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                                implicitContentWidth + leftPadding + rightPadding)
                        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                                 implicitContentHeight + topPadding + bottomPadding,
                                                 implicitIndicatorHeight + topPadding + bottomPadding)
                        objectName: "updateNoticesSwitch"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        padding: 0
                        checked: settings.updateNotices
                        onToggled: settings.setUpdateNotices(checked)
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: "Сповіщати про оновлення"
                        Accessible.checkable: true
                        Accessible.checked: checked
                        Accessible.onToggleAction: if (enabled) { toggle(); toggled() }
                        Accessible.onPressAction: if (enabled) { toggle(); toggled() }
                        contentItem: StyledText {
                            leftPadding: noticesSwitch.indicator.width + 12
                            role: "bodyMedium"
                            text: "Сповіщати про оновлення"
                            Accessible.ignored: true  // the switch's name says it
                        }
                        indicator: Rectangle {
                            implicitWidth: 36
                            implicitHeight: 20
                            y: (noticesSwitch.height - height) / 2
                            radius: 10
                            color: noticesSwitch.checked ? AppTheme.ink : AppTheme.surfaceSunken
                            border.width: noticesSwitch.visualFocus ? 2 : 1
                            border.color: noticesSwitch.visualFocus ? AppTheme.focusRing : AppTheme.border
                            Rectangle {
                                width: 14
                                height: 14
                                radius: 7
                                y: 3
                                x: noticesSwitch.checked ? parent.width - width - 3 : 3
                                color: noticesSwitch.checked ? AppTheme.surface : AppTheme.inkMuted
                                Behavior on x { NumberAnimation { duration: 120 } }
                            }
                        }
                    }
                    T.Switch {
                        id: autoUpdatesSwitch
                        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                                implicitContentWidth + leftPadding + rightPadding)
                        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                                 implicitContentHeight + topPadding + bottomPadding,
                                                 implicitIndicatorHeight + topPadding + bottomPadding)
                        objectName: "autoUpdatesSwitch"
                        Layout.fillWidth: true
                        Layout.topMargin: 0
                        padding: 0
                        checked: settings.autoUpdates
                        onToggled: settings.setAutoUpdates(checked)
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: "Встановлювати оновлення у фоні"
                        Accessible.checkable: true
                        Accessible.checked: checked
                        Accessible.onToggleAction: if (enabled) { toggle(); toggled() }
                        Accessible.onPressAction: if (enabled) { toggle(); toggled() }
                        contentItem: StyledText {
                            leftPadding: autoUpdatesSwitch.indicator.width + 12
                            role: "bodyMedium"
                            text: "Встановлювати оновлення у фоні"
                            Accessible.ignored: true  // the switch's name says it
                        }
                        indicator: Rectangle {
                            implicitWidth: 36
                            implicitHeight: 20
                            y: (autoUpdatesSwitch.height - height) / 2
                            radius: 10
                            color: autoUpdatesSwitch.checked ? AppTheme.ink : AppTheme.surfaceSunken
                            border.width: autoUpdatesSwitch.visualFocus ? 2 : 1
                            border.color: autoUpdatesSwitch.visualFocus ? AppTheme.focusRing : AppTheme.border
                            Rectangle {
                                width: 14
                                height: 14
                                radius: 7
                                y: 3
                                x: autoUpdatesSwitch.checked ? parent.width - width - 3 : 3
                                color: autoUpdatesSwitch.checked ? AppTheme.surface : AppTheme.inkMuted
                                Behavior on x { NumberAnimation { duration: 120 } }
                            }
                        }
                    }
                }
            }

            // Facts only, yet a stop for the keyboard: Tab brings the card into
            // view (the page scrolls to it) and a screen reader reads it whole,
            // once: the facts are its description, the texts inside are not read again.
            CardFrame {
                id: systemCard
                objectName: "systemCard"
                Layout.topMargin: 16
                Layout.fillWidth: true
                implicitHeight: system.implicitHeight + 48
                activeFocusOnTab: true
                border.width: activeFocus ? 2 : 1
                border.color: activeFocus ? AppTheme.focusRing : AppTheme.hairline
                Accessible.role: Accessible.Grouping
                Accessible.name: "Система"
                Accessible.description: Format.spoken(systemFacts.map(f => f[0] + ": " + f[1]).join(". "))
                Accessible.focusable: true
                readonly property var systemFacts: [["Платформа", settings.platformLabel], ["Версія системи", settings.systemVersion],
                                                    ["Версія Ostrel Vududi", settings.appVersion], ["Ostrel зберігає", settings.diskUsage]]
                ColumnLayout {
                    id: system
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 24
                    spacing: 12
                    StyledText { role: "titleMedium"; text: "Система"; readonly property bool decorative: true; Accessible.ignored: true }
                    Repeater {
                        model: systemCard.systemFacts
                        RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 0
                            Accessible.ignored: true
                            StyledText {
                                readonly property bool decorative: true
                                Accessible.ignored: true
                                Layout.preferredWidth: 160
                                Layout.alignment: Qt.AlignTop
                                role: "labelMedium"
                                color: AppTheme.inkMuted
                                text: parent.modelData[0]
                            }
                            StyledText {
                                objectName: "systemValue"
                                readonly property bool decorative: true
                                Accessible.ignored: true
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                role: "bodyMedium"
                                wrapMode: Text.Wrap
                                text: parent.modelData[1]
                            }
                        }
                    }
                }
            }
        }
    }

    // Escape and a click outside close it with no answer.
    T.Dialog {
        id: signOutDialog
        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                contentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                 contentHeight + topPadding + bottomPadding)
        objectName: "signOutDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: 440
        modal: true
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        padding: 24
        background: Rectangle { radius: 14; color: AppTheme.surface; border.width: 1; border.color: AppTheme.hairline }
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }
        // The keyboard goes back to what opened it.
        property Item opener: null
        onAboutToShow: opener = parent ? parent.Window.activeFocusItem : null
        onOpened: cancelButton.forceActiveFocus()
        onClosed: if (opener && opener.visible) opener.forceActiveFocus(Qt.TabFocusReason)

        contentItem: ColumnLayout {
            spacing: 12
            Accessible.role: Accessible.Dialog
            Accessible.name: "Вийти з Ostrel?"
            StyledText { role: "titleLarge"; text: "Вийти з Ostrel?" }
            StyledText {
                Layout.fillWidth: true
                role: "bodyMedium"
                color: AppTheme.inkSecondary
                wrapMode: Text.WordWrap
                text: "Це також вийде з Tamrin та інших Ostrel-застосунків. Твої файли не зміняться, але доступ до синхронізації припиниться."
            }
            RowLayout {
                Layout.topMargin: 8
                Layout.alignment: Qt.AlignRight
                spacing: 8
                TextButton {
                    id: cancelButton
                    objectName: "signOutCancel"
                    text: "Скасувати"
                    Accessible.name: Format.spoken(text)
                    onClicked: signOutDialog.close()
                }
                FilledButton {
                    objectName: "signOutConfirm"
                    text: "Вийти"
                    Accessible.name: Format.spoken(text)
                    onClicked: {
                        signOutDialog.close()
                        settings.signOut()
                    }
                }
            }
        }
    }
}

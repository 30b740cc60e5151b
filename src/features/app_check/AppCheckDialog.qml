import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ostrel

// The check of one installed app: its progress, what it found in plain words,
// and for a damaged file a repair that runs only when asked for. Escape and a
// click outside close it; a repair goes on without it.
T.Dialog {
    id: dialog
    objectName: "appCheckDialog"
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 460
    modal: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: 24
    background: Rectangle { radius: 14; color: AppTheme.surface; border.width: 1; border.color: AppTheme.hairline }
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    readonly property AppCheckModel model: checker
    // Opens over the app and starts its check.
    function checkApp(id) {
        checker.appId = id
        open()
        checker.check()
    }

    AppCheckModel { id: checker; objectName: "appCheckModel" }

    // The keyboard goes back to what opened it.
    property Item opener: null
    onAboutToShow: opener = parent ? parent.Window.activeFocusItem : null
    onOpened: closeButton.forceActiveFocus()
    onClosed: {
        checker.dismiss()
        if (opener && opener.visible) opener.forceActiveFocus(Qt.TabFocusReason)
    }
    function focusNext(from) {
        const next = from === closeButton && repairButton.visible ? repairButton : closeButton
        next.forceActiveFocus(Qt.TabFocusReason)
    }
    // The finding takes the keyboard to its answer; a button that goes hands it to the one that stays.
    Connections {
        target: checker
        function onChanged() {
            if (!dialog.opened) return
            if (checker.state === AppCheckModel.Damaged) repairButton.forceActiveFocus(Qt.TabFocusReason)
            else if (!closeButton.activeFocus) closeButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    contentItem: ColumnLayout {
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: Format.spoken(checker.title)
        RowLayout {
            spacing: 10
            Icon {
                name: checker.state === AppCheckModel.Healthy || checker.state === AppCheckModel.Repaired ? "verified"
                    : checker.state === AppCheckModel.Damaged || checker.state === AppCheckModel.Unrepairable ? "report"
                    : "health_and_safety"
                size: 22
                color: checker.state === AppCheckModel.Damaged || checker.state === AppCheckModel.Unrepairable
                       ? AppTheme.errorText : AppTheme.ink
            }
            StyledText {
                objectName: "appCheckTitle"
                Layout.fillWidth: true
                role: "titleLarge"
                text: checker.title
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: Format.spoken(text)
            }
        }
        StyledText {
            objectName: "appCheckMessage"
            Layout.fillWidth: true
            role: "bodyMedium"
            color: AppTheme.inkSecondary
            wrapMode: Text.WordWrap
            text: checker.message
            Accessible.role: Accessible.StaticText
            Accessible.name: Format.spoken(text)
        }
        StyledText {
            objectName: "appCheckPlan"
            visible: checker.state === AppCheckModel.Damaged
            Layout.fillWidth: true
            role: "bodySmall"
            color: AppTheme.inkSecondary
            wrapMode: Text.WordWrap
            text: checker.repairPlan
            Accessible.role: Accessible.StaticText
            Accessible.name: Format.spoken(text)
        }
        ColumnLayout {
            visible: checker.busy
            Layout.fillWidth: true
            spacing: 6
            LinearProgress {
                objectName: "appCheckProgress"
                Layout.fillWidth: true
                implicitHeight: 6
                value: checker.progress
                Accessible.role: Accessible.ProgressBar
                Accessible.name: Format.spoken(checker.title)
            }
            StyledText {
                objectName: "appCheckProgressLine"
                role: "bodySmall"
                color: AppTheme.inkMuted
                text: checker.progressLine
                Accessible.role: Accessible.StaticText
                Accessible.name: Format.spoken(text)
            }
        }
        RowLayout {
            Layout.topMargin: 8
            Layout.alignment: Qt.AlignRight
            spacing: 8
            TextButton {
                id: closeButton
                objectName: "appCheckClose"
                // While it runs the window may be closed over it; after a finding, it is read.
                text: checker.busy ? "Сховати" : (checker.state === AppCheckModel.Damaged ? "Не зараз" : "Готово")
                Accessible.name: Format.spoken(text)
                // Tab stays in the dialog, also when this is its only button.
                Keys.onTabPressed: (event) => { event.accepted = true; dialog.focusNext(closeButton) }
                Keys.onBacktabPressed: (event) => { event.accepted = true; dialog.focusNext(closeButton) }
                onClicked: dialog.close()
            }
            FilledButton {
                id: repairButton
                objectName: "appCheckRepair"
                visible: checker.state === AppCheckModel.Damaged
                text: "Відновити"
                iconName: "build"
                Accessible.name: Format.spoken(text)
                Keys.onTabPressed: (event) => { event.accepted = true; dialog.focusNext(repairButton) }
                Keys.onBacktabPressed: (event) => { event.accepted = true; dialog.focusNext(repairButton) }
                onClicked: checker.repair()
            }
        }
    }
}

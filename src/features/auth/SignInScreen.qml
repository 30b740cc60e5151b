import QtQuick
import Ostrel
import QtQuick.Layouts

// The whole window while nobody is signed in.
Rectangle {
    id: screen
    objectName: "signInScreen"
    color: AppTheme.surface

    SignInModel { id: model; objectName: "signInModel" }
    // An alert that merely appears is not read out: each error is said as it comes.
    Announcement { objectName: "errorSpoken"; text: model.error }

    function submit() {
        model.submit(emailField.text, passwordField.text)
    }

    RowLayout {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 28
        spacing: 10
        BrandMark {}
        StyledText { role: "serifTitle"; size: 20; text: "Ostrel" }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: 380
        spacing: 0

        StyledText {
            objectName: "signInHeading"
            role: "serifDisplay"
            size: 32
            heading: true
            text: "Увійти у Ostrel"
            // A stop before the e-mail field: Shift+Tab reads where one is.
            activeFocusOnTab: true
            Accessible.focusable: true
            FocusRing { visible: parent.activeFocus; controlRadius: 4 }
        }
        StyledText {
            Layout.topMargin: 8
            Layout.fillWidth: true
            role: "bodyMedium"
            color: AppTheme.inkMuted
            wrapMode: Text.WordWrap
            text: "Один акаунт на всі застосунки студії — Tamrin, Halvo, наступні."
        }
        StyledText {
            Layout.topMargin: 28
            role: "caption"
            spacing: 0.6
            color: AppTheme.inkMuted
            text: "EMAIL"
        }
        AppTextField {
            id: emailField
            objectName: "emailField"
            label: "EMAIL"
            Layout.topMargin: 6
            Layout.fillWidth: true
            placeholderText: model.emailHint
            hint: "Наприклад, " + model.emailHint
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Keys.onReturnPressed: passwordField.forceActiveFocus()
            Keys.onEnterPressed: passwordField.forceActiveFocus()
            KeyNavigation.tab: passwordField
        }
        StyledText {
            Layout.topMargin: 16
            role: "caption"
            spacing: 0.6
            color: AppTheme.inkMuted
            text: "ПАРОЛЬ"
        }
        AppTextField {
            id: passwordField
            objectName: "passwordField"
            label: "ПАРОЛЬ"
            Layout.topMargin: 6
            Layout.fillWidth: true
            echoMode: TextInput.Password
            passwordCharacter: "•"
            placeholderText: "•••••••••"
            hint: ""
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            onAccepted: screen.submit()
            KeyNavigation.tab: submitButton
        }
        Rectangle {
            objectName: "errorBox"
            visible: model.error.length > 0
            Layout.topMargin: 14
            Layout.fillWidth: true
            implicitHeight: errorText.implicitHeight + 20
            radius: 8
            color: AppTheme.errorFill
            StyledText {
                id: errorText
                objectName: "errorText"
                anchors.fill: parent
                anchors.margins: 10
                anchors.leftMargin: 12
                role: "bodySmall"
                color: AppTheme.errorText
                wrapMode: Text.WordWrap
                verticalAlignment: Text.AlignVCenter
                text: model.error
                // Shown as an alert: screen readers say it as it appears.
                Accessible.role: Accessible.AlertMessage
            }
        }
        FilledButton {
            id: submitButton
            objectName: "submitButton"
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: "Продовжити"
            busy: model.busy
            onClicked: screen.submit()
            Keys.onReturnPressed: (event) => {
                if (event.modifiers === Qt.NoModifier) screen.submit()
            }
            Keys.onEnterPressed: (event) => {
                if (event.modifiers === Qt.KeypadModifier || event.modifiers === Qt.NoModifier) screen.submit()
            }
        }
        StyledText {
            Layout.topMargin: 14
            Layout.alignment: Qt.AlignHCenter
            role: "caption"
            color: AppTheme.inkFaint
            text: "Немає акаунту? Створиться автоматично."
        }
    }

    StyledText {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        role: "caption"
        spacing: 0.5
        color: AppTheme.inkFaint
        text: model.footer
    }

    Component.onCompleted: Qt.callLater(() => emailField.forceActiveFocus())
}

import QtQuick
import QtQuick.Layouts
import Ostrel

// A tab whose screen is still to come: its name (and, on Settings, sign-out).
Rectangle {
    id: page
    property string title
    property bool offersSignOut: false

    objectName: "placeholder"
    color: AppTheme.canvas

    AccountModel { id: account }

    ColumnLayout {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 40
        spacing: 16
        StyledText { role: "serifDisplay"; text: page.title }
        OutlinedButton {
            objectName: "signOutButton"
            visible: page.offersSignOut
            text: "Вийти"
            onClicked: account.signOut()
        }
    }
}

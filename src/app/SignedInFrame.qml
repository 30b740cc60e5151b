import QtQuick
import Ostrel
import QtQuick.Layouts

// Stands in for the main frame until its screens arrive.
Rectangle {
    objectName: "mainFrame"
    color: AppTheme.canvas

    AccountModel { id: account }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        RowLayout {
            spacing: 10
            Layout.alignment: Qt.AlignHCenter
            BrandMark {}
            StyledText { role: "serifTitle"; size: 20; text: "Ostrel" }
        }
        StyledText {
            Layout.alignment: Qt.AlignHCenter
            role: "bodyMedium"
            color: AppTheme.inkMuted
            text: account.displayName + " · " + account.email
        }
        FilledButton {
            objectName: "signOutButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Вийти"
            onClicked: account.signOut()
        }
    }
}

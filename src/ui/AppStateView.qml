import QtQuick
import QtQuick.Layouts
import Ostrel

// Stands in for a list that is empty (neutral) or failed to load (error).
Rectangle {
    id: view
    property string icon
    property string title
    property string message
    property string actionText
    property bool error: false
    // A new attempt runs: the button says so, the rest stays.
    property bool busy: false
    signal action()

    implicitHeight: content.implicitHeight + 48
    color: AppTheme.surface
    radius: 14
    border.width: 1
    border.color: AppTheme.hairline

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 0

        Rectangle {
            width: 40
            height: 40
            radius: 10
            color: view.error ? AppTheme.errorFill : AppTheme.surfaceMuted
            Icon {
                anchors.centerIn: parent
                name: view.icon
                size: 24
                color: view.error ? AppTheme.errorText : AppTheme.inkMuted
            }
        }
        StyledText {
            Layout.topMargin: 16
            role: "titleLarge"
            text: view.title
        }
        StyledText {
            Layout.topMargin: 6
            Layout.fillWidth: true
            role: "bodyMedium"
            color: AppTheme.inkMuted
            wrapMode: Text.WordWrap
            text: view.message
        }
        OutlinedButton {
            objectName: "stateAction"
            Layout.topMargin: 18
            text: view.actionText
            Accessible.name: Format.spoken(text)
            busy: view.busy
            onClicked: if (!view.busy) view.action()
        }
    }
}

import QtQuick
import Ostrel

// The outlined button of the theme.
ButtonBase {
    id: control
    // A Material icon before the label, when set.
    property string iconName
    property int iconSize: 18
    // Working on what it started: a small ring before the label; presses wait.
    property bool busy: false
    Accessible.description: busy ? "Виконується…" : ""
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    topPadding: 12
    bottomPadding: 12

    contentItem: Item {
        implicitWidth: labelRow.implicitWidth
        implicitHeight: labelRow.implicitHeight
        Row {
            id: labelRow
            anchors.centerIn: parent
            spacing: 8
            Spinner {
                objectName: "busySpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.busy
                width: control.iconSize
                height: control.iconSize
                Accessible.ignored: true  // the button's description says it
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== "" && !control.busy
                name: control.iconName
                size: control.iconSize
                color: AppTheme.ink
            }
            StyledText {
                anchors.verticalCenter: parent.verticalCenter
                role: "labelLarge"
                lineFactor: 1.0
                text: control.text
                Accessible.ignored: true  // the button says it
            }
        }
    }
    background: Rectangle {
        radius: 10
        color: control.down ? AppTheme.surfaceSunken : (control.hovered ? AppTheme.surfaceMuted : "transparent")
        border.width: 1
        border.color: AppTheme.border
    }
}

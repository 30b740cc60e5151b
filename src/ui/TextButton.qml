import QtQuick
import Ostrel

// The theme's text button: no fill until hovered.
ButtonBase {
    id: control
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8

    contentItem: StyledText {
        role: "labelLarge"
        lineFactor: 1.0
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true  // the button says it
    }
    background: Rectangle {
        radius: 8
        color: control.down ? AppTheme.surfaceSunken : (control.hovered ? AppTheme.surfaceMuted : "transparent")
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Ostrel

// The outlined button of the theme.
Button {
    id: control
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    topPadding: 12
    bottomPadding: 12
    hoverEnabled: true

    contentItem: StyledText {
        role: "labelLarge"
        lineHeight: 1.0
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 10
        color: control.down ? AppTheme.surfaceSunken : (control.hovered ? AppTheme.surfaceMuted : "transparent")
        border.width: 1
        border.color: AppTheme.border
    }
}

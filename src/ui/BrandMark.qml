import QtQuick
import Ostrel

// The brand initial on an ink tile.
Rectangle {
    property int letterSize: 18

    implicitWidth: 32
    implicitHeight: 32
    radius: width * 0.25
    color: AppTheme.ink

    Text {
        anchors.centerIn: parent
        text: "O"
        textFormat: Text.PlainText
        color: AppTheme.surface
        font.family: AppTheme.serif
        font.pixelSize: parent.letterSize
        font.weight: Font.Medium
        lineHeightMode: Text.ProportionalHeight
        lineHeight: 1.0
    }
}

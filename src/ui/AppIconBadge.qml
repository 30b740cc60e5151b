import QtQuick
import Ostrel

// An app's square icon: its accent colour, its icon image if there is one,
// and the first letter of its name above it.
Rectangle {
    id: badge
    property real size: 48
    property real cornerRadius: -1
    property color accent
    property bool accentValid: false
    property string letter
    property url iconSource

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    radius: cornerRadius >= 0 ? cornerRadius : 0.22 * size
    color: accentValid ? accent : AppTheme.ink

    // Cut to the badge's own rounded shape, corners included.
    RoundedImage {
        id: icon
        anchors.fill: parent
        source: badge.iconSource
        // Twice the badge: sharp on a double-density screen, small in memory.
        sourceSize: Qt.size(2 * badge.size, 2 * badge.size)
        radius: badge.radius
        visible: ready
    }
    // Above the image, always: both layers are drawn.
    Text {
        objectName: "badgeLetter"
        anchors.centerIn: parent
        text: badge.letter
        textFormat: Text.PlainText
        color: AppTheme.surface
        font.family: AppTheme.serif
        font.pixelSize: badge.size / 2
        font.weight: Font.Medium
        lineHeightMode: Text.ProportionalHeight
        lineHeight: 1.0
    }
}

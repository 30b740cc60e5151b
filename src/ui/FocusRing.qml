import QtQuick
import Ostrel

// The keyboard focus ring, drawn just outside its control so that it shows
// on any fill, the ink one of a filled button included.
Rectangle {
    property real controlRadius: 10
    readonly property real gap: 3
    anchors.fill: parent
    anchors.margins: -gap
    radius: controlRadius + gap
    color: "transparent"
    border.width: 2
    border.color: AppTheme.focusRing
    // A picture of the focus a screen reader already knows.
    readonly property bool decorative: true
    Accessible.ignored: true
}

import QtQuick
import Ostrel

// The theme's linear progress: an ink bar on a hairline track; value from 0 to 1.
Rectangle {
    id: track
    property real value: 0

    implicitHeight: 4
    radius: height / 2
    color: AppTheme.hairline

    Rectangle {
        width: track.width * Math.max(0, Math.min(1, track.value))
        height: track.height
        radius: track.radius
        color: AppTheme.ink
        Behavior on width { NumberAnimation { duration: 120 } }
    }
}

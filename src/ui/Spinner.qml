import QtQuick
import Ostrel

// The theme's circular progress indicator: a hairline track with a turning ink mark.
Item {
    id: spinner
    property color color: AppTheme.ink
    property color trackColor: AppTheme.hairline
    property bool running: visible
    // What a screen reader says while it turns.
    property string label: "Завантаження…"

    implicitWidth: 28
    implicitHeight: 28
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label
    Accessible.ignored: !visible

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: Math.max(2, spinner.width / 12)
        border.color: spinner.trackColor
    }
    Item {
        anchors.fill: parent
        Rectangle {
            width: Math.max(4, spinner.width / 5)
            height: width
            radius: width / 2
            color: spinner.color
            x: (parent.width - width) / 2
            y: 0
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running
        }
    }
}

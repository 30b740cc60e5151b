import QtQuick
import Ostrel

// The root view: the theme's canvas with the session gate on it.
Rectangle {
    // Past the splash: work the first real frame does not need waits for it.
    readonly property bool opened: gate.opened

    color: AppTheme.canvas

    AuthGate {
        id: gate
        anchors.fill: parent
    }

    SpokenLine {}
}

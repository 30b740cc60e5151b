import QtQuick
import Ostrel

// The root view: the theme's canvas with the session gate on it.
Rectangle {
    color: AppTheme.canvas

    AuthGate {
        anchors.fill: parent
    }
}

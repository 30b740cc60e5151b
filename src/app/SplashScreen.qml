import QtQuick
import Ostrel

// The brand mark alone while the session is first read.
Rectangle {
    objectName: "splashScreen"
    color: AppTheme.canvas

    BrandMark {
        anchors.centerIn: parent
        width: 48
        height: 48
        radius: 12
        letterSize: 28
    }
}

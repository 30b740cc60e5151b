import QtQuick
import Ostrel

// A small fully rounded label; highlighted is ink-filled.
Rectangle {
    property alias text: label.text
    property bool highlighted: false
    // False inside a control that already says the pill's words.
    property bool spoken: true

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: highlighted ? AppTheme.ink : AppTheme.surfaceMuted
    border.width: 1
    border.color: AppTheme.hairline

    StyledText {
        id: label
        anchors.centerIn: parent
        role: "caption"
        lineFactor: 1.0
        color: parent.highlighted ? AppTheme.surface : AppTheme.inkSecondary
        Accessible.ignored: !parent.spoken
    }
}

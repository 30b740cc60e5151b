import QtQuick
import Ostrel

// A Material icon drawn by its ligature name.
Text {
    property string name
    property int size: 16
    // The outlined picture instead of the filled one (the tab icons have one).
    property bool outlined: false

    text: name
    textFormat: Text.PlainText
    color: AppTheme.inkSecondary
    font.family: outlined ? AppTheme.iconsOutlined : AppTheme.icons
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering

    // A glyph beside a label that already says it: nothing for a screen reader.
    readonly property bool decorative: true
    Accessible.ignored: true
}

import QtQuick
import Ostrel

// Text in one of the theme's roles or named styles; size, weight and spacing
// may be changed where a screen says so.
Text {
    property string role: "bodyMedium"
    property int size: 0
    property int weight: -1
    property real spacing: NaN
    readonly property font roleFont: AppTheme.font(role)

    color: AppTheme.ink
    font.family: roleFont.family
    font.pixelSize: size > 0 ? size : roleFont.pixelSize
    font.weight: weight >= 0 ? weight : roleFont.weight
    font.letterSpacing: isNaN(spacing) ? roleFont.letterSpacing : spacing
    lineHeightMode: Text.ProportionalHeight
    lineHeight: AppTheme.lineHeight(role)
    wrapMode: Text.NoWrap
}

import QtQuick
import Ostrel

// Text in one of the theme's roles or named styles; size, weight and spacing
// may be changed where a screen says so.
Text {
    // Names, taglines and titles come from the catalog, the session and other
    // apps' files: shown as the characters they are, never as markup (which
    // would load images from anywhere and change the layout).
    textFormat: Text.PlainText
    property string role: "bodyMedium"
    property int size: 0
    property int weight: -1
    property real spacing: NaN
    readonly property font roleFont: AppTheme.font(role)
    // The line box is the font size times this, exactly (a proportional height
    // would multiply the font's own, taller, line spacing instead).
    property real lineFactor: AppTheme.lineHeight(role)

    color: AppTheme.ink
    font.family: roleFont.family
    font.pixelSize: size > 0 ? size : roleFont.pixelSize
    font.weight: weight >= 0 ? weight : roleFont.weight
    font.letterSpacing: isNaN(spacing) ? roleFont.letterSpacing : spacing
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(font.pixelSize * lineFactor)
    // Glyphs sit in the middle of each line box, as half-leading does; the last
    // line's box is trimmed to the same height when the font's own is taller.
    readonly property real leading: lineHeight - AppTheme.naturalLineHeight(font)
    topPadding: leading / 2
    bottomPadding: -Math.abs(leading) / 2
    wrapMode: Text.NoWrap

    // Screen readers read every text, in words (no separators, no Latin units);
    // display and headline sizes as headings.
    property bool heading: role.startsWith("display") || role.startsWith("headline")
    Accessible.role: heading ? Accessible.Heading : Accessible.StaticText
    Accessible.name: Format.spoken(text)
}

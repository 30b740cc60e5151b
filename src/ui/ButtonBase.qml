import QtQuick
import QtQuick.Templates as T

// What every button of the theme shares: its size from its content and
// background, and its place for screen readers and the keyboard.
T.Button {
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    // Set here, not left to the toolkit: a control made before a screen reader
    // connects is otherwise missing from its tree.
    Accessible.role: Accessible.Button
    Accessible.name: text
    // A screen reader's "press" is a click (the toolkit's own does nothing here).
    Accessible.onPressAction: if (enabled) clicked()
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
}

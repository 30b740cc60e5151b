import QtQuick
import QtQuick.Templates as T
import Ostrel

// The theme's text button: no fill until hovered.
T.Button {
    id: control
    // Set here, not left to the toolkit: a control made before a screen reader
    // connects is otherwise missing from its tree.
    Accessible.role: Accessible.Button
    Accessible.name: text
    // A screen reader's "press" is a click (the toolkit's own does nothing here).
    Accessible.onPressAction: if (enabled) clicked()
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true

    contentItem: StyledText {
        role: "labelLarge"
        lineFactor: 1.0
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    focusPolicy: Qt.StrongFocus
    background: Rectangle {
        radius: 8
        color: control.down ? AppTheme.surfaceSunken : (control.hovered ? AppTheme.surfaceMuted : "transparent")
        border.width: control.visualFocus ? 2 : 0
        border.color: AppTheme.borderStrong
    }
}

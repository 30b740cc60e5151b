import QtQuick
import Ostrel
import QtQuick.Controls.Basic

// The theme's input field: surface fill, one-pixel border, ink border when focused.
TextField {
    id: field
    // What the field is for, as its label above it says; read by screen readers.
    property string label
    Accessible.role: Accessible.EditableText
    Accessible.name: label
    Accessible.description: placeholderText
    leftPadding: 16
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    color: AppTheme.ink
    placeholderTextColor: AppTheme.inkMuted
    selectionColor: AppTheme.surfaceDeep
    selectedTextColor: AppTheme.ink
    font.family: AppTheme.sans
    font.pixelSize: 14
    font.letterSpacing: 0.05

    background: Rectangle {
        implicitHeight: 44
        radius: 8
        color: AppTheme.surface
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? AppTheme.ink : AppTheme.border
    }
}

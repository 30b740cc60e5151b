import QtQuick
import Ostrel
import QtQuick.Templates as T

// The theme's input field: surface fill, one-pixel border, ink border when focused.
T.TextField {
    id: field
    // What the field is for, as its label above it says; read by screen readers.
    property string label
    // What a screen reader says of the empty field: the placeholder would be
    // read as if it were typed (or, for dots, as "жирна точка" nine times).
    property string hint: placeholderText
    Accessible.role: Accessible.EditableText
    Accessible.name: label
    Accessible.description: hint
    // The toolkit gives the field its placeholder as the description once a
    // screen reader connects; the hint is put back.
    Accessible.onDescriptionChanged: if (Accessible.description !== hint) Accessible.description = Qt.binding(() => hint)
    // Once a screen reader connects, the toolkit flags a password field's
    // accessible state as a password edit, and that flag hides the field's
    // name. The flag is taken back here: the role still says "password" (it
    // follows the echo mode) and the typed text is still never read out.
    function keepName() { if (Accessible.passwordEdit) Accessible.passwordEdit = false }
    Accessible.onPasswordEditChanged: keepName()
    Component.onCompleted: keepName()
    implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                   || Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding,
                             placeholder.implicitHeight + topPadding + bottomPadding)
    verticalAlignment: TextInput.AlignVCenter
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

    Text {
        id: placeholder
        x: field.leftPadding
        y: field.topPadding
        width: field.width - (field.leftPadding + field.rightPadding)
        height: field.height - (field.topPadding + field.bottomPadding)
        text: field.placeholderText
        textFormat: Text.PlainText
        font: field.font
        color: field.placeholderTextColor
        verticalAlignment: field.verticalAlignment
        visible: !field.length && !field.preeditText
        elide: Text.ElideRight
        // Read as the field's description, not as a text of its own.
        readonly property bool decorative: true
        Accessible.ignored: true
    }

    background: Rectangle {
        implicitHeight: 44
        radius: 8
        color: AppTheme.surface
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? AppTheme.ink : AppTheme.border
    }
}

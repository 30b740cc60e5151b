import QtQuick
import Ostrel

// What every button of the theme shares: its size from its content and
// background, and its place for screen readers and the keyboard. Built on a
// plain item: the toolkit's control templates cost the first frame ~10 ms.
Item {
    id: control

    property string text
    property Item contentItem
    property Item background
    property real padding: 0
    property real leftPadding: padding
    property real rightPadding: padding
    property real topPadding: padding
    property real bottomPadding: padding
    readonly property real implicitContentWidth: contentItem ? contentItem.implicitWidth : 0
    readonly property real implicitContentHeight: contentItem ? contentItem.implicitHeight : 0
    readonly property real implicitBackgroundWidth: background ? background.implicitWidth : 0
    readonly property real implicitBackgroundHeight: background ? background.implicitHeight : 0
    readonly property bool hovered: enabled && pointer.containsMouse
    readonly property bool down: pointer.pressed || keyDown
    // The focus ring: for focus that came from the keyboard, not from a click.
    readonly property bool visualFocus: activeFocus && !focusByPointer
    property bool keyDown: false
    property bool focusByPointer: false
    // On a fill of its own (the pale updates panel) a ring of its own.
    property color focusRingColor: AppTheme.focusRing

    signal clicked()

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    activeFocusOnTab: true

    // Set here: a control made before a screen reader connects is otherwise
    // missing from its tree.
    Accessible.role: Accessible.Button
    Accessible.name: Format.spoken(text)
    Accessible.focusable: true
    // A screen reader's "press" is a click.
    Accessible.onPressAction: if (enabled) clicked()

    onActiveFocusChanged: if (!activeFocus) { focusByPointer = false; keyDown = false }
    onEnabledChanged: if (!enabled) keyDown = false

    // Space, Return and Enter press it, as they press every other control.
    function isPressKey(key) { return key === Qt.Key_Space || key === Qt.Key_Return || key === Qt.Key_Enter }
    Keys.onPressed: (event) => {
        if (isPressKey(event.key) && !event.isAutoRepeat) {
            keyDown = true
            event.accepted = true
        }
    }
    Keys.onReleased: (event) => {
        if (isPressKey(event.key) && !event.isAutoRepeat && keyDown) {
            keyDown = false
            event.accepted = true
            clicked()
        }
    }

    function place() {
        if (background) {
            background.parent = control
            background.z = -1
            background.x = 0
            background.y = 0
            background.width = Qt.binding(() => control.width)
            background.height = Qt.binding(() => control.height)
        }
        if (contentItem) {
            contentItem.parent = control
            contentItem.x = Qt.binding(() => control.leftPadding)
            contentItem.y = Qt.binding(() => control.topPadding)
            contentItem.width = Qt.binding(() => Math.max(0, control.width - control.leftPadding - control.rightPadding))
            contentItem.height = Qt.binding(() => Math.max(0, control.height - control.topPadding - control.bottomPadding))
        }
    }
    onContentItemChanged: place()
    onBackgroundChanged: place()
    // Once more when every binding is in: an item's own size (an icon's)
    // would otherwise win over the one given here, and sit in a corner.
    Component.onCompleted: place()

    FocusRing {
        objectName: "focusRing"
        visible: control.visualFocus
        controlRadius: control.background && control.background.radius !== undefined ? control.background.radius : 10
        border.color: control.focusRingColor
        z: 1
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onPressed: {
            control.focusByPointer = true
            control.forceActiveFocus(Qt.MouseFocusReason)
        }
        onClicked: control.clicked()
    }
}

import QtQuick
import QtQuick.Templates as T
import Ostrel

// Pages pushed over the whole window, sidebar included. Made when the first
// page opens. The empty base item stays: a stack view never pops its last item.
T.StackView {
    id: pages
    objectName: "pages"
    visible: depth > 1
    initialItem: Item {}
    // No node of its own for screen readers: the page in it is the one named.
    Accessible.ignored: true

    // What had the focus when each page opened (the row or card that opened
    // it): closing the page gives the focus back to it.
    property var openers: []

    function open(page, argument) {
        const file = { "appDetail": "AppDetailScreen.qml" }[page]
        if (!file) return
        openers.push(pages.Window.activeFocusItem)
        pages.push(Qt.resolvedUrl(file), { "appId": argument })
    }

    Connections {
        target: Navigation
        function onPopRequested() {
            if (pages.depth <= 1) return
            // A page on its way out takes no more clicks or presses: they would
            // act on the page that is showing by then. It is hidden too: a page
            // opened again before it has slid out shows the same app, and a
            // screen reader would find both pages' buttons, this one's first.
            const leaving = pages.currentItem
            pages.pop()
            leaving.enabled = false
            leaving.visible = false
            const opener = pages.openers.pop()
            // Gone when its list was rebuilt meanwhile; then the focus stays where the window puts it.
            if (opener && opener.visible && opener.enabled) opener.forceActiveFocus(Qt.OtherFocusReason)
        }
        function onResetRequested() {
            pages.openers = []
            pages.pop(null, T.StackView.Immediate)
        }
    }
    onCurrentItemChanged: if (currentItem && depth > 1) currentItem.forceActiveFocus()

    // Escape closes the page in sight wherever the keyboard is inside the
    // stack, also on a page still sliding in, or after the control that had
    // the focus went away and left it to the stack.
    Keys.onEscapePressed: Navigation.pop()

    // A page slides in from the right and back out to it.
    pushEnter: Transition { XAnimator { from: pages.width; to: 0; duration: 400; easing.type: Easing.OutCubic } }
    pushExit: Transition { XAnimator { from: 0; to: -pages.width; duration: 400; easing.type: Easing.OutCubic } }
    popEnter: Transition { XAnimator { from: -pages.width; to: 0; duration: 400; easing.type: Easing.OutCubic } }
    popExit: Transition { XAnimator { from: 0; to: pages.width; duration: 400; easing.type: Easing.OutCubic } }
}

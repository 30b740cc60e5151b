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

    function open(page, argument) {
        const file = { "appDetail": "AppDetailScreen.qml" }[page]
        if (file)
            pages.push(Qt.resolvedUrl(file), { "appId": argument })
    }

    Connections {
        target: Navigation
        function onPopRequested() { if (pages.depth > 1) pages.pop() }
        function onResetRequested() { pages.pop(null, T.StackView.Immediate) }
    }
    onCurrentItemChanged: if (currentItem && depth > 1) currentItem.forceActiveFocus()

    // A page slides in from the right and back out to it.
    pushEnter: Transition { XAnimator { from: pages.width; to: 0; duration: 400; easing.type: Easing.OutCubic } }
    pushExit: Transition { XAnimator { from: 0; to: -pages.width; duration: 400; easing.type: Easing.OutCubic } }
    popEnter: Transition { XAnimator { from: -pages.width; to: 0; duration: 400; easing.type: Easing.OutCubic } }
    popExit: Transition { XAnimator { from: 0; to: pages.width; duration: 400; easing.type: Easing.OutCubic } }
}

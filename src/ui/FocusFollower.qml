import QtQuick

// Keeps the control that has the keyboard focus in sight on a scrolling page:
// Tab, Shift+Tab and the arrow keys move the page to it.
QtObject {
    id: follower
    property Flickable flickable
    // Room left above and below the control.
    property real margin: 24
    // The page was scrolled to bring the focused control into view.
    signal moved()

    function reveal(item) {
        if (!item || !flickable || !flickable.visible) return
        let onPage = false
        for (let p = item.parent; p; p = p.parent) {
            if (p === flickable.contentItem) { onPage = true; break }
        }
        if (!onPage) return
        const r = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        const top = flickable.contentY
        const height = flickable.height
        let y = top
        if (r.y + r.height > top + height - margin) y = r.y + r.height - height + margin
        if (r.y < y + margin) y = r.y - margin  // a control taller than the page shows its top
        const first = flickable.originY - flickable.topMargin
        const last = Math.max(first, flickable.originY + flickable.contentHeight + flickable.bottomMargin - height)
        y = Math.max(first, Math.min(last, y))
        if (y === top) return
        moved()
        flickable.contentY = y
    }

    property Connections watch: Connections {
        target: follower.flickable ? follower.flickable.Window.window : null
        function onActiveFocusItemChanged() { follower.reveal(follower.flickable.Window.activeFocusItem) }
    }
}

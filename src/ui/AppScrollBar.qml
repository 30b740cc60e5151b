import QtQuick
import Ostrel

// The theme's scroll bar for a view: a thin handle along the right edge of
// where it is placed, shown while the view moves or the pointer is on it,
// and dragged to scroll. Built on a plain item: the toolkit's control
// templates cost the first frame ~10 ms.
Item {
    id: bar

    property Flickable flickable
    readonly property real size: flickable ? Math.min(1, flickable.visibleArea.heightRatio) : 1
    readonly property real position: flickable ? flickable.visibleArea.yPosition : 0
    readonly property bool pressed: drag.active
    readonly property bool active: (flickable && flickable.moving) || hover.hovered || pressed
    readonly property real padding: 2
    readonly property real track: height - 2 * padding
    readonly property real handleLength: Math.max(width, size * track)

    // The person moved the view with the bar (a drag or the wheel on it).
    signal scrolledByHand()

    implicitWidth: 10
    visible: flickable !== null && size < 1.0
    Accessible.role: Accessible.ScrollBar

    // Moves the view so that the handle's top is at y (in the bar).
    function scrollTo(y) {
        if (!flickable || track <= handleLength) return
        const fraction = Math.max(0, Math.min(1, (y - padding) / (track - handleLength)))
        bar.scrolledByHand()
        flickable.contentY = flickable.originY + fraction * (flickable.contentHeight - flickable.height)
    }

    Rectangle {
        id: handle
        x: bar.width - width - bar.padding
        y: bar.padding + Math.max(0, Math.min(bar.track - bar.handleLength,
                                              bar.position * bar.track))
        width: 6
        height: bar.handleLength
        radius: width / 2
        color: bar.pressed ? AppTheme.inkSecondary : AppTheme.inkMuted
        opacity: 0.0
        states: State {
            name: "active"
            when: bar.active
            PropertyChanges { handle.opacity: 0.75 }
        }
        transitions: Transition {
            from: "active"
            SequentialAnimation {
                PauseAnimation { duration: 450 }
                NumberAnimation { target: handle; duration: 200; property: "opacity"; to: 0.0 }
            }
        }
    }

    HoverHandler { id: hover }
    // Dragged from where it was taken, or from wherever the track is pressed.
    DragHandler {
        id: drag
        target: null
        yAxis.enabled: true
        xAxis.enabled: false
        property real from: 0
        onActiveChanged: {
            if (!active) return
            const at = centroid.pressPosition.y
            const onHandle = at >= handle.y && at <= handle.y + handle.height
            from = onHandle ? handle.y : at - bar.handleLength / 2
            bar.scrollTo(from)
        }
        onTranslationChanged: if (active) bar.scrollTo(from + translation.y)
    }
    WheelHandler {
        target: null
        onWheel: (event) => {
            if (!bar.flickable) return
            const f = bar.flickable
            bar.scrolledByHand()
            const most = f.originY + Math.max(0, f.contentHeight - f.height)
            f.contentY = Math.max(f.originY, Math.min(most, f.contentY - event.angleDelta.y))
        }
    }
}

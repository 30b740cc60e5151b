import QtQuick
import Ostrel
import QtQuick.Controls.Basic

// The filled ink button; shows a small white progress ring while busy.
Button {
    id: control
    property bool busy: false

    enabled: !busy
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    topPadding: 12
    bottomPadding: 12
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        StyledText {
            id: label
            anchors.centerIn: parent
            visible: !control.busy
            role: "labelLarge"
            lineHeight: 1.0
            text: control.text
            color: AppTheme.onPrimary
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: control.busy
            running: control.busy
            width: 18
            height: 18
            padding: 0
            contentItem: Item {
                implicitWidth: 18
                implicitHeight: 18
                Rectangle {
                    id: ring
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 2
                    border.color: Qt.rgba(1, 1, 1, 0.35)
                }
                Rectangle {
                    width: 5
                    height: 5
                    radius: 2.5
                    color: "white"
                    x: parent.width / 2 - 2.5
                    y: -1
                    transformOrigin: Item.Center
                }
                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                    running: control.busy
                }
            }
        }
    }

    background: Rectangle {
        radius: 10
        color: AppTheme.primary
        opacity: control.busy ? 0.75 : (control.down ? 0.85 : (control.hovered ? 0.92 : 1))
        border.width: control.visualFocus ? 2 : 0
        border.color: AppTheme.borderStrong
    }
}

import QtQuick
import Ostrel

// The window's one node for what screen readers are told as it happens
// (Speech); nothing on the screen.
Item {
    id: node
    width: 0
    height: 0
    Accessible.role: Accessible.Notification
    Accessible.name: Speech.line
    Component.onCompleted: Speech.node = node
}

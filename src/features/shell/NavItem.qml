import QtQuick
import QtQuick.Layouts
import Ostrel

// One sidebar item: icon, label, optional count pill; the whole row is the target.
Rectangle {
    id: item
    property string label
    property string icon
    property bool selected: false
    property int badge: 0
    property bool hovered: false
    signal tapped()

    implicitHeight: 38
    radius: 8
    color: selected ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.08)
                    : hovered ? Qt.rgba(AppTheme.ink.r, AppTheme.ink.g, AppTheme.ink.b, 0.04) : "transparent"
    Behavior on color { ColorAnimation { duration: 150 } }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 12
        Icon {
            name: item.icon
            size: 18
            color: item.selected ? AppTheme.primary : AppTheme.inkSecondary
        }
        StyledText {
            Layout.fillWidth: true
            role: "labelLarge"
            weight: item.selected ? Font.DemiBold : Font.Medium
            color: item.selected ? AppTheme.primary : AppTheme.inkSecondary
            text: item.label
            elide: Text.ElideRight
        }
        Rectangle {
            objectName: "badge"
            visible: item.badge > 0
            implicitWidth: Math.max(20, count.implicitWidth + 12)
            implicitHeight: 18
            radius: 9
            color: AppTheme.primary
            StyledText {
                id: count
                anchors.centerIn: parent
                role: "caption"
                weight: Font.DemiBold
                lineHeight: 1.1
                color: AppTheme.onPrimary
                text: item.badge
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: item.hovered = true
        onExited: item.hovered = false
        onClicked: item.tapped()
    }
}

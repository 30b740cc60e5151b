import QtQuick
import QtQuick.Layouts
import Ostrel

// One sidebar item: icon, label, optional count pill; the whole row is the target.
Rectangle {
    id: item
    property string text
    property string iconName
    property bool selected: false
    property int count: 0
    property bool hovered: false
    signal tapped()
    // Chosen from the keyboard (the focus follows into the screen), and an
    // arrow towards the next (+1) or the previous (-1) tab.
    signal chosenByKey()
    signal stepped(int step)

    // A page tab for screen readers, with its count when it has one (the one
    // count the sidebar shows is of pending updates), said as words; Tab reaches it.
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTab
    Accessible.name: count > 0 ? text + ", " + Format.updates(count) : text
    Accessible.selectable: true
    Accessible.selected: selected
    // Orca says no "selected" for a page tab; the chosen one tells it in words.
    Accessible.description: selected ? "Відкрита вкладка" : ""
    Accessible.onPressAction: if (enabled) item.tapped()
    Keys.onReturnPressed: item.chosenByKey()
    Keys.onEnterPressed: item.chosenByKey()
    Keys.onSpacePressed: item.chosenByKey()
    Keys.onDownPressed: item.stepped(1)
    Keys.onRightPressed: item.stepped(1)
    Keys.onUpPressed: item.stepped(-1)
    Keys.onLeftPressed: item.stepped(-1)
    border.width: activeFocus ? 2 : 0
    border.color: AppTheme.focusRing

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
            objectName: "navIcon"
            name: item.iconName
            outlined: !item.selected  // filled only for the tab in use
            size: 18
            color: item.selected ? AppTheme.primary : AppTheme.inkSecondary
        }
        StyledText {
            Layout.fillWidth: true
            role: "labelLarge"
            weight: item.selected ? Font.DemiBold : Font.Medium
            color: item.selected ? AppTheme.primary : AppTheme.inkSecondary
            text: item.text
            elide: Text.ElideRight
            Accessible.ignored: true  // the tab's name says it
        }
        Rectangle {
            objectName: "badge"
            visible: item.count > 0
            implicitWidth: Math.max(20, countLabel.implicitWidth + 12)
            implicitHeight: 18
            radius: 9
            color: AppTheme.primary
            StyledText {
                id: countLabel
                anchors.centerIn: parent
                role: "caption"
                weight: Font.DemiBold
                lineFactor: 1.1
                color: AppTheme.onPrimary
                text: item.count
                Accessible.ignored: true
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

import QtQuick
import QtQuick.Layouts
import Ostrel

// The signed-in user; a tap opens Settings.
Rectangle {
    id: chip
    property string initials
    property string displayName
    property string email
    signal tapped()

    implicitHeight: 48
    radius: 8
    color: area.containsMouse ? AppTheme.surfaceMuted : "transparent"
    border.width: activeFocus ? 2 : 0
    border.color: AppTheme.focusRing

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 10
        spacing: 10

        Rectangle {
            width: 30
            height: 30
            radius: 15
            color: AppTheme.ink
            Text {
                objectName: "initials"
                // The chip's name says who it is; the monogram is only its picture.
                readonly property bool decorative: true
                Accessible.ignored: true
                anchors.centerIn: parent
                text: chip.initials
                textFormat: Text.PlainText
                color: AppTheme.surface
                font.family: AppTheme.sans
                font.pixelSize: 12
                font.weight: Font.DemiBold
                font.letterSpacing: 0.5
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1.0
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            StyledText {
                Layout.fillWidth: true
                role: "labelMedium"
                weight: Font.DemiBold
                text: chip.displayName
                elide: Text.ElideRight
                Accessible.ignored: true  // the chip's name says it
            }
            StyledText {
                Layout.fillWidth: true
                role: "caption"
                spacing: 0.2
                color: AppTheme.inkMuted
                text: chip.email
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
        Icon { name: "more_horiz"; size: 14; color: AppTheme.inkFaint }
    }

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: displayName + ", " + email
    Accessible.description: "Відкрити налаштування"
    Accessible.onPressAction: if (enabled) chip.tapped()
    Keys.onReturnPressed: chip.tapped()
    Keys.onEnterPressed: chip.tapped()
    Keys.onSpacePressed: chip.tapped()

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.tapped()
    }
}

import QtQuick
import QtQuick.Layouts
import Ostrel

// One released app: badge, name, category, status pill, tagline, version line.
Rectangle {
    id: card
    objectName: "appCard"
    required property string appId
    required property string name
    required property string letter
    required property string category
    required property string tagline
    required property color accent
    required property bool accentValid
    required property string iconSource
    required property bool hasPill
    required property string pillText
    required property bool pillHighlighted
    required property string versionLine
    signal opened(string appId)
    // The card takes the focus first: closing the page it opens brings the focus back here.
    function open(reason) { forceActiveFocus(reason); opened(appId) }

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    // The card's texts are read through its name and description, not as nodes of their own.
    Accessible.description: [category, hasPill ? pillText : "", tagline, versionLine].filter(part => part !== "").join(". ")
    Accessible.onPressAction: if (enabled) card.open(Qt.OtherFocusReason)
    Keys.onReturnPressed: card.open(Qt.TabFocusReason)
    Keys.onSpacePressed: card.open(Qt.TabFocusReason)

    radius: 14
    color: area.containsMouse ? Qt.tint(AppTheme.surface, Qt.rgba(AppTheme.ink.r, AppTheme.ink.g, AppTheme.ink.b, 0.03))
                              : AppTheme.surface
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? AppTheme.borderStrong : (area.containsMouse ? AppTheme.border : AppTheme.hairline)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            AppIconBadge {
                size: 48
                accent: card.accent
                accentValid: card.accentValid
                letter: card.letter
                iconSource: card.iconSource
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                StyledText { Layout.fillWidth: true; role: "titleLarge"; text: card.name; elide: Text.ElideRight; Accessible.ignored: true }
                StyledText { Layout.fillWidth: true; role: "caption"; color: AppTheme.inkMuted; text: card.category; elide: Text.ElideRight; Accessible.ignored: true }
            }
            Pill {
                objectName: "statusPill"
                Layout.alignment: Qt.AlignTop
                visible: card.hasPill
                text: card.pillText
                highlighted: card.pillHighlighted
                spoken: false
            }
        }

        StyledText {
            Layout.topMargin: 14
            Layout.fillWidth: true
            Layout.fillHeight: true
            role: "bodyMedium"
            color: AppTheme.inkSecondary
            wrapMode: Text.WordWrap
            maximumLineCount: 3
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
            text: card.tagline
            Accessible.ignored: true
        }

        RowLayout {
            Layout.fillWidth: true
            StyledText { objectName: "versionLine"; role: "caption"; color: AppTheme.inkMuted; text: card.versionLine; Accessible.ignored: true }
            Item { Layout.fillWidth: true }
            Icon { name: "arrow_forward"; size: 16; color: AppTheme.inkFaint }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.open(Qt.MouseFocusReason)
    }
}

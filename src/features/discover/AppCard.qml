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
    // The name is what tells the cards apart: the pill stays beside it only
    // while the whole name and category fit there, else it goes to the foot
    // of the card.
    readonly property bool pillBeside: {
        const room = width - 2 * 20 - 48 - 14
        const text = Math.ceil(Math.max(nameText.implicitWidth, categoryText.implicitWidth))
        return !hasPill || text + 14 + Math.ceil(besidePill.implicitWidth) < room
    }
    // The card takes the focus first: closing the page it opens brings the focus back here.
    function open(reason) { forceActiveFocus(reason); opened(appId) }

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    // The card's texts are read through its name and description, not as nodes of their own.
    Accessible.description: Format.spoken([category, hasPill ? pillText : "", tagline, versionLine].filter(part => part !== "").join(". "))
    Accessible.onPressAction: if (enabled) card.open(Qt.OtherFocusReason)
    Keys.onReturnPressed: card.open(Qt.TabFocusReason)
    Keys.onEnterPressed: card.open(Qt.TabFocusReason)
    Keys.onSpacePressed: card.open(Qt.TabFocusReason)

    radius: 14
    color: area.containsMouse ? Qt.tint(AppTheme.surface, Qt.rgba(AppTheme.ink.r, AppTheme.ink.g, AppTheme.ink.b, 0.03))
                              : AppTheme.surface
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? AppTheme.focusRing : (area.containsMouse ? AppTheme.border : AppTheme.hairline)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 0

        // Placed by anchors: the pill's move follows the card's width at once.
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(badge.height, texts.implicitHeight)
            AppIconBadge {
                id: badge
                size: 48
                accent: card.accent
                accentValid: card.accentValid
                letter: card.letter
                iconSource: card.iconSource
            }
            ColumnLayout {
                id: texts
                anchors.left: badge.right
                anchors.leftMargin: 14
                anchors.right: besidePill.visible ? besidePill.left : parent.right
                anchors.rightMargin: besidePill.visible ? 14 : 0
                anchors.verticalCenter: badge.verticalCenter
                spacing: 2
                StyledText { id: nameText; objectName: "cardName"; Layout.fillWidth: true; role: "titleLarge"; text: card.name; elide: Text.ElideRight; Accessible.ignored: true }
                StyledText { id: categoryText; objectName: "cardCategory"; Layout.fillWidth: true; role: "caption"; color: AppTheme.inkMuted; text: card.category; elide: Text.ElideRight; Accessible.ignored: true }
            }
            Pill {
                id: besidePill
                objectName: "statusPill"
                anchors.right: parent.right
                anchors.top: parent.top
                visible: card.hasPill && card.pillBeside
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
            spacing: 8
            StyledText { objectName: "versionLine"; role: "caption"; color: AppTheme.inkMuted; text: card.versionLine; Accessible.ignored: true }
            Item { Layout.fillWidth: true }
            // The pill's place on a card too narrow for it beside the name.
            Pill {
                objectName: "statusPillBelow"
                visible: card.hasPill && !card.pillBeside
                text: card.pillText
                highlighted: card.pillHighlighted
                spoken: false
            }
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

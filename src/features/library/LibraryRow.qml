import QtQuick
import QtQuick.Layouts
import Ostrel

// One installed app: badge, name with the update chip, version and tagline,
// "Повернути v…" while a previous version is kept, "Запустити".
Rectangle {
    id: row
    objectName: "libraryRow"
    required property string appId
    required property string name
    required property string letter
    required property color accent
    required property bool accentValid
    required property string iconSource
    required property bool hasUpdate
    required property string subtitle
    required property string rollbackText
    required property string spokenSubtitle
    // Why the last start from here failed; empty when it did not.
    required property string launchProblem
    signal opened(string appId)
    signal launched(string appId)
    signal rolledBack(string appId)
    signal checked(string appId)
    // The row takes the focus first: closing the page it opens brings the focus back here.
    function open(reason) { forceActiveFocus(reason); opened(appId) }

    radius: 14
    color: area.containsMouse ? Qt.tint(AppTheme.surface, Qt.rgba(AppTheme.ink.r, AppTheme.ink.g, AppTheme.ink.b, 0.03))
                              : AppTheme.surface
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? AppTheme.focusRing : AppTheme.hairline
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name + (hasUpdate ? ", є оновлення" : "")
    Accessible.description: launchProblem !== "" ? spokenSubtitle + ". " + Format.spoken(launchProblem) : spokenSubtitle
    Accessible.onPressAction: if (enabled) row.open(Qt.OtherFocusReason)
    Keys.onReturnPressed: row.open(Qt.TabFocusReason)
    Keys.onEnterPressed: row.open(Qt.TabFocusReason)
    Keys.onSpacePressed: row.open(Qt.TabFocusReason)

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.open(Qt.MouseFocusReason)
    }

    // The buttons stand beside the texts while those keep room for the name
    // and a good part of the line; on a narrow row they go under them.
    readonly property bool buttonsBeside: width - 2 * 18 - 48 - 14 - 14 - buttons.implicitWidth >= 260
    implicitHeight: 84 + (buttonsBeside ? 0 : buttons.implicitHeight + 12)
                    + (launchProblem !== "" ? problem.implicitHeight + 12 : 0)

    // Placed by anchors: the buttons' move follows the row's width at once.
    Item {
        anchors.fill: parent
        anchors.margins: 18

        AppIconBadge {
            id: badge
            size: 48
            accent: row.accent
            accentValid: row.accentValid
            letter: row.letter
            iconSource: row.iconSource
        }
        ColumnLayout {
            anchors.left: badge.right
            anchors.leftMargin: 14
            anchors.right: row.buttonsBeside ? buttons.left : parent.right
            anchors.rightMargin: row.buttonsBeside ? 14 : 0
            anchors.verticalCenter: badge.verticalCenter
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                // A name of any length stays on its card: cut short, the chip beside it.
                StyledText {
                    objectName: "rowName"
                    Layout.fillWidth: true
                    // Whole pixels: a width rounded below the text's own cuts a short name.
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    role: "titleLarge"
                    text: row.name
                    elide: Text.ElideRight
                    Accessible.ignored: true  // the row's name says it
                }
                Rectangle {
                    objectName: "updateChip"
                    visible: row.hasUpdate
                    implicitWidth: chipText.implicitWidth + 16
                    implicitHeight: chipText.implicitHeight + 6
                    radius: height / 2
                    color: "#F3EAD6"
                    border.width: 1
                    border.color: Qt.rgba(0xB6 / 255, 0x8A / 255, 0x4F / 255, 0.3)
                    StyledText { id: chipText; anchors.centerIn: parent; role: "caption"; lineFactor: 1.0; color: "#0A0A08"; text: "Оновлення"
                        // The row's name says it ("є оновлення").
                        readonly property bool decorative: true
                        Accessible.ignored: true
                    }
                }
            }
            StyledText {
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                role: "bodySmall"
                color: AppTheme.inkMuted
                text: row.subtitle
                elide: Text.ElideRight
                // The row's description says it, with the version an update replaces.
                readonly property bool decorative: true
                Accessible.ignored: true
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            y: row.buttonsBeside ? (badge.height - height) / 2 : badge.height + 12
            spacing: 10
            OutlinedButton {
                objectName: "rollbackButton"
                visible: row.rollbackText !== ""
                text: row.rollbackText
                iconName: "history"
                Accessible.name: text + " " + row.name
                onClicked: row.rolledBack(row.appId)
            }
            OutlinedButton {
                objectName: "checkButton"
                text: "Перевірити"
                iconName: "health_and_safety"
                Accessible.name: "Перевірити файли " + row.name
                onClicked: row.checked(row.appId)
            }
            FilledButton {
                objectName: "launchButton"
                text: "Запустити"
                iconName: "play_arrow"
                Accessible.name: text + " " + row.name
                onClicked: row.launched(row.appId)
            }
        }
        StyledText {
            id: problem
            objectName: "rowLaunchProblem"
            visible: row.launchProblem !== ""
            anchors.left: parent.left
            anchors.right: parent.right
            y: (row.buttonsBeside ? badge.height : buttons.y + buttons.height) + 12
            role: "bodySmall"
            color: AppTheme.errorText
            wrapMode: Text.WordWrap
            text: row.launchProblem
            Accessible.ignored: true  // the row's description
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Ostrel

// An announced app: tile in its accent, name, expected time, tagline, waitlist line.
Rectangle {
    id: card
    objectName: "upcomingCard"
    required property string name
    required property string letter
    required property color accent
    required property bool accentValid
    required property string tagline
    required property string eta
    required property bool hasWaitlist
    readonly property color tint: card.accentValid ? card.accent : AppTheme.inkMuted

    radius: 14
    color: Qt.rgba(AppTheme.surface.r, AppTheme.surface.g, AppTheme.surface.b, 0.6)
    border.width: 1
    border.color: AppTheme.hairline

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 10
                color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, 0.18)
                border.width: 1
                border.color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, 0.4)
                Text {
                    anchors.centerIn: parent
                    text: card.letter
                    textFormat: Text.PlainText
                    color: card.tint
                    font.family: AppTheme.serif
                    font.pixelSize: 18
                    font.weight: Font.Medium
                }
            }
            StyledText { Layout.fillWidth: true; role: "titleLarge"; color: AppTheme.inkSecondary; text: card.name; elide: Text.ElideRight }
            Rectangle {
                implicitWidth: eta.implicitWidth + 16
                implicitHeight: eta.implicitHeight + 6
                radius: 6
                color: AppTheme.surfaceMuted
                border.width: 1
                border.color: AppTheme.hairline
                StyledText { id: eta; anchors.centerIn: parent; role: "caption"; lineFactor: 1.0; color: AppTheme.inkMuted; text: card.eta }
            }
        }
        StyledText {
            Layout.topMargin: 14
            Layout.fillWidth: true
            Layout.fillHeight: true
            role: "bodyMedium"
            color: AppTheme.inkMuted
            wrapMode: Text.WordWrap
            maximumLineCount: 3
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
            text: card.tagline
        }
        RowLayout {
            objectName: "waitlistLine"
            visible: card.hasWaitlist
            spacing: 8
            Icon { name: "mail_outline"; size: 14; color: AppTheme.inkMuted }
            StyledText { role: "caption"; color: AppTheme.inkMuted; text: "Записатися в очікування" }
        }
    }
}

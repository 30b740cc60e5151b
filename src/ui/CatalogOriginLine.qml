import QtQuick
import QtQuick.Layouts
import Ostrel

// A quiet line telling that the catalog on screen is not fresh from the
// network, with a way to try again. Takes no space when there is nothing to say.
RowLayout {
    id: line
    property string text
    signal retry()

    visible: text !== ""
    spacing: 8

    Icon { name: "cloud_off"; size: 16; color: AppTheme.inkMuted }
    StyledText {
        objectName: "catalogOriginText"
        Layout.maximumWidth: Math.max(0, line.width - 180)
        role: "bodySmall"
        color: AppTheme.inkMuted
        elide: Text.ElideRight
        text: line.text
        Accessible.role: Accessible.StaticText
        Accessible.name: line.text
    }
    TextButton {
        objectName: "catalogOriginRetry"
        text: "Спробувати ще"
        Accessible.name: Format.spoken(text)
        onClicked: line.retry()
    }
    Item { Layout.fillWidth: true }
}

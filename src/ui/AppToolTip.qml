import QtQuick
import QtQuick.Templates as T
import Ostrel

// The theme's tooltip: the same dark label in both brightnesses.
T.ToolTip {
    id: tip
    // Centred above what it explains.
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 3
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    margins: 6
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    delay: 300
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8

    contentItem: StyledText {
        objectName: tip.objectName + "Text"
        role: "bodySmall"
        lineFactor: 1.2
        color: AppTheme.tooltipText
        text: tip.text
    }
    background: Rectangle {
        radius: 8
        color: AppTheme.tooltipFill
    }
}

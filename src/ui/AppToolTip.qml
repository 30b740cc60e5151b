import QtQuick
import QtQuick.Templates as T
import Ostrel

// The theme's tooltip: the same dark label in both brightnesses.
T.ToolTip {
    id: tip
    // Centred on what it explains; above it, or below where the text above
    // must stay readable (the Today panel's figures).
    property bool below: false
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: below ? (parent ? parent.height : 0) + 6 : -implicitHeight - 3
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
        objectName: tip.objectName + "Frame"
        radius: 8
        color: AppTheme.tooltipFill
        // The same dark label in both themes; on a dark card an outline sets it apart.
        border.width: AppTheme.dark ? 1 : 0
        border.color: AppTheme.dark ? Qt.rgba(1, 1, 1, 0.28) : "transparent"
    }
}

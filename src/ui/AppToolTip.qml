import QtQuick
import QtQuick.Controls.Basic
import Ostrel

// The theme's tooltip: the same dark label in both brightnesses.
ToolTip {
    id: tip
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

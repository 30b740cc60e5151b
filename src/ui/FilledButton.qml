import QtQuick
import Ostrel

// The filled ink button; shows a small progress ring while busy.
ButtonBase {
    id: control
    property bool busy: false
    // A Material icon before the label, when set.
    property string iconName

    enabled: !busy
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    topPadding: 12
    bottomPadding: 12

    contentItem: Item {
        implicitWidth: labelRow.implicitWidth
        implicitHeight: labelRow.implicitHeight
        Row {
            id: labelRow
            anchors.centerIn: parent
            visible: !control.busy
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                size: 18
                color: AppTheme.onPrimary
            }
            StyledText {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                role: "labelLarge"
                lineFactor: 1.0
                text: control.text
                color: AppTheme.onPrimary
                Accessible.ignored: true  // the button says it
            }
        }
        Spinner {
            anchors.centerIn: parent
            width: 18
            height: 18
            visible: control.busy
            Accessible.ignored: true
            // White on the ink fill; on the light fill of the dark theme white would vanish.
            color: AppTheme.onPrimary
            trackColor: Qt.rgba(AppTheme.onPrimary.r, AppTheme.onPrimary.g, AppTheme.onPrimary.b, 0.35)
        }
    }

    background: Rectangle {
        radius: 10
        color: AppTheme.primary
        opacity: control.busy ? 0.75 : (control.down ? 0.85 : (control.hovered ? 0.92 : 1))
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ostrel

// The catalog: hero, Today panel, app cards, announced apps.
Rectangle {
    id: screen
    objectName: "discoverScreen"
    color: AppTheme.canvas

    DiscoverModel { id: discover; objectName: "discoverModel" }

    // As many columns as fit, each at most 380 wide, 16 apart.
    function columnsFor(width) { return Math.max(1, Math.ceil((width + 16) / (380 + 16))) }
    function cellWidth(width) { const c = columnsFor(width); return (width - (c - 1) * 16) / c }

    Spinner {
        objectName: "catalogSpinner"
        anchors.centerIn: parent
        visible: discover.state === DiscoverModel.Loading
    }

    AppStateView {
        objectName: "catalogError"
        visible: discover.state === DiscoverModel.Error
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 40
        error: true
        icon: "cloud_off"
        title: "Каталог недоступний"
        message: "Не вдалося завантажити список застосунків. Перевір зʼєднання й спробуй ще раз."
        actionText: "Спробувати ще"
        onAction: discover.retry()
    }

    Flickable {
        id: page
        objectName: "discoverPage"
        visible: discover.state === DiscoverModel.Ready
        anchors.fill: parent
        contentWidth: width
        // Scrolls even when the content is shorter than the window.
        contentHeight: Math.max(body.implicitHeight + 72, height + 1)
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: 40
            y: 40
            width: page.width - 80
            spacing: 0

            // Hero
            StyledText {
                objectName: "heroEyebrow"
                role: "eyebrow"
                color: AppTheme.inkMuted
                text: discover.heroEyebrow
            }
            StyledText {
                Layout.topMargin: 10
                Layout.fillWidth: true
                role: "serifDisplay"
                wrapMode: Text.WordWrap
                text: discover.heroTitle
            }
            StyledText {
                Layout.topMargin: 10
                Layout.fillWidth: true
                Layout.maximumWidth: 640
                role: "bodyLarge"
                color: AppTheme.inkSecondary
                wrapMode: Text.WordWrap
                text: discover.heroBody
            }

            TodayWidget {
                objectName: "todayWidget"
                Layout.fillWidth: true
                Layout.topMargin: shown ? 28 : 0
            }

            Flow {
                objectName: "appGrid"
                Layout.fillWidth: true
                Layout.topMargin: 28
                spacing: 16
                Repeater {
                    model: discover.apps
                    AppCard {
                        width: screen.cellWidth(body.width)
                        height: 196
                        onOpened: (id) => Navigation.push("appDetail", id)
                    }
                }
            }

            RowLayout {
                objectName: "upcomingHeading"
                visible: discover.upcoming.count > 0
                Layout.fillWidth: true
                Layout.topMargin: 36
                spacing: 12
                StyledText { role: "eyebrow"; color: AppTheme.inkMuted; text: discover.upcomingHeading }
                Rectangle { Layout.fillWidth: true; height: 1; color: AppTheme.hairline }
            }

            Flow {
                visible: discover.upcoming.count > 0
                Layout.fillWidth: true
                Layout.topMargin: 16
                spacing: 16
                Repeater {
                    model: discover.upcoming
                    UpcomingCard {
                        width: screen.cellWidth(body.width)
                        height: 168
                    }
                }
            }

            Item { Layout.preferredHeight: 32 }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Ostrel

// The catalog: hero, Today panel, app cards, announced apps.
Rectangle {
    id: screen
    objectName: "discoverScreen"
    color: AppTheme.canvas

    DiscoverModel { id: discover; objectName: "discoverModel" }

    // The screen's heading: a tab chosen from the keyboard brings the focus here.
    readonly property Item entry: page.headerItem ? page.headerItem.title : null

    // As many columns as fit, each at most 380 wide, 16 apart.
    function columnsFor(width) { return Math.max(1, Math.ceil((width + 16) / (380 + 16))) }
    function cellWidth(width) { const c = columnsFor(width); return Math.floor((width + 16) / c) - 16 }

    Spinner {
        objectName: "catalogSpinner"
        anchors.centerIn: parent
        visible: discover.state === ViewState.Loading
    }

    // Built only when the catalog fails: most starts never show it.
    Loader {
        active: discover.state === ViewState.Error
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 40
        sourceComponent: AppStateView {
            objectName: "catalogError"
            error: true
            icon: "cloud_off"
            title: "Каталог недоступний"
            message: "Не вдалося завантажити список застосунків. Перевір зʼєднання й спробуй ще раз."
            actionText: "Спробувати ще"
            busy: discover.retrying
            onAction: discover.retry()
        }
    }

    // One scrolling page: the hero and the Today panel as its header, the app
    // cards as a grid whose rows are built only as they come into sight, the
    // announced apps as its footer.
    FocusFollower { flickable: page; onMoved: page.keepTop = false }

    GridView {
        id: page
        objectName: "discoverPage"
        visible: discover.state === ViewState.Ready
        anchors.fill: parent
        anchors.leftMargin: 40
        // Each cell carries the gap on its right, so the grid runs 16 past the text column.
        anchors.rightMargin: 40 - 16
        readonly property real contentColumnWidth: width - 16
        readonly property int columns: screen.columnsFor(contentColumnWidth)
        // Whole pixels, so the grid never counts one column fewer than meant.
        // (Never zero: a grid with no width would otherwise put every card in one row.)
        cellWidth: Math.max(100, Math.floor(width / columns))
        cellHeight: 196 + 16
        model: width > 0 ? discover.apps : null
        cacheBuffer: 400
        reuseItems: true
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        keyNavigationEnabled: false  // Tab moves between cards, the page scrolls to follow
        // The head (the catalog's origin line, the Today panel) changes height
        // after the first frame; a page nobody has scrolled yet stays at its
        // top, its first line in sight.
        property bool keepTop: true
        onMovementStarted: keepTop = false
        function pinTop() {
            if (keepTop && contentY !== originY - topMargin) contentY = originY - topMargin
        }
        onOriginYChanged: pinTop()
        onContentYChanged: pinTop()
        onContentHeightChanged: pinTop()
        AppScrollBar {
            flickable: page; parent: screen; x: screen.width - width; y: 0; height: screen.height
            onScrolledByHand: page.keepTop = false
        }

        header: ColumnLayout {
            readonly property Item title: heroTitle
            width: page.contentColumnWidth
            spacing: 0
            onHeightChanged: Qt.callLater(page.pinTop)

            Item { Layout.preferredHeight: 40 }
            CatalogOriginLine {
                objectName: "catalogOrigin"
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                text: discover.originLine
                onRetry: discover.retry()
            }
            StyledText {
                objectName: "heroEyebrow"
                role: "eyebrow"
                color: AppTheme.inkMuted
                text: discover.heroEyebrow
            }
            StyledText {
                id: heroTitle
                Layout.topMargin: 10
                Layout.fillWidth: true
                role: "serifDisplay"
                wrapMode: Text.WordWrap
                text: discover.heroTitle
                heading: true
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
            Item { Layout.preferredHeight: 28 }
        }

        // The cell's right and bottom 16 are the gaps.
        delegate: AppCard {
            required property int index
            width: page.cellWidth - 16
            height: 196
            onOpened: (id) => Navigation.push("appDetail", id)
            onActiveFocusChanged: if (activeFocus) { page.keepTop = false; page.positionViewAtIndex(index, GridView.Contain) }
            // Cards are pooled and reused as the page scrolls; each watches its
            // app's install state only while it shows that app.
            property int watch: 0
            property int watchedRow: -1
            function follow() { watchedRow = index; watch = discover.cardShown(index) }
            function unfollow() { discover.cardHidden(watchedRow, watch); watchedRow = -1 }
            Component.onCompleted: follow()
            Component.onDestruction: unfollow()
            GridView.onPooled: unfollow()
            GridView.onReused: follow()
        }

        footer: ColumnLayout {
            width: page.contentColumnWidth
            spacing: 0

            RowLayout {
                objectName: "upcomingHeading"
                visible: discover.upcoming.count > 0
                Layout.fillWidth: true
                Layout.topMargin: 20
                spacing: 12
                StyledText { role: "eyebrow"; heading: true; color: AppTheme.inkMuted; text: discover.upcomingHeading }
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
                        width: screen.cellWidth(page.contentColumnWidth)
                        height: 168
                    }
                }
            }

            Item { Layout.preferredHeight: 32 }
        }
    }
}

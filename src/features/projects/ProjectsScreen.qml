import QtQuick
import QtQuick.Layouts
import Ostrel

// Everything being written in the studio's apps, newest first. Only the rows
// in sight are built, however long the list.
Rectangle {
    id: screen
    objectName: "projectsScreen"
    color: AppTheme.canvas

    ProjectsModel { id: projects; objectName: "projectsModel" }

    // The screen's heading: a tab chosen from the keyboard brings the focus here.
    readonly property Item entry: list.headerItem ? list.headerItem.title : null

    Spinner {
        anchors.centerIn: parent
        visible: projects.state === ViewState.Loading
    }

    AppStateView {
        objectName: "projectsError"
        visible: projects.state === ViewState.Error
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        // The Library's and the catalog's margin: a tab switch moves nothing.
        anchors.margins: 40
        error: true
        icon: "cloud_off"
        title: "Не вдалося завантажити"
        message: "Перевір зʼєднання й спробуй ще раз."
        actionText: "Спробувати ще"
        busy: projects.retrying
        onAction: projects.retry()
    }

    FocusFollower { flickable: list }

    ListView {
        id: list
        objectName: "projectList"
        visible: projects.state === ViewState.Ready
        anchors.fill: parent
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        topMargin: 40
        // The last row stays clear of the notice.
        bottomMargin: 40 + (notice.visible ? notice.height + 24 : 0)
        clip: true
        spacing: 12
        model: projects.rows
        reuseItems: true
        // Rows exist only while in sight, so the keys move the focus row by
        // row here: Tab, Shift+Tab and the arrows bring the next row into
        // being and into view, and the focus goes with them.
        keyNavigationEnabled: false
        function focusRow(row, reason) {
            if (row < 0 || row >= count) return false
            currentIndex = row
            positionViewAtIndex(row, ListView.Contain)
            const item = itemAtIndex(row)
            if (item) item.forceActiveFocus(reason)
            return item !== null
        }
        // The focus coming in from outside (Tab, Shift+Tab) lands on the row
        // last in use, the first one at the start, whichever row the chain met.
        property bool focusInside: false
        onActiveFocusChanged: if (!activeFocus) focusInside = false
        function entered(row) {
            const first = !focusInside
            focusInside = true
            if (first && row !== currentIndex && currentIndex >= 0) {
                // Once the toolkit has finished moving the focus here.
                const wanted = currentIndex
                Qt.callLater(() => { if (list.activeFocus) list.focusRow(wanted, Qt.OtherFocusReason) })
                return
            }
            currentIndex = row
        }
        // Past either end: the next control around the list (the rows' own
        // order in the focus chain is the order they were made in).
        function leave(from, forward) {
            const inList = (item) => {
                for (let p = item; p; p = p.parent) if (p === list) return true
                return false
            }
            let next = from
            for (let i = 0; i < 1000; ++i) {
                next = next.nextItemInFocusChain(forward)
                if (!next || next === from) return
                if (!inList(next)) {
                    next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                    return
                }
            }
        }
        AppScrollBar { flickable: list; parent: list; x: list.width - width; y: 0; height: list.height }

        header: ColumnLayout {
            readonly property Item title: projectsTitle
            width: list.width
            spacing: 0
            StyledText {
                objectName: "projectsHeading"
                role: "eyebrow"
                color: AppTheme.inkMuted
                text: projects.heading
            }
            StyledText {
                id: projectsTitle
                Layout.topMargin: 10
                Layout.fillWidth: true
                role: "serifDisplay"
                wrapMode: Text.WordWrap
                text: "Все, що ти зараз пишеш."
                Accessible.role: Accessible.Heading
                Accessible.name: Format.spoken(text)
            }
            StyledText {
                Layout.topMargin: 10
                Layout.fillWidth: true
                role: "bodyLarge"
                color: AppTheme.inkSecondary
                wrapMode: Text.WordWrap
                text: "Один клік — і ти у застосунку, де лежить рукопис."
            }
            AppStateView {
                objectName: "projectsEmpty"
                visible: projects.empty
                Layout.topMargin: 24
                Layout.fillWidth: true
                icon: "menu_book"
                title: "Тут поки нічого"
                message: "Відкрий проєкт у будь-якому Ostrel-застосунку — він зʼявиться тут автоматично."
                actionText: "Відкрити Каталог"
                onAction: projects.goToDiscover()
            }
            Item { Layout.preferredHeight: 24 }
        }

        delegate: ProjectRow {
            width: list.width
            onOpened: (row) => projects.open(row)
            onActiveFocusChanged: if (activeFocus) list.entered(index)
            // At either end the key goes on to the controls around the list.
            Keys.onTabPressed: if (!list.focusRow(index + 1, Qt.TabFocusReason)) list.leave(this, true)
            Keys.onBacktabPressed: if (!list.focusRow(index - 1, Qt.BacktabFocusReason)) list.leave(this, false)
            Keys.onDownPressed: (event) => { list.focusRow(index + 1, Qt.TabFocusReason) }
            Keys.onUpPressed: (event) => { list.focusRow(index - 1, Qt.BacktabFocusReason) }
        }
    }

    // A project that did not open for want of its app: why, and the way to it.
    Rectangle {
        id: notice
        objectName: "projectNotice"
        visible: projects.noticeTitle !== ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        anchors.bottomMargin: 24
        implicitHeight: noticeRow.implicitHeight + 32
        radius: 14
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.border
        Accessible.role: Accessible.AlertMessage
        Accessible.name: projects.noticeTitle
        Accessible.description: projects.noticeText

        ColumnLayout {
            id: noticeRow
            anchors.fill: parent
            anchors.margins: 16
            anchors.leftMargin: 20
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Icon { Layout.alignment: Qt.AlignTop; Layout.topMargin: 2; name: "info"; size: 20; color: AppTheme.inkSecondary }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    StyledText { objectName: "noticeTitle"; Layout.fillWidth: true; role: "titleMedium"; wrapMode: Text.WordWrap; text: projects.noticeTitle }
                    StyledText { objectName: "noticeText"; Layout.fillWidth: true; role: "bodyMedium"; color: AppTheme.inkSecondary; wrapMode: Text.WordWrap; text: projects.noticeText }
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                TextButton {
                    objectName: "noticeClose"
                    text: "Закрити"
                    Accessible.name: Format.spoken(text)
                    onClicked: projects.dismissNotice()
                }
                OutlinedButton {
                    objectName: "noticeAction"
                    text: projects.noticeAction
                    Accessible.name: Format.spoken(text)
                    onClicked: Navigation.push("appDetail", projects.noticeAppId)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Ostrel

// The main frame: sidebar, divider, and the selected tab's screen.
Rectangle {
    id: frame
    objectName: "mainFrame"
    color: AppTheme.canvas

    ShellModel { id: shell; objectName: "shellModel" }
    AccountModel { id: account }

    Accessible.role: Accessible.Pane
    Accessible.name: "Ostrel"

    // The frame behind an open page takes no keys or clicks, and once the page
    // covers it, a screen reader's review no longer reads it either.
    RowLayout {
        anchors.fill: parent
        spacing: 0
        enabled: frame.pageDepth <= 1
        visible: !frame.pageCovers

        // Sidebar
        Rectangle {
            objectName: "sidebar"
            Layout.preferredWidth: 260
            Layout.fillHeight: true
            color: Qt.rgba(AppTheme.surfaceMuted.r, AppTheme.surfaceMuted.g, AppTheme.surfaceMuted.b, 0.5)

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16
                anchors.topMargin: 22
                spacing: 4

                RowLayout {
                    Layout.leftMargin: 8
                    Layout.bottomMargin: 22
                    spacing: 12
                    BrandMark {
                        objectName: "brandMark"
                        // A size of its own in the row: a layout sizes by these, not by width.
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        radius: 9
                        letterSize: 22
                    }
                    StyledText { role: "serifTitle"; size: 22; text: "Ostrel" }
                }

                // One tab list, so that a screen reader tells a tab's place among the four.
                ColumnLayout {
                    objectName: "tabList"
                    Layout.fillWidth: true
                    spacing: 4
                    Accessible.role: Accessible.PageTabList
                    Repeater {
                        id: tabs
                        model: shell.tabs
                        NavItem {
                            required property int index
                            required property string label
                            required property string icon
                            required property int badge
                            objectName: "nav" + index
                            Layout.fillWidth: true
                            text: label
                            iconName: icon
                            count: badge
                            selected: shell.selectedTab === index
                            onTapped: {
                                frame.entering = false
                                shell.select(index)
                            }
                            // From the keyboard: the screen chosen is met at once.
                            onChosenByKey: {
                                shell.select(index)
                                frame.enterScreen()
                            }
                            onStepped: (step) => tabs.itemAt((index + step + tabs.count) % tabs.count)
                                                      .forceActiveFocus(Qt.TabFocusReason)
                        }
                    }
                }

                Item { Layout.fillHeight: true }

                ProfileChip {
                    objectName: "profileChip"
                    Layout.fillWidth: true
                    visible: account.signedIn
                    initials: account.initials
                    displayName: account.displayName
                    email: account.email
                    onTapped: shell.openSettings()
                }

                RowLayout {
                    Layout.leftMargin: 10
                    Layout.topMargin: 10
                    Layout.bottomMargin: 4
                    spacing: 8
                    Icon { name: shell.osIcon; size: 14; color: AppTheme.inkMuted }
                    StyledText { role: "labelMedium"; color: AppTheme.inkMuted; text: shell.osLabel }
                }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: AppTheme.hairline
        }

        // Content: one screen; switching tabs discards the previous one.
        Loader {
            id: content
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // By name: a screen's types are read the first time it is shown.
            source: ["DiscoverScreen.qml", "ProjectsScreen.qml", "LibraryScreen.qml",
                     "SettingsScreen.qml"][shell.selectedTab]
        }
    }

    // Pages pushed over the whole window, sidebar included: the page stack
    // (and the toolkit's templates it is made of) is read when the first
    // page opens, not on the first frame.
    Loader {
        id: pageStack
        anchors.fill: parent
        active: false
        source: "PageStack.qml"
    }
    readonly property int pageDepth: pageStack.item ? pageStack.item.depth : 1
    // A page is open and has slid all the way in.
    readonly property bool pageCovers: pageStack.item !== null && pageStack.item.depth > 1 && !pageStack.item.busy

    // The screen's heading takes the focus, once it is shown (a screen may
    // still be loading), unless the focus has left the tab meanwhile.
    property bool entering: false
    readonly property bool entryShown: content.item && content.item.entry ? content.item.entry.visible : false
    onEntryShownChanged: enterScreenWhenShown()
    function enterScreen() {
        entering = true
        enterScreenWhenShown()
    }
    function enterScreenWhenShown() {
        const tab = tabs.itemAt(shell.selectedTab)
        if (!entering || !entryShown) return
        entering = false
        if (!tab || !tab.activeFocus) return
        // The toolkit moves on with Tab only from a Tab stop (from any other
        // item it starts over at the window's first): the heading is one
        // while it has the focus.
        const entry = content.item.entry
        entry.activeFocusOnTab = true
        enteredHeading.target = entry
        entry.forceActiveFocus(Qt.OtherFocusReason)
    }
    Connections {
        id: enteredHeading
        target: null
        function onActiveFocusChanged() {
            if (target.activeFocus) return
            target.activeFocusOnTab = false
            target = null
        }
    }
    // A new frame (after sign-in, or a start with a saved session) starts on
    // its chosen tab, unless a control of its own has the focus already.
    Component.onCompleted: Qt.callLater(() => {
        const tab = tabs.itemAt(shell.selectedTab)
        let inside = false
        for (let f = frame.Window.activeFocusItem; f && !inside; f = f.parent) inside = f === frame
        if (tab && !inside && frame.pageDepth <= 1) tab.forceActiveFocus(Qt.OtherFocusReason)
    })
    Connections {
        target: Navigation
        function onPushRequested(page, argument) {
            pageStack.active = true
            pageStack.item.open(page, argument)
        }
    }
    Component.onDestruction: Navigation.reset()

}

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

    Spinner {
        anchors.centerIn: parent
        visible: projects.state === ProjectsModel.Loading
    }

    AppStateView {
        objectName: "projectsError"
        visible: projects.state === ProjectsModel.Error
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 32
        error: true
        icon: "cloud_off"
        title: "Не вдалося завантажити"
        message: "Перевір зʼєднання й спробуй ще раз."
        actionText: "Спробувати ще"
        onAction: projects.retry()
    }

    ListView {
        id: list
        objectName: "projectList"
        visible: projects.state === ProjectsModel.Ready
        anchors.fill: parent
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        topMargin: 40
        bottomMargin: 40
        clip: true
        spacing: 12
        model: projects.rows
        reuseItems: true
        keyNavigationEnabled: true
        AppScrollBar { flickable: list; parent: list; x: list.width - width; y: 0; height: list.height }

        header: ColumnLayout {
            width: list.width
            spacing: 0
            StyledText {
                objectName: "projectsHeading"
                role: "eyebrow"
                color: AppTheme.inkMuted
                text: projects.heading
            }
            StyledText {
                Layout.topMargin: 10
                Layout.fillWidth: true
                role: "serifDisplay"
                wrapMode: Text.WordWrap
                text: "Все, що ти зараз пишеш."
                Accessible.role: Accessible.Heading
                Accessible.name: text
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
        }
    }
}

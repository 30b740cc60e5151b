import QtQuick
import Ostrel

// Splash, sign-in or the main frame, cross-faded over 250 ms when the kind of
// view changes.
Item {
    id: root

    property Loader front: first
    readonly property bool opened: gate.view !== AuthGateModel.Splash

    // The sign-in screen and the main frame are read when first shown: a
    // start signed in never loads the first, a start signed out the second.
    property Component signIn: null
    property Component mainFrame: null

    function componentFor(view) {
        if (view === AuthGateModel.Main) {
            if (!mainFrame)
                mainFrame = Qt.createComponent("ShellScaffold.qml")
            return mainFrame
        }
        if (view === AuthGateModel.SignIn) {
            if (!signIn)
                signIn = Qt.createComponent("SignInScreen.qml")
            return signIn
        }
        return splash
    }

    function present(view, animate) {
        const back = front === first ? second : first
        const old = front
        back.sourceComponent = componentFor(view)
        back.z = 1
        old.z = 0
        old.enabled = false
        back.enabled = true
        front = back
        if (!animate) {
            back.opacity = 1
            old.opacity = 0
            old.sourceComponent = undefined
            return
        }
        fade.stop()
        fadeIn.target = back
        fadeOut.target = old
        fade.start()
    }

    AuthGateModel {
        id: gate
        objectName: "gateModel"
        onViewChanged: root.present(view, true)
    }

    Component { id: splash; SplashScreen {} }

    Loader { id: first; anchors.fill: parent; opacity: 0 }
    Loader { id: second; anchors.fill: parent; opacity: 0 }

    ParallelAnimation {
        id: fade
        NumberAnimation { id: fadeIn; property: "opacity"; from: 0; to: 1; duration: 250; easing.type: Easing.InOutCubic }
        NumberAnimation { id: fadeOut; property: "opacity"; to: 0; duration: 250; easing.type: Easing.InOutCubic }
        onFinished: {
            const gone = root.front === first ? second : first
            gone.sourceComponent = undefined
        }
    }

    Component.onCompleted: present(gate.view, false)
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Quorel.Panel
import Quorel.Backend

// The mixer's window: every application with its volume, level, mute, output and sound settings;
// the outputs; timers, quiet hours and profiles; calls, the system equaliser, hearing and remote.
ApplicationWindow {
    id: window
    width: Math.min(Theme.fontSize * 80, Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth - 40 : 1100)
    height: Math.min(Theme.fontSize * 52, Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight - 40 : 700)
    minimumWidth: Theme.fontSize * 52
    minimumHeight: Theme.fontSize * 32
    title: qsTr("Quorel")
    // Set from the command line for pictures: the tab shown first, and an application whose
    // sound settings open once it is listed.
    property int startTab: 0
    property string settingsFor: ""
    color: Theme.window
    palette.window: Theme.window
    palette.windowText: Theme.text
    palette.base: Theme.surfaceAlt
    palette.text: Theme.text
    palette.button: Theme.surfaceAlt
    palette.buttonText: Theme.text
    palette.highlight: Theme.violet
    palette.highlightedText: "#ffffff"
    palette.mid: Theme.border
    palette.dark: Theme.secondaryText
    palette.light: Theme.surface
    palette.toolTipBase: Theme.surface
    palette.toolTipText: Theme.text

    header: Rectangle {
        implicitHeight: headerRow.implicitHeight + Theme.unit * 3
        color: Theme.surface
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.border }
        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.leftMargin: Theme.unit * 2
            anchors.rightMargin: Theme.unit * 2
            spacing: Theme.unit * 1.5
            Text {
                text: "Quorel"
                font.pixelSize: Math.round(Theme.fontSize * 1.35)
                font.weight: Font.Bold
                color: Theme.violet
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                visible: Mixer.sleepMinutesLeft >= 0
                radius: height / 2
                color: Qt.rgba(Theme.violet.r, Theme.violet.g, Theme.violet.b, 0.15)
                implicitWidth: sleepText.implicitWidth + Theme.unit * 2
                implicitHeight: sleepText.implicitHeight + Theme.unit
                Text { id: sleepText; anchors.centerIn: parent; color: Theme.violet; text: qsTr("Sleep in %1 min").arg(Mixer.sleepMinutesLeft) }
            }
            Rectangle {
                visible: Mixer.quietActive
                radius: height / 2
                color: Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.15)
                implicitWidth: quietText.implicitWidth + Theme.unit * 2
                implicitHeight: quietText.implicitHeight + Theme.unit
                Text { id: quietText; anchors.centerIn: parent; color: Theme.pink; text: qsTr("Quiet hours") }
            }
            Item { Layout.fillWidth: true }
            // The default output and its volume.
            QCombo {
                Layout.preferredWidth: Theme.fontSize * 14
                visible: Mixer.connected
                accessibleName: qsTr("Default output")
                textRole: "text"
                valueRole: "value"
                model: Mixer.outputChoices.slice(1)
                currentIndex: Mixer.outputs.defaultRow
                onActivated: (i) => Mixer.setDefaultOutput(valueAt(i))
            }
            VolumeSlider {
                id: mainVolume
                visible: Mixer.connected && Mixer.defaultOutput.node !== ""
                Layout.preferredWidth: Theme.fontSize * 10
                to: 100
                accessibleName: qsTr("Volume of the default output")
                Binding on value { value: Math.max(0, Mixer.defaultOutput.volume); when: !mainVolume.pressed && !mainVolume.activeFocus }
                onChanged: (v, done) => Mixer.setOutputVolume(Mixer.defaultOutput.node, Math.round(v), done)
            }
            MuteButton {
                visible: mainVolume.visible
                muted: Mixer.defaultOutput.muted
                name: qsTr("the default output")
                onClicked: Mixer.setOutputMuted(Mixer.defaultOutput.node, !Mixer.defaultOutput.muted)
            }
        }
    }


    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.unit * 2
        spacing: Theme.unit * 1.5
        visible: Mixer.connected

        TabBar {
            id: tabs
            Layout.fillWidth: true
            currentIndex: window.startTab
            background: Rectangle { color: "transparent" }
            Repeater {
                model: [qsTr("Applications"), qsTr("Outputs"), qsTr("Timers & profiles"), qsTr("More")]
                TabButton {
                    id: tab
                    required property string modelData
                    required property int index
                    text: modelData
                    width: implicitWidth + Theme.unit * 2
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData
                    contentItem: Text {
                        text: tab.text
                        font: tab.font
                        color: tab.checked ? Theme.text : Theme.secondaryText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        color: "transparent"
                        border.width: tab.visualFocus ? 2 : 0
                        border.color: Theme.focus
                        radius: Theme.radius / 2
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 3
                            radius: 1.5
                            color: tab.checked ? Theme.violet : "transparent"
                        }
                    }
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            Item {
                ListView {
                    id: appList
                    anchors.fill: parent
                    model: Mixer.apps
                    spacing: Theme.unit
                    clip: true
                    activeFocusOnTab: false
                    keyNavigationEnabled: false
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Applications")
                    delegate: AppRow {
                        width: appList.width - (appList.ScrollBar.vertical.visible ? appList.ScrollBar.vertical.width : 0)
                        onOpenSettings: (key) => { Mixer.openSettings(key); settingsPage.open() }
                    }
                }
                Text {
                    anchors.centerIn: parent
                    visible: Mixer.apps.count === 0
                    width: parent.width * 0.7
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: Mixer.soundServer ? qsTr("Nothing is playing. Applications show here as soon as they play sound.")
                                            : qsTr("The mixer is waiting for the sound server (PipeWire).")
                    color: Theme.secondaryText
                }
            }
            // The other tabs' pages are made the first time their tab is chosen, and kept: the
            // first frame needs only the header and the applications.
            Loader { active: tabs.currentIndex === 1 || item !== null; sourceComponent: Component { OutputsPage {} } }
            Loader { active: tabs.currentIndex === 2 || item !== null; sourceComponent: Component { SafetyPage {} } }
            Loader { active: tabs.currentIndex === 3 || item !== null; sourceComponent: Component { MorePage {} } }
        }

        Rectangle {
            Layout.fillWidth: true
            visible: Mixer.configProblem !== "" || Mixer.notice !== ""
            implicitHeight: noticeRow.implicitHeight + Theme.unit * 2
            radius: Theme.radius
            color: Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.12)
            RowLayout {
                id: noticeRow
                anchors.fill: parent
                anchors.margins: Theme.unit
                Text {
                    Layout.fillWidth: true
                    text: Mixer.notice !== "" ? Mixer.notice : Mixer.configProblem
                    color: Theme.text
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                QButton { visible: Mixer.notice !== ""; text: qsTr("Dismiss"); onClicked: Mixer.clearNotice() }
            }
        }
    }

    NoMixer {
        anchors.fill: parent
        visible: !Mixer.connected
    }

    // An application's sound settings, made the first time they open. The loader covers the
    // window as the popup's parent, so the popup sizes itself as it would beside the pages.
    Loader {
        id: settingsPage
        anchors.fill: parent
        active: false
        sourceComponent: Component { AppSettingsPage {} }
        function open() {
            active = true
            item.open()
        }
    }

    Connections {
        target: Mixer.apps
        enabled: window.settingsFor !== ""
        function onCountChanged() {
            if (Mixer.apps.rowOf(window.settingsFor) < 0) return
            Mixer.openSettings(window.settingsFor)
            settingsPage.open()
            window.settingsFor = ""
        }
    }
}

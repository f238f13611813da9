import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Quorel.Panel
import Quorel.Backend

// The tray icon's compact flyout: one slider and mute per playing application, and the default
// output with its volume. Escape or a click elsewhere closes it.
Window {
    id: flyout
    signal openWindowRequested()
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: Theme.fontSize * 26
    height: Math.min(content.implicitHeight + Theme.unit * 4, Theme.fontSize * 40)
    color: Theme.window
    title: qsTr("Quorel")
    onActiveChanged: if (!active && visible && !Qt.platform.pluginName.startsWith("offscreen")) hide()

    Shortcut { sequence: "Escape"; onActivated: flyout.hide() }

    Rectangle {
        anchors.fill: parent
        color: Theme.window
        border.color: Theme.border
        radius: Theme.radius
    }
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: Theme.unit * 2
        spacing: Theme.unit
        RowLayout {
            Layout.fillWidth: true
            Text { text: "Quorel"; color: Theme.violet; font.weight: Font.Bold; Layout.fillWidth: true }
            QButton { text: qsTr("Open"); tip: qsTr("Open the Quorel window"); onClicked: { flyout.openWindowRequested(); flyout.hide() } }
        }
        Text {
            visible: !Mixer.connected
            text: qsTr("The mixer is not running.")
            color: Theme.secondaryText
        }
        Text {
            visible: Mixer.connected && Tray.flyout.rowCount === 0 && flyoutList.count === 0
            text: qsTr("Nothing is playing.")
            color: Theme.secondaryText
        }
        Repeater {
            id: flyoutList
            model: Tray.flyout
            delegate: ColumnLayout {
                id: entry
                required property string key
                required property string name
                required property string iconName
                required property int volume
                required property bool muted
                required property real level
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.unit
                    AppIcon { iconName: entry.iconName; name: entry.name; implicitWidth: Theme.fontSize * 1.5; implicitHeight: implicitWidth }
                    Text {
                        Layout.fillWidth: true
                        text: entry.name
                        color: Theme.text
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                        textFormat: Text.PlainText
                    }
                    Text { text: qsTr("%1 %").arg(Math.round(flySlider.value)); color: Theme.secondaryText }
                }
                RowLayout {
                    Layout.fillWidth: true
                    VolumeSlider {
                        id: flySlider
                        Layout.fillWidth: true
                        mark: 100
                        opacity: entry.muted ? 0.45 : 1
                        accessibleName: qsTr("Volume of %1").arg(entry.name)
                        Binding on value { value: entry.volume; when: !flySlider.pressed && !flySlider.activeFocus }
                        onChanged: (v, done) => Mixer.setVolume(entry.key, Math.round(v), done)
                    }
                    MuteButton { muted: entry.muted; name: entry.name; onClicked: Mixer.setMuted(entry.key, !entry.muted) }
                }
                Meter { Layout.fillWidth: true; level: entry.level }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.border; visible: Mixer.connected }
        Text {
            visible: Mixer.connected
            Layout.fillWidth: true
            text: Mixer.defaultOutput.node !== "" ? Mixer.defaultOutput.description : qsTr("No output")
            color: Theme.secondaryText
            elide: Text.ElideRight
        }
        RowLayout {
            visible: Mixer.connected && Mixer.defaultOutput.node !== ""
            Layout.fillWidth: true
            VolumeSlider {
                id: outSlider
                Layout.fillWidth: true
                to: 100
                accessibleName: qsTr("Volume of the default output")
                Binding on value { value: Math.max(0, Mixer.defaultOutput.volume); when: !outSlider.pressed && !outSlider.activeFocus }
                onChanged: (v, done) => Mixer.setOutputVolume(Mixer.defaultOutput.node, Math.round(v), done)
            }
            MuteButton { muted: Mixer.defaultOutput.muted; name: qsTr("the default output"); onClicked: Mixer.setOutputMuted(Mixer.defaultOutput.node, !Mixer.defaultOutput.muted) }
        }
    }
}

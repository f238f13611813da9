import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.Panel
import Quorel.Backend

// An application's sound settings: equaliser with its curve and presets, balance, mono,
// automatic level, spike guard, and a reset. Escape closes it.
Popup {
    id: page
    readonly property var settings: Mixer.settings
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: Theme.unit * 2
    anchors.centerIn: Overlay.overlay
    width: Math.min(parent ? parent.width - Theme.unit * 4 : 700, Theme.fontSize * 46)
    background: Rectangle { color: Theme.surface; radius: Theme.radius; border.color: Theme.border }
    Overlay.modal: Rectangle { color: Theme.dark ? "#99000000" : "#55000000" }
    onOpened: closeButton.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: Theme.unit * 1.5
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: qsTr("Sound settings · %1").arg(page.settings.name)
                color: Theme.text
                font.pixelSize: Math.round(Theme.fontSize * 1.25)
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            QButton {
                id: closeButton
                text: qsTr("Close")
                onClicked: page.close()
            }
        }
        EqEditor {
            Layout.fillWidth: true
            eq: page.settings.eq
        }
        SectionLabel { text: qsTr("Balance") }
        RowLayout {
            Layout.fillWidth: true
            Text { text: qsTr("L"); color: Theme.secondaryText; Accessible.ignored: true }
            VolumeSlider {
                id: balance
                Layout.fillWidth: true
                from: -100
                to: 100
                mark: 0
                accessibleName: qsTr("Balance")
                Binding on value { value: Math.round(page.settings.balance * 100); when: !balance.pressed }
                onChanged: (v, done) => page.settings.setBalance(v / 100, done)
            }
            Text { text: qsTr("R"); color: Theme.secondaryText; Accessible.ignored: true }
            Text {
                Layout.preferredWidth: Theme.fontSize * 4
                horizontalAlignment: Text.AlignRight
                color: Theme.secondaryText
                text: balance.value === 0 ? qsTr("centre") : (balance.value < 0 ? qsTr("L %1").arg(-balance.value) : qsTr("R %1").arg(balance.value))
            }
        }
        GridLayout {
            Layout.fillWidth: true
            columns: 3
            QSwitch { text: qsTr("Mono"); checked: page.settings.mono; onToggled: page.settings.setMono(checked) }
            QSwitch { text: qsTr("Automatic level"); checked: page.settings.autoLevel; onToggled: page.settings.setAutoLevel(checked) }
            QSwitch { text: qsTr("Spike guard"); checked: page.settings.spikeGuard; onToggled: page.settings.setSpikeGuard(checked) }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            QButton {
                text: qsTr("Reset to neutral")
                tip: qsTr("Equaliser flat, balance centred, mono, automatic level and spike guard off")
                onClicked: page.settings.reset()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.Panel
import Quorel.Backend

// One application: icon, name with its live level, a 0–200 % slider with 100 % marked, mute, its
// output, and a button to its sound settings.
Rectangle {
    id: row
    required property int index
    required property string key
    required property string name
    required property string iconName
    required property int volume
    required property bool muted
    required property bool playing
    required property real level
    required property string output
    signal openSettings(string key)

    implicitHeight: Theme.rowHeight
    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.border
    border.width: 1
    Accessible.role: Accessible.Grouping
    Accessible.name: name

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.unit * 1.5
        anchors.rightMargin: Theme.unit * 1.5
        spacing: Theme.unit * 1.5

        AppIcon {
            iconName: row.iconName
            name: row.name
            opacity: row.playing ? 1 : 0.55
        }
        ColumnLayout {
            Layout.preferredWidth: Theme.fontSize * 13
            Layout.maximumWidth: Theme.fontSize * 13
            spacing: Theme.unit * 0.5
            Text {
                Layout.fillWidth: true
                text: row.name
                color: Theme.text
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                maximumLineCount: 1
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
            Meter {
                Layout.fillWidth: true
                level: row.level
                Accessible.name: qsTr("Level of %1").arg(row.name)
            }
        }
        VolumeSlider {
            id: slider
            Layout.fillWidth: true
            Layout.minimumWidth: Theme.fontSize * 8
            mark: 100
            accessibleName: qsTr("Volume of %1").arg(row.name)
            opacity: row.muted ? 0.45 : 1
            Binding on value { value: row.volume; when: !slider.pressed && !slider.activeFocus }
            onChanged: (v, done) => Mixer.setVolume(row.key, Math.round(v), done)
        }
        Text {
            Layout.preferredWidth: Theme.fontSize * 3.2
            horizontalAlignment: Text.AlignRight
            text: qsTr("%1 %").arg(Math.round(slider.value))
            color: slider.value > 100 ? Theme.pink : Theme.secondaryText
            Accessible.ignored: true
        }
        MuteButton {
            muted: row.muted
            name: row.name
            onClicked: Mixer.setMuted(row.key, !row.muted)
        }
        QCombo {
            id: outputBox
            Layout.preferredWidth: Theme.fontSize * 11
            accessibleName: qsTr("Output of %1").arg(row.name)
            textRole: "text"
            valueRole: "value"
            model: Mixer.outputChoices
            currentIndex: Math.max(0, Mixer.outputChoices.findIndex(c => c.value === row.output))
            onActivated: (i) => Mixer.setOutput(row.key, valueAt(i))
        }
        QButton {
            text: qsTr("Sound…")
            tip: qsTr("Sound settings of %1").arg(row.name)
            onClicked: row.openSettings(row.key)
        }
    }
}

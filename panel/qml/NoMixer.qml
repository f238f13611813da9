import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.Panel
import Quorel.Backend

// Shown while no mixer answers: says so, offers to start it, and connects by itself as soon as one runs.
Rectangle {
    id: box
    color: Theme.window
    Accessible.role: Accessible.Pane
    Accessible.name: title.text
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - Theme.unit * 8, Theme.fontSize * 34)
        spacing: Theme.unit * 2
        SpeakerIcon {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: Theme.fontSize * 4
            implicitHeight: Theme.fontSize * 4
            muted: true
            color: Theme.violet
        }
        Text {
            id: title
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Mixer.everConnected ? qsTr("The mixer stopped") : qsTr("The mixer is not running")
            color: Theme.text
            font.pixelSize: Math.round(Theme.fontSize * 1.5)
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Mixer.starting ? qsTr("Starting the mixer…")
                                 : qsTr("Quorel's mixer sets each application's volume and sound. This window connects as soon as it runs.")
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        QButton {
            Layout.alignment: Qt.AlignHCenter
            accent: true
            enabled: !Mixer.starting
            text: qsTr("Start the mixer")
            onClicked: Mixer.startMixer()
        }
    }
}

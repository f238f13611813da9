import QtQuick
import QtQuick.Controls
import Quorel.Panel

// A mute toggle drawn as a loudspeaker; Space or Enter toggles it.
QButton {
    id: button
    property bool muted: false
    property string name: ""
    tip: muted ? qsTr("Unmute %1").arg(name) : qsTr("Mute %1").arg(name)
    Accessible.role: Accessible.CheckBox
    Accessible.checked: muted
    implicitWidth: Theme.controlHeight * 1.3
    contentItem: Item {
        SpeakerIcon {
            anchors.centerIn: parent
            muted: button.muted
            color: button.muted ? Theme.pink : Theme.text
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.Panel
import Quorel.Backend

// Ducking during calls, the system equaliser, the hearing log and the remote interface with its token.
ScrollView {
    id: page
    clip: true
    contentWidth: availableWidth

    GridLayout {
        width: page.availableWidth
        columns: width > Theme.fontSize * 50 ? 2 : 1
        columnSpacing: Theme.unit * 1.5
        rowSpacing: Theme.unit * 1.5

        Card {
            title: qsTr("System equaliser")
            Layout.fillWidth: true
            Layout.rowSpan: 3
            Layout.alignment: Qt.AlignTop
            Text {
                text: qsTr("Shapes every application's sound, after its own equaliser.")
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            EqEditor { Layout.fillWidth: true; eq: Mixer.systemEq; title: qsTr("Bands") }
        }
        Card {
            title: qsTr("Calls")
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            QSwitch { text: qsTr("Lower other applications during a call"); checked: Mixer.ducking; onToggled: Mixer.setDucking(checked) }
            RowLayout {
                Layout.fillWidth: true
                enabled: Mixer.ducking
                Text { text: qsTr("Down to"); color: Theme.secondaryText }
                VolumeSlider {
                    id: duck
                    Layout.fillWidth: true
                    to: 100
                    accessibleName: qsTr("Volume of other applications during a call")
                    Binding on value { value: Mixer.duckLevel; when: !duck.pressed && !duck.activeFocus }
                    onChanged: (v, done) => Mixer.setDuckLevel(Math.round(v), done)
                }
                Text { text: qsTr("%1 %").arg(Math.round(duck.value)); color: Theme.secondaryText }
            }
        }
        Card {
            title: qsTr("Hearing")
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            QSwitch { text: qsTr("Keep a log of how loud I listen"); checked: Mixer.hearing; onToggled: Mixer.setHearing(checked) }
            Text {
                text: qsTr("The daily report: quorel hearing report")
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Card {
            title: qsTr("Remote control")
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            QSwitch { text: qsTr("Allow control over HTTP with a token"); checked: Mixer.remote; onToggled: Mixer.setRemote(checked) }
            Text {
                visible: Mixer.remoteUrl !== ""
                text: qsTr("Listening at %1").arg(Mixer.remoteUrl)
                color: Theme.secondaryText
                textFormat: Text.PlainText
            }
            RowLayout {
                spacing: Theme.unit
                enabled: Mixer.remote
                QButton {
                    text: Mixer.token === "" ? qsTr("Show token") : qsTr("Hide token")
                    onClicked: Mixer.token === "" ? Mixer.requestToken(false) : Mixer.forgetToken()
                }
                QButton { text: qsTr("New token"); tip: qsTr("Replace the token: the old one stops working"); onClicked: Mixer.requestToken(true) }
            }
            TextField {
                Layout.fillWidth: true
                visible: Mixer.token !== ""
                readOnly: true
                text: Mixer.token
                color: Theme.text
                selectByMouse: true
                Accessible.name: qsTr("Remote control token")
                background: Rectangle { radius: Theme.radius; color: Theme.surfaceAlt }
            }
        }
    }
}

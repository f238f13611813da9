import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.Panel
import Quorel.Backend

// Every output: make it the default, its volume and mute, its headphone correction (automatic,
// a model of the built-in table found by search, or none), a volume ceiling and a profile rule.
ListView {
    id: list
    model: Mixer.outputs
    spacing: Theme.unit
    clip: true
    keyNavigationEnabled: false
    activeFocusOnTab: false
    ScrollBar.vertical: ScrollBar {}
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Outputs")

    delegate: Rectangle {
        id: card
        required property int index
        required property string node
        required property string description
        required property bool isDefault
        required property int volume
        required property bool muted
        required property string headphone
        required property bool correctionApplies
        required property string ruleHeadphone
        required property int ruleCeiling
        required property string ruleProfile
        width: ListView.view.width
        implicitHeight: content.implicitHeight + Theme.unit * 3
        radius: Theme.radius
        color: Theme.surface
        border.color: isDefault ? Theme.violet : Theme.border
        Accessible.role: Accessible.Grouping
        Accessible.name: description

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: Theme.unit * 1.5
            spacing: Theme.unit
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.unit * 1.5
                Text {
                    Layout.fillWidth: true
                    text: card.description
                    color: Theme.text
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                Text {
                    visible: card.isDefault
                    text: qsTr("Default output")
                    color: Theme.violet
                }
                QButton {
                    visible: !card.isDefault
                    text: qsTr("Make default")
                    tip: qsTr("Make %1 the default output").arg(card.description)
                    onClicked: Mixer.setDefaultOutput(card.node)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.unit * 1.5
                VolumeSlider {
                    id: outVolume
                    Layout.fillWidth: true
                    to: 100
                    enabled: card.volume >= 0
                    accessibleName: qsTr("Volume of %1").arg(card.description)
                    Binding on value { value: Math.max(0, card.volume); when: !outVolume.pressed && !outVolume.activeFocus }
                    onChanged: (v, done) => Mixer.setOutputVolume(card.node, Math.round(v), done)
                }
                Text {
                    Layout.preferredWidth: Theme.fontSize * 3.2
                    horizontalAlignment: Text.AlignRight
                    text: card.volume >= 0 ? qsTr("%1 %").arg(Math.round(outVolume.value)) : "–"
                    color: Theme.secondaryText
                }
                MuteButton {
                    muted: card.muted
                    name: card.description
                    onClicked: Mixer.setOutputMuted(card.node, !card.muted)
                }
            }
            Text {
                Layout.fillWidth: true
                visible: card.headphone !== ""
                text: qsTr("Headphone correction: %1").arg(card.headphone)
                color: card.correctionApplies ? Theme.text : Theme.secondaryText
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.unit * 1.5
                Text { text: qsTr("Correction"); color: Theme.secondaryText }
                TextField {
                    id: search
                    Layout.preferredWidth: Theme.fontSize * 9
                    placeholderText: qsTr("Search models")
                    color: Theme.text
                    placeholderTextColor: Theme.secondaryText
                    Accessible.name: qsTr("Search headphone models for %1").arg(card.description)
                    background: Rectangle { radius: Theme.radius; color: Theme.surfaceAlt; border.width: search.activeFocus ? 2 : 0; border.color: Theme.focus }
                }
                QCombo {
                    id: modelBox
                    Layout.fillWidth: true
                    accessibleName: qsTr("Headphone correction of %1").arg(card.description)
                    textRole: "text"
                    valueRole: "value"
                    model: {
                        let list = [{ text: qsTr("Automatic (from the name)"), value: "auto" }, { text: qsTr("None"), value: "none" }]
                        const models = Mixer.headphoneModels(search.text)
                        if (card.ruleHeadphone !== "auto" && card.ruleHeadphone !== "none" && models.indexOf(card.ruleHeadphone) < 0)
                            list.push({ text: card.ruleHeadphone, value: card.ruleHeadphone })
                        for (const m of models) list.push({ text: m, value: m })
                        return list
                    }
                    currentIndex: Math.max(0, indexOfValue(card.ruleHeadphone))
                    onActivated: (i) => Mixer.setHeadphone(card.node, valueAt(i))
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.unit * 1.5
                QSwitch {
                    id: ceilingSwitch
                    text: qsTr("Volume ceiling")
                    checked: card.ruleCeiling >= 0
                    onToggled: Mixer.setCeiling(card.node, checked ? 80 : -1)
                }
                QSpinBox {
                    id: ceiling
                    enabled: card.ruleCeiling >= 0
                    from: 0
                    to: 200
                    stepSize: 5
                    editable: true
                    value: card.ruleCeiling >= 0 ? card.ruleCeiling : 80
                    accessibleName: qsTr("Volume ceiling of %1 in percent").arg(card.description)
                    onValueModified: Mixer.setCeiling(card.node, value)
                }
                Item { Layout.fillWidth: true }
                Text { text: qsTr("Switch to profile"); color: Theme.secondaryText }
                QCombo {
                    Layout.preferredWidth: Theme.fontSize * 10
                    accessibleName: qsTr("Profile when %1 becomes the default").arg(card.description)
                    model: [qsTr("None")].concat(Mixer.profiles)
                    currentIndex: card.ruleProfile === "" ? 0 : Math.max(0, Mixer.profiles.indexOf(card.ruleProfile) + 1)
                    onActivated: (i) => Mixer.setRuleProfile(card.node, i === 0 ? "" : Mixer.profiles[i - 1])
                }
            }
        }
    }
}

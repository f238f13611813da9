import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Quorel.Panel
import Quorel.Backend

// Every output: make it the default, its volume and mute, its headphone correction (automatic,
// a model of the built-in table found by search, an imported one, or none; importing a
// correction text, and removing an imported one), a volume ceiling and a profile rule.
ListView {
    id: list
    // The output whose correction was last imported or removed here, and the mixer's answer.
    property string answerNode: ""
    property string answerText: ""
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
        readonly property bool ruleImported: Mixer.outputs.imported.indexOf(ruleHeadphone) >= 0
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
                        Mixer.outputs.imported  // a dependency: the list follows the mixer's imported corrections
                        const mine = Mixer.outputs.importedCorrections(search.text)
                        const models = Mixer.headphoneModels(search.text)
                        if (card.ruleHeadphone !== "auto" && card.ruleHeadphone !== "none" && models.indexOf(card.ruleHeadphone) < 0
                                && mine.indexOf(card.ruleHeadphone) < 0)
                            list.push({ text: card.ruleImported ? qsTr("%1 (imported)").arg(card.ruleHeadphone) : card.ruleHeadphone,
                                        value: card.ruleHeadphone })
                        for (const n of mine) list.push({ text: qsTr("%1 (imported)").arg(n), value: n })
                        for (const m of models) list.push({ text: m, value: m })
                        return list
                    }
                    // Found in the list itself, so that it follows a new list (a search, a correction
                    // imported) as well as the rule.
                    currentIndex: {
                        for (let i = 0; i < model.length; ++i) {
                            if (model[i].value === card.ruleHeadphone)
                                return i
                        }
                        return 0
                    }
                    onActivated: (i) => Mixer.setHeadphone(card.node, valueAt(i))
                }
                QButton {
                    visible: card.ruleImported
                    text: qsTr("Remove")
                    tip: qsTr("Remove the imported correction %1").arg(card.ruleHeadphone)
                    onClicked: {
                        list.answerNode = card.node
                        list.answerText = ""
                        Mixer.removeCorrection(card.ruleHeadphone)
                    }
                }
                QButton {
                    text: qsTr("Import…")
                    tip: qsTr("Import a headphone correction for %1 from parametric-equaliser text").arg(card.description)
                    onClicked: importDialog.openFor(card.node, card.description)
                }
            }
            Text {
                Layout.fillWidth: true
                visible: list.answerNode === card.node && list.answerText !== ""
                text: list.answerText
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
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

    Connections {
        target: Mixer
        function onCorrectionAnswered(ok, message) {
            if (importDialog.waiting) {
                importDialog.waiting = false
                if (!ok) {
                    importDialog.error = message
                    return
                }
                importDialog.close()
            }
            list.answerText = message
        }
    }

    // A parametric-equaliser text pasted or read from a file, imported under a name for one output.
    // Tab and Shift+Tab go through the fields and buttons (a tab in the text would join two words
    // of a filter line, so Tab leaves the text area); Enter in the name imports, Escape cancels.
    Popup {
        id: importDialog
        property string node: ""
        property string description: ""
        property string error: ""
        property bool waiting: false
        function openFor(node, description) {
            importDialog.node = node
            importDialog.description = description
            importDialog.error = ""
            importDialog.waiting = false
            nameField.text = ""
            textArea.text = ""
            open()
        }
        function importIt() {
            if (nameField.text.trim() === "") {
                error = qsTr("Give the correction a name.")
                nameField.forceActiveFocus()
                return
            }
            if (textArea.text.trim() === "") {
                error = qsTr("Paste the correction's text, or choose its file.")
                textArea.forceActiveFocus()
                return
            }
            error = ""
            waiting = true
            list.answerNode = node
            list.answerText = ""
            Mixer.importCorrection(node, nameField.text, textArea.text)
        }
        parent: Overlay.overlay
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: Theme.unit * 2
        anchors.centerIn: Overlay.overlay
        width: Math.min(parent ? parent.width - Theme.unit * 4 : 600, Theme.fontSize * 40)
        background: Rectangle { color: Theme.surface; radius: Theme.radius; border.color: Theme.border }
        Overlay.modal: Rectangle { color: Theme.dark ? "#99000000" : "#55000000" }
        onOpened: nameField.forceActiveFocus()

        contentItem: ColumnLayout {
            spacing: Theme.unit * 1.5
            Accessible.role: Accessible.Dialog
            Accessible.name: qsTr("Import a headphone correction for %1").arg(importDialog.description)
            Text {
                Layout.fillWidth: true
                text: qsTr("Import a headphone correction · %1").arg(importDialog.description)
                color: Theme.text
                font.pixelSize: Theme.fontSize * 1.25
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                text: qsTr("Paste the parametric equaliser text an equaliser program exports, with lines such as “Preamp: -6.1 dB” and “Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41”, or choose its file.")
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.unit * 1.5
                Text { text: qsTr("Name"); color: Theme.secondaryText }
                TextField {
                    id: nameField
                    Layout.fillWidth: true
                    placeholderText: qsTr("My headphones")
                    maximumLength: 100
                    color: Theme.text
                    placeholderTextColor: Theme.secondaryText
                    Accessible.name: qsTr("Name of the imported correction")
                    background: Rectangle { radius: Theme.radius; color: Theme.surfaceAlt; border.width: nameField.activeFocus ? 2 : 0; border.color: Theme.focus }
                    Keys.onReturnPressed: importDialog.importIt()
                    Keys.onEnterPressed: importDialog.importIt()
                }
                QButton {
                    id: chooseButton
                    text: qsTr("Choose file…")
                    tip: qsTr("Read the correction's text from a file")
                    onClicked: fileDialog.open()
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.fontSize * 12
                TextArea {
                    id: textArea
                    wrapMode: TextEdit.NoWrap
                    font.family: "monospace"
                    color: Theme.text
                    placeholderText: "Preamp: -6.1 dB\nFilter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41"
                    placeholderTextColor: Theme.secondaryText
                    Accessible.name: qsTr("Text of the correction")
                    background: Rectangle { radius: Theme.radius; color: Theme.surfaceAlt; border.width: textArea.activeFocus ? 2 : 0; border.color: Theme.focus }
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    KeyNavigation.tab: cancelButton
                    KeyNavigation.backtab: chooseButton
                }
            }
            Text {
                Layout.fillWidth: true
                visible: importDialog.error !== ""
                text: importDialog.error
                color: Theme.pink
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                QButton {
                    id: cancelButton
                    text: qsTr("Cancel")
                    onClicked: importDialog.close()
                }
                QButton {
                    id: importButton
                    accent: true
                    enabled: !importDialog.waiting
                    text: importDialog.waiting ? qsTr("Importing…") : qsTr("Import")
                    tip: qsTr("Import the correction and use it on %1").arg(importDialog.description)
                    onClicked: importDialog.importIt()
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        title: qsTr("Choose a correction's text file")
        nameFilters: [qsTr("Text files (*.txt)"), qsTr("All files (*)")]
        onAccepted: {
            const read = Mixer.readCorrectionFile(selectedFile)
            if (read.error !== undefined) {
                importDialog.error = read.error
                return
            }
            importDialog.error = ""
            textArea.text = read.text
            if (nameField.text.trim() === "")
                nameField.text = read.name
        }
    }
}

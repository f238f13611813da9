import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.Panel
import Quorel.Backend

// Sleep timer, quiet hours and profiles.
ScrollView {
    id: page
    clip: true
    contentWidth: availableWidth

    function hhmm(minute) {
        const h = Math.floor(minute / 60), m = minute % 60
        return (h < 10 ? "0" : "") + h + ":" + (m < 10 ? "0" : "") + m
    }
    function minuteOf(text) {
        const match = /^(\d{1,2}):(\d{2})$/.exec(text.trim())
        if (!match) return -1
        const h = Number(match[1]), m = Number(match[2])
        return h < 24 && m < 60 ? h * 60 + m : -1
    }

    GridLayout {
        width: page.availableWidth
        columns: width > Theme.fontSize * 50 ? 2 : 1
        columnSpacing: Theme.unit * 1.5
        rowSpacing: Theme.unit * 1.5

        Card {
            title: qsTr("Sleep timer")
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Text {
                text: Mixer.sleepMinutesLeft >= 0 ? qsTr("Everything goes quiet in %1 min.").arg(Mixer.sleepMinutesLeft)
                                                  : qsTr("Fades every application out and mutes it when the time is up.")
                color: Mixer.sleepMinutesLeft >= 0 ? Theme.violet : Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: Theme.unit
                Repeater {
                    model: [15, 30, 45, 60]
                    QButton {
                        required property int modelData
                        text: qsTr("%1 min").arg(modelData)
                        tip: qsTr("Sleep in %1 minutes").arg(modelData)
                        onClicked: Mixer.sleep(modelData)
                    }
                }
            }
            RowLayout {
                spacing: Theme.unit
                QSpinBox {
                    id: custom
                    from: 1
                    to: 1440
                    value: 90
                    editable: true
                    accessibleName: qsTr("Custom sleep time in minutes")
                }
                QButton { text: qsTr("Start"); tip: qsTr("Sleep in %1 minutes").arg(custom.value); onClicked: Mixer.sleep(custom.value) }
                QButton {
                    text: qsTr("Cancel timer")
                    enabled: Mixer.sleepMinutesLeft >= 0
                    onClicked: Mixer.sleep(0)
                }
            }
        }

        Card {
            title: qsTr("Quiet hours")
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Text {
                text: (Mixer.quietActive ? qsTr("Quiet now: volumes are held at %1 %.").arg(Mixer.quietCap) : qsTr("Not quiet now."))
                      + " " + qsTr("Schedule: %1").arg(Mixer.quietSchedule)
                color: Mixer.quietActive ? Theme.violet : Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: Theme.unit
                Text { text: qsTr("Mode"); color: Theme.secondaryText }
                QCombo {
                    Layout.preferredWidth: Theme.fontSize * 12
                    accessibleName: qsTr("Quiet hours mode")
                    textRole: "text"
                    valueRole: "value"
                    model: [{ text: qsTr("Follow the schedule"), value: "schedule" }, { text: qsTr("On now"), value: "on" },
                            { text: qsTr("Off now"), value: "off" }]
                    currentIndex: indexOfValue(Mixer.quietMode)
                    onActivated: (i) => Mixer.setQuietMode(valueAt(i))
                }
            }
            RowLayout {
                spacing: Theme.unit
                QSwitch { id: scheduleOn; text: qsTr("Every day from"); checked: Mixer.quietEnabled }
                TextField {
                    id: fromField
                    text: page.hhmm(Mixer.quietStart)
                    implicitWidth: Theme.fontSize * 4.5
                    inputMask: "99:99"
                    color: Theme.text
                    Accessible.name: qsTr("Quiet hours start")
                    background: Rectangle { radius: Theme.radius; color: Theme.surfaceAlt; border.width: fromField.activeFocus ? 2 : 0; border.color: Theme.focus }
                }
                Text { text: qsTr("to"); color: Theme.secondaryText }
                TextField {
                    id: toField
                    text: page.hhmm(Mixer.quietEnd)
                    implicitWidth: Theme.fontSize * 4.5
                    inputMask: "99:99"
                    color: Theme.text
                    Accessible.name: qsTr("Quiet hours end")
                    background: Rectangle { radius: Theme.radius; color: Theme.surfaceAlt; border.width: toField.activeFocus ? 2 : 0; border.color: Theme.focus }
                }
                Text { text: qsTr("at most"); color: Theme.secondaryText }
                QSpinBox {
                    id: capBox
                    from: 0; to: 100; stepSize: 5; editable: true
                    value: Mixer.quietCap
                    accessibleName: qsTr("Quiet hours volume ceiling in percent")
                }
                QButton {
                    text: qsTr("Apply")
                    enabled: page.minuteOf(fromField.text) >= 0 && page.minuteOf(toField.text) >= 0
                    onClicked: Mixer.setQuietHours(scheduleOn.checked, page.minuteOf(fromField.text), page.minuteOf(toField.text), capBox.value)
                }
            }
        }

        Card {
            title: qsTr("Profiles")
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Text {
                visible: Mixer.profiles.length === 0
                text: qsTr("No profiles yet: save the current mix under a name.")
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Repeater {
                model: Mixer.profiles
                RowLayout {
                    id: profileRow
                    required property string modelData
                    Layout.fillWidth: true
                    spacing: Theme.unit
                    TextField {
                        id: nameField
                        Layout.fillWidth: true
                        text: profileRow.modelData
                        color: Theme.text
                        font.weight: profileRow.modelData === Mixer.activeProfile ? Font.DemiBold : Font.Normal
                        Accessible.name: qsTr("Name of profile %1").arg(profileRow.modelData)
                        onAccepted: Mixer.renameProfile(profileRow.modelData, text)
                        background: Rectangle { radius: Theme.radius; color: Theme.surfaceAlt; border.width: nameField.activeFocus ? 2 : 0; border.color: Theme.focus }
                    }
                    QButton { text: qsTr("Apply"); accent: profileRow.modelData === Mixer.activeProfile; tip: qsTr("Apply profile %1").arg(profileRow.modelData); onClicked: Mixer.applyProfile(profileRow.modelData) }
                    QButton { text: qsTr("Rename"); enabled: nameField.text.trim() !== "" && nameField.text !== profileRow.modelData; tip: qsTr("Rename profile %1").arg(profileRow.modelData); onClicked: Mixer.renameProfile(profileRow.modelData, nameField.text) }
                    QButton { text: qsTr("Delete"); tip: qsTr("Delete profile %1").arg(profileRow.modelData); onClicked: Mixer.deleteProfile(profileRow.modelData) }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.unit
                TextField {
                    id: newProfile
                    Layout.fillWidth: true
                    placeholderText: qsTr("New profile name")
                    color: Theme.text
                    placeholderTextColor: Theme.secondaryText
                    Accessible.name: qsTr("New profile name")
                    onAccepted: if (text.trim() !== "") { Mixer.saveProfile(text); text = "" }
                    background: Rectangle { radius: Theme.radius; color: Theme.surfaceAlt; border.width: newProfile.activeFocus ? 2 : 0; border.color: Theme.focus }
                }
                QButton {
                    text: qsTr("Save current mix")
                    enabled: newProfile.text.trim() !== ""
                    onClicked: { Mixer.saveProfile(newProfile.text); newProfile.text = "" }
                }
            }
        }
    }
}

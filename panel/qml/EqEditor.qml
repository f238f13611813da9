import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.Panel

// Ten band sliders (±12 dB; arrows step 0.5 dB, Page Up/Down 3 dB), the preset list and the
// response curve of an EqualizerModel.
ColumnLayout {
    id: editor
    required property var eq
    property string title: qsTr("Equaliser")
    spacing: Theme.unit

    RowLayout {
        Layout.fillWidth: true
        SectionLabel { text: editor.title; Layout.fillWidth: true }
        QCombo {
            Layout.preferredWidth: Theme.fontSize * 12
            accessibleName: qsTr("Equaliser preset")
            model: editor.eq.presets.concat(editor.eq.presets.indexOf(editor.eq.preset) < 0 ? [editor.eq.preset] : [])
            currentIndex: model.indexOf(editor.eq.preset)
            onActivated: (i) => editor.eq.applyPreset(model[i])
        }
    }
    EqCurve {
        Layout.fillWidth: true
        points: editor.eq.curve
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 0
        Repeater {
            model: 10
            delegate: ColumnLayout {
                id: band
                required property int index
                readonly property real frequency: editor.eq.frequencies[index]
                readonly property string label: frequency >= 1000 ? (frequency / 1000) + "k" : String(frequency)
                Layout.fillWidth: true
                Layout.preferredWidth: editor.width / 10
                spacing: 2
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: (bandSlider.value > 0 ? "+" : "") + bandSlider.value.toFixed(1)
                    color: Theme.secondaryText
                    font.pixelSize: Math.round(Theme.fontSize * 0.8)
                    Accessible.ignored: true
                }
                Slider {
                    id: bandSlider
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredHeight: Theme.fontSize * 7
                    orientation: Qt.Vertical
                    from: editor.eq.minimum
                    to: editor.eq.maximum
                    stepSize: 0.5
                    snapMode: Slider.SnapAlways
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Slider
                    Accessible.name: qsTr("%1 Hz band").arg(band.label)
                    Binding on value { value: editor.eq.gains[band.index]; when: !bandSlider.pressed }
                    onMoved: editor.eq.setBand(band.index, value, !pressed)
                    onPressedChanged: if (!pressed) editor.eq.setBand(band.index, value, true)
                    Keys.onPressed: (event) => {
                        let v = value
                        if (event.key === Qt.Key_PageUp) v = Math.min(to, value + 3)
                        else if (event.key === Qt.Key_PageDown) v = Math.max(from, value - 3)
                        else return
                        editor.eq.setBand(band.index, v, true)
                        event.accepted = true
                    }
                    background: Rectangle {
                        x: bandSlider.leftPadding + bandSlider.availableWidth / 2 - width / 2
                        y: bandSlider.topPadding
                        width: 4
                        height: bandSlider.availableHeight
                        radius: 2
                        color: Theme.track
                        Rectangle { width: 8; height: 1; x: -2; y: parent.height / 2; color: Theme.secondaryText }
                    }
                    handle: Rectangle {
                        x: bandSlider.leftPadding + bandSlider.availableWidth / 2 - width / 2
                        y: bandSlider.topPadding + bandSlider.visualPosition * (bandSlider.availableHeight - height)
                        implicitWidth: Theme.fontSize * 1.1
                        implicitHeight: implicitWidth
                        radius: width / 2
                        color: bandSlider.value === 0 ? "#ffffff" : Theme.violet
                        border.width: bandSlider.visualFocus ? 3 : 1
                        border.color: bandSlider.visualFocus ? Theme.focus : Theme.border
                    }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: band.label
                    color: Theme.secondaryText
                    font.pixelSize: Math.round(Theme.fontSize * 0.8)
                    Accessible.ignored: true
                }
            }
        }
    }
}

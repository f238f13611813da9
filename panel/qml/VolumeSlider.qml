import QtQuick
import QtQuick.Controls
import Quorel.Panel

// A volume slider: arrows step by 1, Page Up/Down by 10, Home/End to the ends; `mark` draws a
// tick (100 % on a 0–200 slider). `moved(value, done)`: done when let go or set by a key, so
// the panel sends one request per settled value.
Slider {
    id: control
    property string accessibleName: ""
    property real mark: -1
    property real pageStep: 10
    property real shownValue: value
    signal changed(real value, bool done)

    from: 0
    to: 200
    stepSize: 1
    snapMode: Slider.SnapAlways
    focusPolicy: Qt.StrongFocus
    implicitHeight: Theme.controlHeight
    Accessible.role: Accessible.Slider
    Accessible.name: accessibleName

    onMoved: changed(value, !pressed)
    onPressedChanged: if (!pressed) changed(value, true)
    Keys.onPressed: (event) => {
        let v = value
        if (event.key === Qt.Key_PageUp) v = Math.min(to, value + pageStep)
        else if (event.key === Qt.Key_PageDown) v = Math.max(from, value - pageStep)
        else if (event.key === Qt.Key_Home) v = from
        else if (event.key === Qt.Key_End) v = to
        else return
        value = v
        changed(v, true)
        event.accepted = true
    }
    // Arrow keys move the slider through `moved` while not pressed: done at once.

    background: Item {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth
        height: Math.max(4, Theme.fontSize * 0.3)
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.track
        }
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.violet }
                GradientStop { position: 1; color: control.value > (control.mark > 0 ? control.mark : control.to) ? Theme.pink : Theme.violet }
            }
        }
        Rectangle {
            visible: control.mark > control.from && control.mark < control.to
            x: (control.mark - control.from) / (control.to - control.from) * parent.width - width / 2
            y: -height / 2 + parent.height / 2
            width: 2
            height: parent.height * 3
            radius: 1
            color: Theme.secondaryText
            opacity: 0.6
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: Theme.fontSize * 1.3
        implicitHeight: implicitWidth
        radius: width / 2
        color: "#ffffff"
        border.width: control.visualFocus ? 3 : 1
        border.color: control.visualFocus ? Theme.focus : Theme.border
    }
}

import QtQuick
import QtQuick.Controls
import Quorel.Panel

// A quiet button: neutral surface, the accent when `accent` or checked, a focus ring for the keyboard.
Button {
    id: control
    property bool accent: false
    property string tip: ""
    implicitHeight: Theme.controlHeight
    leftPadding: Theme.unit * 1.5
    rightPadding: Theme.unit * 1.5
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tip !== "" ? tip : text
    ToolTip.visible: tip !== "" && hovered
    ToolTip.text: tip
    ToolTip.delay: 600
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.accent || control.checked ? Theme.accentText : (control.enabled ? Theme.text : Theme.secondaryText)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Theme.radius
        color: control.accent || control.checked ? (control.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent)
                                                 : (control.down ? Theme.hover : control.hovered ? Theme.hover : Theme.surfaceAlt)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.focus
    }
}

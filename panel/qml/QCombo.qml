import QtQuick
import QtQuick.Controls
import Quorel.Panel

// A drop-down in the panel's colours.
ComboBox {
    id: control
    property string accessibleName: ""
    implicitHeight: Theme.controlHeight
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.ComboBox
    Accessible.name: accessibleName !== "" ? accessibleName : displayText
    contentItem: Text {
        leftPadding: Theme.unit * 1.5
        rightPadding: control.indicator.width
        text: control.displayText
        font: control.font
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Text {
        x: control.width - width - Theme.unit
        y: (control.height - height) / 2
        text: "▾"
        color: Theme.secondaryText
        font: control.font
    }
    background: Rectangle {
        radius: Theme.radius
        color: control.hovered ? Theme.hover : Theme.surfaceAlt
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.focus
    }
    delegate: ItemDelegate {
        id: item
        width: control.width
        required property int index
        required property var modelData
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: control.textRole !== "" && item.modelData !== undefined && item.modelData[control.textRole] !== undefined
                  ? item.modelData[control.textRole] : item.modelData
            font: control.font
            color: Theme.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { color: item.highlighted ? Theme.hover : Theme.surface }
    }
    popup.background: Rectangle { color: Theme.surface; border.color: Theme.border; radius: Theme.radius / 2 }
}

import QtQuick
import QtQuick.Layouts
import Quorel.Panel

// A titled group of controls on a surface.
Rectangle {
    id: card
    property string title: ""
    default property alias content: body.data
    implicitHeight: body.implicitHeight + heading.implicitHeight + Theme.unit * 4
    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.border
    Accessible.role: Accessible.Grouping
    Accessible.name: title
    SectionLabel {
        id: heading
        text: card.title
        x: Theme.unit * 1.5
        y: Theme.unit * 1.5
        width: parent.width - Theme.unit * 3
    }
    ColumnLayout {
        id: body
        x: Theme.unit * 1.5
        y: heading.y + heading.height + Theme.unit
        width: parent.width - Theme.unit * 3
        spacing: Theme.unit
    }
}

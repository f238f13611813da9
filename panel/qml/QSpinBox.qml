// A number field with arrows whose text field, where the keyboard focus lands when it is
// editable, carries the same accessible name as the box (Qt's own leaves it nameless).
//
//   QSpinBox { from: 0; to: 100; editable: true; accessibleName: qsTr("Ceiling in percent") }
import QtQuick
import QtQuick.Controls

SpinBox {
    id: control
    property string accessibleName
    Accessible.name: accessibleName

    contentItem: TextInput {
        z: 2
        text: control.displayText
        font: control.font
        color: control.palette.text
        selectionColor: control.palette.highlight
        selectedTextColor: control.palette.highlightedText
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !control.editable
        validator: control.validator
        inputMethodHints: control.inputMethodHints
        clip: width < implicitWidth
        Accessible.role: Accessible.EditableText
        Accessible.name: control.accessibleName
    }
}

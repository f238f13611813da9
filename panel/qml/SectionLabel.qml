import QtQuick
import Quorel.Panel

// A small heading above a group of controls.
Text {
    color: Theme.secondaryText
    font.pixelSize: Math.round(Theme.fontSize * 0.85)
    font.weight: Font.DemiBold
    font.capitalization: Font.AllUppercase
    font.letterSpacing: 0.5
    elide: Text.ElideRight
    Accessible.role: Accessible.Heading
    Accessible.name: text
}

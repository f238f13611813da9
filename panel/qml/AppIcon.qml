import QtQuick
import Quorel.Panel
import Quorel.Backend

// An application's icon from the icon theme, else its initial on a soft accent disc.
Item {
    id: icon
    property string iconName: ""
    property string name: ""
    implicitWidth: Theme.iconSize
    implicitHeight: Theme.iconSize
    Accessible.ignored: true
    readonly property bool themed: iconName !== "" && ThemeIcons.has(iconName)
    Image {
        anchors.fill: parent
        visible: icon.themed
        source: icon.themed ? "image://themeicon/" + icon.iconName : ""
        sourceSize: Qt.size(width, height)
    }
    Rectangle {
        anchors.fill: parent
        visible: !icon.themed
        radius: width / 4
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(Theme.violet.r, Theme.violet.g, Theme.violet.b, 0.22) }
            GradientStop { position: 1; color: Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.16) }
        }
        Text {
            anchors.centerIn: parent
            text: icon.name.length > 0 ? icon.name.charAt(0).toUpperCase() : "♪"
            color: Theme.accent
            font.pixelSize: Math.round(parent.height * 0.5)
            font.weight: Font.DemiBold
        }
    }
}

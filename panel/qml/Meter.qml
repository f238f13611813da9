import QtQuick
import Quorel.Panel

// A live level: the linear peak (0 … 1) drawn on a decibel scale from −60 dB to 0 dB.
Item {
    id: meter
    property real level: 0
    readonly property real floorDB: -60
    readonly property real fraction: level <= 0 ? 0 : Math.max(0, Math.min(1, 1 - (20 * Math.log(level) / Math.LN10) / floorDB))
    implicitHeight: Math.max(3, Theme.fontSize * 0.25)
    Accessible.role: Accessible.ProgressBar
    Accessible.name: qsTr("Level")
    Rectangle { anchors.fill: parent; radius: height / 2; color: Theme.surfaceAlt }
    Rectangle {
        width: meter.fraction * parent.width
        height: parent.height
        radius: height / 2
        color: meter.fraction > 0.95 ? Theme.pink : Theme.violet
        opacity: 0.75
        Behavior on width { NumberAnimation { duration: 60 } }
    }
}

import QtQuick
import QtQuick.Shapes
import Quorel.Panel

// A loudspeaker, with sound waves, or crossed out when muted.
Shape {
    id: icon
    property bool muted: false
    property color color: Theme.text
    implicitWidth: Theme.fontSize * 1.2
    implicitHeight: Theme.fontSize * 1.2
    layer.enabled: true
    layer.samples: 4
    readonly property real s: Math.min(width, height)
    ShapePath {
        strokeWidth: 0
        fillColor: icon.color
        startX: 0; startY: icon.s * 0.35
        PathLine { x: icon.s * 0.25; y: icon.s * 0.35 }
        PathLine { x: icon.s * 0.55; y: icon.s * 0.1 }
        PathLine { x: icon.s * 0.55; y: icon.s * 0.9 }
        PathLine { x: icon.s * 0.25; y: icon.s * 0.65 }
        PathLine { x: 0; y: icon.s * 0.65 }
        PathLine { x: 0; y: icon.s * 0.35 }
    }
    ShapePath {
        strokeWidth: Math.max(1.5, icon.s * 0.09)
        strokeColor: icon.muted ? icon.color : "transparent"
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        startX: icon.s * 0.68; startY: icon.s * 0.32
        PathLine { x: icon.s * 0.98; y: icon.s * 0.68 }
        PathMove { x: icon.s * 0.98; y: icon.s * 0.32 }
        PathLine { x: icon.s * 0.68; y: icon.s * 0.68 }
    }
    ShapePath {
        strokeWidth: Math.max(1.5, icon.s * 0.09)
        strokeColor: icon.muted ? "transparent" : icon.color
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        startX: icon.s * 0.7; startY: icon.s * 0.3
        PathArc { x: icon.s * 0.7; y: icon.s * 0.7; radiusX: icon.s * 0.25; radiusY: icon.s * 0.25 }
        PathMove { x: icon.s * 0.8; y: icon.s * 0.12 }
        PathArc { x: icon.s * 0.8; y: icon.s * 0.88; radiusX: icon.s * 0.42; radiusY: icon.s * 0.42 }
    }
}

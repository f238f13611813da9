import QtQuick
import Quorel.Panel

// The equaliser's response curve (points {x: Hz, y: dB} from the model) on a logarithmic
// frequency axis from 20 Hz to 20 kHz, ±15 dB, with the 0 dB line.
Canvas {
    id: canvas
    property var points: []
    readonly property real rangeDB: 15
    implicitHeight: Theme.fontSize * 6
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Equaliser response curve")
    onPointsChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    Connections { target: Theme; function onDarkChanged() { canvas.requestPaint() } }

    function xOf(f) { return Math.log(f / 20) / Math.log(1000) * width }
    function yOf(db) { return height / 2 - Math.max(-rangeDB, Math.min(rangeDB, db)) / rangeDB * (height / 2 - 2) }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = Theme.surfaceAlt
        ctx.fillRect(0, 0, width, height)
        ctx.strokeStyle = Theme.border
        ctx.lineWidth = 1
        for (const f of [100, 1000, 10000]) {
            ctx.beginPath(); ctx.moveTo(xOf(f), 0); ctx.lineTo(xOf(f), height); ctx.stroke()
        }
        ctx.beginPath(); ctx.moveTo(0, yOf(0)); ctx.lineTo(width, yOf(0)); ctx.stroke()
        if (points.length < 2) return
        const grad = ctx.createLinearGradient(0, 0, width, 0)
        grad.addColorStop(0, Theme.violet)
        grad.addColorStop(1, Theme.pink)
        ctx.strokeStyle = grad
        ctx.lineWidth = 2.5
        ctx.beginPath()
        for (let i = 0; i < points.length; ++i) {
            const p = points[i]
            if (i === 0) ctx.moveTo(xOf(p.x), yOf(p.y)); else ctx.lineTo(xOf(p.x), yOf(p.y))
        }
        ctx.stroke()
    }
}

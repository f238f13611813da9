pragma Singleton
import QtQuick
import Quorel.Backend

// Quorel's restrained palette: neutral surfaces, violet and pink only as the accent. Follows the
// desktop's light or dark scheme. Sizes derive from the desktop font, so everything scales with it.
QtObject {
    readonly property bool dark: Scheme.dark

    readonly property color violet: dark ? "#a07cf9" : "#8c5cf7"
    readonly property color pink: dark ? "#f0649f" : "#ed4799"
    readonly property color accent: violet
    readonly property color accentText: "#ffffff"

    readonly property color window: dark ? "#131217" : "#f4f3f7"
    readonly property color surface: dark ? "#1d1b22" : "#ffffff"
    readonly property color surfaceAlt: dark ? "#27252d" : "#eeecf2"
    readonly property color hover: dark ? "#302d37" : "#e6e3ec"
    readonly property color border: dark ? "#38353f" : "#d9d6e0"
    readonly property color text: dark ? "#f2f2f7" : "#1c1c1e"
    readonly property color secondaryText: dark ? "#a0a0a8" : "#6b6b72"
    readonly property color track: dark ? "#3a3742" : "#dcd9e3"
    readonly property color danger: dark ? "#ff7b72" : "#c62828"
    readonly property color focus: pink

    readonly property real fontSize: Qt.application.font.pixelSize > 0 ? Qt.application.font.pixelSize
                                                                        : Qt.application.font.pointSize * 4 / 3
    readonly property real unit: Math.round(fontSize * 0.5)   // the spacing grid
    readonly property real radius: Math.round(fontSize * 0.6)
    readonly property real rowHeight: Math.round(fontSize * 3.4)
    readonly property real controlHeight: Math.round(fontSize * 2.2)
    readonly property real iconSize: Math.round(fontSize * 2)
}

import QtQml 2.15

// Sizes and timings of the desktop editor. Every size in the editor derives
// from margin, defaultTextFontSize and defaultWidth.
QtObject {
    readonly property bool isPhone: false
    readonly property bool isTablet: false
    readonly property bool isDesktop: true
    readonly property bool isUltraWide: false

    readonly property real margin: 12
    readonly property real defaultTextFontSize: 12
    readonly property real defaultWidth: 48

    // Animation lengths in milliseconds.
    readonly property int slideDuration: 300
    readonly property int fadeDuration: 100
    readonly property int colorDuration: 150
    readonly property int expandDuration: 100
}

.pragma library

// Colours worked out from the colour scheme where the editor needs one that
// works in both its Night and Day modes.

// Relative luminance (0 black .. 1 white) of a colour.
function luminance(c) {
    function channel(v) {
        return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
    }
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
}

// A raised or checked surface on the background: lighter on a dark
// background, darker on a light one (where a lighter colour would vanish).
function raised(background) {
    return luminance(background) > 0.5 ? Qt.darker(background, 1.15) : Qt.lighter(background)
}

// Text that stands for what is not typed (placeholders): the foreground
// half-way to the background.
function faded(foreground) {
    return Qt.rgba(foreground.r, foreground.g, foreground.b, 0.5)
}

// The accent on the dialogs' fixed dark surface: the scheme's highlight as
// the Night mode shows it (the Day mode inverts it for a light background).
function accentOnDark(highlight, mode) {
    return mode === 1 ? Qt.rgba(1 - highlight.r, 1 - highlight.g, 1 - highlight.b, highlight.a) : highlight
}

.pragma library

// SVG path of a rounded rectangle, clockwise from the top edge.
function roundedRect(x, y, w, h, r) {
    r = Math.max(0, Math.min(r, w / 2, h / 2))
    return "M " + (x + r) + " " + y
        + " H " + (x + w - r) + " A " + r + " " + r + " 0 0 1 " + (x + w) + " " + (y + r)
        + " V " + (y + h - r) + " A " + r + " " + r + " 0 0 1 " + (x + w - r) + " " + (y + h)
        + " H " + (x + r) + " A " + r + " " + r + " 0 0 1 " + x + " " + (y + h - r)
        + " V " + (y + r) + " A " + r + " " + r + " 0 0 1 " + (x + r) + " " + y + " Z"
}

// A rim of width `line` lying inside a rounded rectangle's edge: the outer
// outline and the inset one, filled even-odd.
function ring(w, h, r, line) {
    return roundedRect(0, 0, w, h, r) + " " + roundedRect(line, line, w - 2 * line, h - 2 * line, Math.max(0, r - line))
}

// erf by Abramowitz and Stegun 7.1.26 (error below 1.5e-7).
function erf(x) {
    const s = x < 0 ? -1 : 1
    x = Math.abs(x)
    const t = 1 / (1 + 0.3275911 * x)
    const y = 1 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * Math.exp(-x * x)
    return s * y
}

// Opacity of a disk of radius `radius` blurred with a Gaussian of `sigma`, at
// distance `r` from its centre (the edge profile, exact for radius >> sigma).
function blurredDisk(r, radius, sigma) {
    if (sigma <= 0) return r <= radius ? 1 : 0
    return 0.5 * (1 + erf((radius - r) / (sigma * Math.SQRT2)))
}

// White blended with `tint` at `fraction` (a quarter tint is 0.25).
function mixWhite(tint, fraction, alpha) {
    return Qt.rgba(1 - fraction + tint.r * fraction, 1 - fraction + tint.g * fraction, 1 - fraction + tint.b * fraction, alpha)
}

function withAlpha(c, a) {
    return Qt.rgba(c.r, c.g, c.b, c.a * a)
}

// Replaces the stops of `gradient` by [position, colour] `points`, made from
// `stopComponent` (a GradientStop of the gradient's own kind).
function setStops(gradient, stopComponent, points) {
    const made = (points || []).map(p => stopComponent.createObject(gradient, { position: p[0], color: p[1] }))
    const old = Array.from(gradient.stops)
    gradient.stops = made
    old.forEach(s => s.destroy())
}

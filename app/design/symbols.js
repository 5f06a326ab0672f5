.pragma library

// The names of our own symbols (icons/<name>.svg), one list for every Icon.
var names = [
    "antenna.radiowaves.left.and.right", "arrow.clockwise", "arrow.counterclockwise.circle",
    "arrow.left.arrow.right", "arrow.triangle.branch", "arrow.up.right.square", "chart.bar.xaxis",
    "checklist", "checkmark", "checkmark.circle", "checkmark.circle.fill", "checkmark.shield.fill", "chevron.up.chevron.down",
    "dot.radiowaves.left.and.right", "ellipsis", "exclamationmark.circle.fill",
    "exclamationmark.shield.fill", "exclamationmark.triangle.fill", "gearshape.2", "globe",
    "globe.badge.chevron.backward", "hand.raised.fill", "info.circle", "info.circle.fill", "key", "link",
    "link.circle.fill", "list.bullet.rectangle", "lock.shield", "magnifyingglass", "minus", "network",
    "network.slash", "number", "paintpalette.fill", "pause.shield.fill", "play.fill", "plus",
    "server.rack", "shield.checkered", "shield.lefthalf.filled", "shield.slash", "shield.slash.fill",
    "trash", "trash.circle.fill", "waveform.path.ecg", "wifi.exclamationmark", "xmark",
    "xmark.circle.fill"
]

function has(name) {
    return names.indexOf(name) >= 0
}

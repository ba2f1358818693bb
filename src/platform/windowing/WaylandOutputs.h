#pragma once

#include <QRect>
#include <QString>

#include <vector>

// The monitors as the Wayland compositor names them. An X11 client on Xwayland sees outputs
// without an EDID ("XWAYLAND0"), so the maker's names come from the compositor's own wl_output
// (make, model, and from version 4 name and description) and xdg-output (where each monitor is
// in the logical space, which Xwayland's screens share).
struct WaylandOutput {
    QString name;        // the connector, "DP-1", "HEADLESS-2"
    QString description; // the compositor's words for it
    QString make;
    QString model;
    QRect logical; // empty when the compositor offers no xdg-output
};

namespace WaylandOutputs {

// Reads the outputs over a connection of its own to the compositor at `display` (a socket name
// or path; empty: $WAYLAND_DISPLAY), closed before it returns. Empty when there is none.
std::vector<WaylandOutput> read(const QString& display = QString());

// What the panel calls a monitor: the maker's model where the compositor knows it, else its
// connector, else the compositor's description.
QString titleOf(const WaylandOutput& output);

// The output a screen of `geometry` shows, by its place and size in the logical space, else
// by its order among `outputs` when no logical places are known; null when none fits.
const WaylandOutput* outputAt(const std::vector<WaylandOutput>& outputs, const QRect& geometry,
                              int screenIndex);

} // namespace WaylandOutputs

"""Runs inside scripts/headless-session (any --desktop): what the X11 tests rely on the desktop to offer."""
import os
import subprocess
import sys
import time
import unittest

from Xlib import X, Xatom, display, error

DESKTOP = os.environ.get("LUMORA_SESSION_DESKTOP", "none")
DEADLINE_S = 20


def wait_until(condition, seconds=DEADLINE_S, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def bus_has(name, bus="--session"):
    out = subprocess.run(["dbus-send", bus, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", f"string:{name}"], capture_output=True, text=True)
    return "boolean true" in out.stdout


class Screen:
    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root

    def atom(self, name):
        return self.d.intern_atom(name)

    def prop(self, window, name, kind=X.AnyPropertyType):
        p = window.get_full_property(self.atom(name), kind)
        return p.value if p else None

    def wm_name(self):
        check = self.prop(self.root, "_NET_SUPPORTING_WM_CHECK")
        if not check:
            return None
        name = self.prop(self.d.create_resource_object("window", check[0]), "_NET_WM_NAME")
        return name.decode() if isinstance(name, bytes) else name

    def compositing(self):
        return self.d.get_selection_owner(self.atom("_NET_WM_CM_S0")) != X.NONE

    def clients_of_type(self, kind):
        wanted = self.atom(f"_NET_WM_WINDOW_TYPE_{kind.upper()}")
        found = []
        for wid in self.prop(self.root, "_NET_CLIENT_LIST") or []:
            w = self.d.create_resource_object("window", wid)
            try:
                if wanted in (self.prop(w, "_NET_WM_WINDOW_TYPE") or []):
                    found.append(w)
            except error.BadWindow:
                pass  # gone since the list was read
        return found

    def pixel(self, x, y):
        return tuple(self.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data[2::-1])


class DesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.screen = Screen()

    def test_window_manager_and_compositor_are_the_desktops(self):
        expected = {"none": None, "gnome": "GNOME Shell", "kde": "KWin"}[DESKTOP]
        self.assertEqual(self.screen.wm_name(), expected)
        self.assertEqual(self.screen.compositing(), DESKTOP != "none")

    def test_environment_names_the_desktop(self):
        self.assertEqual(os.environ.get("XDG_CURRENT_DESKTOP"), {"none": None, "gnome": "GNOME", "kde": "KDE"}[DESKTOP])
        self.assertEqual(os.environ.get("XDG_SESSION_TYPE"), None if DESKTOP == "none" else "x11")
        self.assertEqual("DBUS_SESSION_BUS_ADDRESS" in os.environ, DESKTOP != "none")
        self.assertTrue(os.environ["XDG_RUNTIME_DIR"].startswith(os.environ["LUMORA_SESSION_DIR"]))
        compositor = os.environ.get("LUMORA_SESSION_COMPOSITOR_PID")
        if DESKTOP == "none":
            self.assertIsNone(compositor)
        else:
            with open(f"/proc/{compositor}/comm") as f:
                self.assertEqual(f.read().strip(), {"gnome": "gnome-shell", "kde": "kwin_x11"}[DESKTOP])

    def test_sound_server_has_the_sessions_devices(self):
        info = subprocess.run(["pactl", "info"], capture_output=True, text=True, check=True).stdout
        self.assertIn("Default Sink: speakers", info)
        self.assertIn("Default Source: mic", info)

    @unittest.skipUnless(DESKTOP == "gnome", "GNOME Shell only")
    def test_gnome_shell_is_out_of_the_overview_with_its_top_bar_drawn(self):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.gnome.Shell", "/org/gnome/Shell",
                              "org.freedesktop.DBus.Properties.Get", "string:org.gnome.Shell",
                              "string:OverviewActive"], capture_output=True, text=True, check=True).stdout
        self.assertIn("boolean false", out)
        # The top bar is the shell's own drawing (no X window): darker than the wallpaper below it.
        bar, wallpaper = self.screen.pixel(960, 4), self.screen.pixel(960, 540)
        self.assertLess(sum(bar), sum(wallpaper) - 60, f"top bar {bar}, wallpaper {wallpaper}")
        self.assertTrue(bus_has("org.freedesktop.DBus", "--system"), "the private system bus does not answer")

    @unittest.skipUnless(DESKTOP == "kde", "KDE Plasma only")
    def test_plasma_shows_its_panel_and_desktop_and_started_its_daemons(self):
        geometry = self.screen.root.get_geometry()
        docks = []
        for w in self.screen.clients_of_type("dock"):
            g, at = w.get_geometry(), self.screen.root.translate_coords(w, 0, 0)
            docks.append((at.x, at.y, g.width, g.height))
        along_bottom = [d for d in docks if d[0] == 0 and d[2] == geometry.width and d[1] + d[3] == geometry.height]
        self.assertTrue(along_bottom, f"no panel along the bottom: {docks}")
        self.assertEqual(len(self.screen.clients_of_type("desktop")), 1)
        for name in ("org.kde.plasmashell", "org.kde.KWin", "org.kde.kglobalaccel", "org.kde.ActivityManager"):
            self.assertTrue(bus_has(name), name)

    @unittest.skipIf(DESKTOP == "none", "no window manager")
    def test_a_new_window_is_framed_and_focused(self):
        s = self.screen
        w = s.root.create_window(200, 200, 400, 300, 0, s.d.screen().root_depth, X.InputOutput, X.CopyFromParent,
                                 background_pixel=s.d.screen().white_pixel)
        try:
            w.set_wm_name("probe")
            w.change_property(s.atom("_NET_WM_NAME"), s.atom("UTF8_STRING"), 8, b"probe")
            w.map()
            s.d.flush()
            frame = lambda: s.prop(w, "_NET_FRAME_EXTENTS", Xatom.CARDINAL)
            self.assertTrue(wait_until(lambda: frame() is not None and frame()[2] > 0),
                            f"no title bar: _NET_FRAME_EXTENTS {frame()}")
            active = lambda: (s.prop(s.root, "_NET_ACTIVE_WINDOW") or [0])[0]
            self.assertTrue(wait_until(lambda: active() == w.id), f"active window {active():#x}, not {w.id:#x}")
        finally:
            w.destroy()
            s.d.flush()


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    unittest.main(verbosity=2)

"""A small client of the desktop portal's screen casts, and what the session tests share."""
import os
import subprocess
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST_TIMEOUT_S = 60  # a dialog answered on a loaded machine still ends well within this


def wait_until(condition, seconds, step=0.05):
    """True as soon as condition() holds; False when the deadline passes first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        GLib.MainContext.default().iteration(False)
        time.sleep(step)
    return condition()


class PortalError(Exception):
    pass


class ScreenCast:
    """One portal session: CreateSession, SelectSources (one monitor), Start, OpenPipeWireRemote."""

    counter = 0

    def __init__(self, bus=None):
        self.bus = bus or dbus.SessionBus()
        self.portal = self.bus.get_object(PORTAL, PORTAL_PATH)
        self.sc = dbus.Interface(self.portal, SCREENCAST)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.session = None
        self.closed = False
        self.streams = []
        self.restore_token = None

    def _request(self, method, *args, options):
        ScreenCast.counter += 1
        token = f"lumora{os.getpid()}_{ScreenCast.counter}"
        options["handle_token"] = token
        path = f"{PORTAL_PATH}/request/{self.sender}/{token}"
        result = {}
        loop = GLib.MainLoop()

        def on_response(code, results):
            result["code"], result["results"] = int(code), results
            loop.quit()

        match = self.bus.add_signal_receiver(on_response, "Response", "org.freedesktop.portal.Request", PORTAL,
                                             path)
        getattr(self.sc, method)(*args, dbus.Dictionary(options, signature="sv"))
        timer = GLib.timeout_add(REQUEST_TIMEOUT_S * 1000, loop.quit)
        loop.run()
        GLib.source_remove(timer)
        match.remove()
        if "code" not in result:
            raise PortalError(f"{method}: no answer within {REQUEST_TIMEOUT_S} s")
        if result["code"] != 0:
            raise PortalError(f"{method}: response {result['code']}")
        return result["results"]

    def start(self, restore_token=None, cursor_mode=2):
        res = self._request("CreateSession", options={"session_handle_token": f"s{os.getpid()}_{ScreenCast.counter}"})
        self.session = dbus.ObjectPath(res["session_handle"])
        self.bus.add_signal_receiver(self._on_closed, "Closed", "org.freedesktop.portal.Session", PORTAL,
                                     str(self.session))
        options = {"types": dbus.UInt32(1), "multiple": False, "cursor_mode": dbus.UInt32(cursor_mode),
                   "persist_mode": dbus.UInt32(2)}
        if restore_token:
            options["restore_token"] = restore_token
        self._request("SelectSources", self.session, options=options)
        res = self._request("Start", self.session, "", options={})
        self.streams = [(int(node), {str(k): v for k, v in props.items()}) for node, props in res.get("streams", [])]
        self.restore_token = str(res["restore_token"]) if "restore_token" in res else None
        return self

    def _on_closed(self, *_):
        self.closed = True

    def open_pipewire(self):
        return self.sc.OpenPipeWireRemote(self.session, dbus.Dictionary({}, signature="sv")).take()

    def close(self):
        if self.session and not self.closed:
            try:
                dbus.Interface(self.bus.get_object(PORTAL, self.session), "org.freedesktop.portal.Session").Close()
            except dbus.DBusException:
                pass
        self.closed = True


def grab_frames(fd, node, count, width=64, height=36, timeout=60):
    """count pictures of the cast, scaled to width x height RGB, as a list of bytes."""
    out = f"{os.environ.get('LUMORA_SESSION_DIR', '/tmp')}/frames-{os.getpid()}-{node}.rgb"
    cmd = ["gst-launch-1.0", "-q", "pipewiresrc", f"fd={fd}", f"path={node}", "always-copy=true",
           f"num-buffers={count}", "!", "videoconvert", "!", "videoscale", "!",
           f"video/x-raw,format=RGB,width={width},height={height}", "!", "filesink", f"location={out}"]
    try:
        subprocess.run(cmd, pass_fds=[fd], timeout=timeout, check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            data = f.read()
    finally:
        if os.path.exists(out):
            os.remove(out)
    size = width * height * 3
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def dialogs_seen():
    """How many screen-share dialogs the session's agent has seen so far (it logs each one
    before it answers, so before the portal replies)."""
    log = os.path.join(os.environ["LUMORA_SESSION_DIR"], "logs", "agent.log")
    with open(log) as f:
        return f.read().count("dialog seen after")

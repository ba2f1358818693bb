#!/usr/bin/python3
"""A stand-in for the desktop portal's ScreenCast interface on the session bus, for tests.

It answers CreateSession, SelectSources and Start through Request objects and Response signals
the way xdg-desktop-portal does, hands out a real connection to the PipeWire daemon of the
session as the remote, and keeps restore tokens: a Start whose SelectSources carried a token
it issued (and not yet used) needs no "dialog" and shares the monitor the token was granted for;
any other Start counts a dialog, shares the monitor set with SetStream and answers as
the test told it. Tests steer it and read what it saw through the interface
org.lumora.test.FakePortal on the portal's own object.
"""
import os
import socket
import sys
import uuid

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "org.lumora.test.FakePortal"
NEVER = 99  # a dialog nobody answers


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.closed = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.closed = True
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.options = {}

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.portal.sessions.pop(self.path, None)
        self.portal.closed_by_client += 1
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT)
        self.bus = bus
        self.sessions = {}
        self.tokens = {}  # token -> the monitor (node, x, y, w, h) it was granted for
        self.dialog_response = 0
        self.dialogs = 0
        self.cursor_modes = 7
        self.node = 0
        self.stream = (0, 0, 1920, 1080)
        self.reports_place = True
        self.last_select = {}
        self.closed_by_client = 0
        self.select_response = 0

    def _request(self, sender, options):
        token = str(options.get("handle_token", uuid.uuid4().hex))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        return Request(self.bus, path), path

    def _answer(self, request, code, results):
        def send():
            if not request.closed:
                request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
                request.remove_from_connection()
            return False
        GLib.idle_add(send)

    # org.freedesktop.DBus.Properties
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SCREENCAST:
            raise dbus.exceptions.DBusException("no such interface",
                                                name="org.freedesktop.DBus.Error.UnknownInterface")
        return {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(7),
                "AvailableCursorModes": dbus.UInt32(self.cursor_modes)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(SCREENCAST, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        request, path = self._request(sender, options)
        session_path = "/org/freedesktop/portal/desktop/session/%s/%s" % (
            sender[1:].replace(".", "_"), options.get("session_handle_token", uuid.uuid4().hex))
        self.sessions[session_path] = Session(self.bus, session_path, self)
        self._answer(request, 0, {"session_handle": dbus.String(session_path)})
        return dbus.ObjectPath(path)

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        request, path = self._request(sender, options)
        self.last_select = dict(options)
        if str(session) in self.sessions:
            self.sessions[str(session)].options = dict(options)
        self._answer(request, self.select_response, {})
        return dbus.ObjectPath(path)

    @dbus.service.method(SCREENCAST, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        request, path = self._request(sender, options)
        chosen = self.sessions.get(str(session))
        token = str(chosen.options.get("restore_token", "")) if chosen else ""
        if token and token in self.tokens:
            node, x, y, w, h = self.tokens.pop(token)  # good for one start, on its own monitor
            code = 0
        else:
            self.dialogs += 1
            code = self.dialog_response
            node = self.node
            x, y, w, h = self.stream  # what the "user" picks in the dialog
        if code == NEVER:
            return dbus.ObjectPath(path)
        results = {}
        if code == 0:
            props = dbus.Dictionary({"size": dbus.Struct((dbus.Int32(w), dbus.Int32(h)), signature="ii"),
                                     "source_type": dbus.UInt32(1)}, signature="sv")
            if self.reports_place:
                props["position"] = dbus.Struct((dbus.Int32(x), dbus.Int32(y)), signature="ii")
            results["streams"] = dbus.Array([dbus.Struct((dbus.UInt32(node), props), signature="ua{sv}")],
                                            signature="(ua{sv})")
            if chosen and int(chosen.options.get("persist_mode", 0)) == 2:
                fresh = uuid.uuid4().hex
                self.tokens[fresh] = (node, x, y, w, h)
                results["restore_token"] = dbus.String(fresh)
                results["persist_mode"] = dbus.UInt32(2)
        self._answer(request, code, results)
        return dbus.ObjectPath(path)

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        if str(session) not in self.sessions:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.DBus.Error.AccessDenied")
        runtime = os.environ.get("PIPEWIRE_RUNTIME_DIR") or os.environ["XDG_RUNTIME_DIR"]
        remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        remote.connect(os.path.join(runtime, "pipewire-0"))
        fd = dbus.types.UnixFd(remote.fileno())
        remote.close()
        return fd

    # Control, for the tests
    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetDialogResponse(self, code):
        self.dialog_response = int(code)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetSelectResponse(self, code):
        self.select_response = int(code)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetCursorModes(self, modes):
        self.cursor_modes = int(modes)

    @dbus.service.method(CONTROL, in_signature="uiiii", out_signature="")
    def SetStream(self, node, x, y, w, h):
        self.node = int(node)
        self.stream = (int(x), int(y), int(w), int(h))

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def SetReportsPlace(self, reports):
        self.reports_place = bool(reports)  # KDE's backend gives the size alone

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def DialogCount(self):
        return dbus.UInt32(self.dialogs)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def OpenSessions(self):
        return dbus.UInt32(len(self.sessions))

    @dbus.service.method(CONTROL, in_signature="", out_signature="a{sv}")
    def LastSelectOptions(self):
        return dbus.Dictionary(self.last_select, signature="sv")

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseAllSessions(self):
        for session in list(self.sessions.values()):
            session.Closed(dbus.Dictionary({}, signature="sv"))
            session.remove_from_connection()
        self.sessions.clear()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("fake portal ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())

"""Starts scripts/wayland-session itself: exit codes, signals, parallel sessions, nothing left behind."""
import os
import pwd
import select
import signal
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portal import wait_until  # noqa: E402
from session_processes import alive, end_session, session_processes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("LUMORA_SOURCE_DIR", os.path.join(HERE, "..", ".."))
# LUMORA_TEST_COMPOSITOR=sway checks the sway session the same way.
COMPOSITOR = os.environ.get("LUMORA_TEST_COMPOSITOR", "gnome")
SESSION = [os.path.join(SOURCE_DIR, "scripts", "wayland-session"), "--compositor", COMPOSITOR]
START_DEADLINE_S = 90  # a session on a loaded two-core machine comes up well within this
STOP_DEADLINE_S = 20

# Inside the session: one screen cast granted (through the dialog on GNOME, so the portal's
# services and the dialog answerer have run), then it reports what it sees and who it runs as,
# and waits to be told to end.
HOLD = f"""
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, {HERE!r})
import portal
cast = portal.ScreenCast().start()
print("session", os.environ["LUMORA_SESSION_DIR"], os.environ["DISPLAY"], os.environ["WAYLAND_DISPLAY"],
      os.environ["DBUS_SESSION_BUS_ADDRESS"], len(cast.streams), os.getuid(), flush=True)
sys.stdin.readline()
"""


class HeldSession:
    """A wayland-session running HOLD, with what it reported once it was up."""

    def __init__(self):
        self.proc = subprocess.Popen(SESSION + ["/usr/bin/python3", "-c", HOLD], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.line = ""

    def wait_up(self):
        deadline = time.monotonic() + START_DEADLINE_S
        while time.monotonic() < deadline and self.proc.poll() is None:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if ready:
                self.line = self.proc.stdout.readline()
                break
        fields = self.line.split()
        if len(fields) != 7 or fields[0] != "session":
            raise AssertionError(f"the session did not come up: {self.line!r}")
        self.dir, self.display, self.wayland, self.bus, streams, uid = fields[1:]
        self.uid = int(uid)
        self.processes = session_processes(self.dir)
        return int(streams)

    def end(self, sig=None):
        """The session's exit code once the command was told to finish, or sig sent to the script."""
        return end_session(self.proc, STOP_DEADLINE_S, sig)


class LifecycleTest(unittest.TestCase):
    def assert_nothing_left(self, session):
        self.assertTrue(session.processes, "no session process was found to watch")
        self.assertTrue(wait_until(lambda: not any(alive(p) for p in session.processes), STOP_DEADLINE_S),
                        f"left running: {[p for p in session.processes if alive(p)]}")
        self.assertFalse(os.path.exists(session.dir))

    def test_exit_code_is_the_commands(self):
        for code in (0, 1, 7):
            with self.subTest(code=code):
                self.assertEqual(subprocess.run(SESSION + ["sh", "-c", f"exit {code}"]).returncode, code)

    def test_refuses_to_start_without_a_command(self):
        result = subprocess.run(SESSION, capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage", result.stderr)

    def test_a_finished_command_leaves_no_process_behind(self):
        session = HeldSession()
        self.assertEqual(session.wait_up(), 1)
        # The compositor, its Xwayland, the sound daemons, the bus and what it started on demand.
        self.assertGreaterEqual(len(session.processes), 9)
        if COMPOSITOR == "sway" and os.getuid() == 0:
            self.assertEqual(session.uid, pwd.getpwnam("lumora-test").pw_uid, "sway's session runs unprivileged")
        self.assertEqual(session.end(), 0)
        self.assert_nothing_left(session)

    def test_signals_stop_the_session_at_once(self):
        for sig, code in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sig.name):
                session = HeldSession()
                session.wait_up()
                self.assertEqual(session.end(sig), code)
                self.assert_nothing_left(session)

    def test_parallel_sessions_are_apart(self):
        sessions = [HeldSession() for _ in range(3)]
        try:
            for session in sessions:
                self.assertEqual(session.wait_up(), 1)
            for attribute in ("dir", "display", "bus"):
                self.assertEqual(len({getattr(s, attribute) for s in sessions}), 3, attribute)
        finally:
            codes = [session.end() for session in sessions]
        self.assertEqual(codes, [0, 0, 0])
        for session in sessions:
            self.assert_nothing_left(session)


if __name__ == "__main__":
    unittest.main(verbosity=2)

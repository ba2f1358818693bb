"""Starts scripts/headless-session itself, with each desktop: exit codes, signals, nothing left behind."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session_processes import alive, end_session, session_processes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("LUMORA_SOURCE_DIR", os.path.join(HERE, "..", ".."))
SESSION = os.path.join(SOURCE_DIR, "scripts", "headless-session")
START_DEADLINE_S = 90  # a desktop on a loaded two-core machine comes up well within this
STOP_DEADLINE_S = 20
DESKTOP_PROGRAMS = {"none": [], "gnome": ["gnome-shell"], "kde": ["kwin_x11", "plasmashell"]}

# Inside the session: reports what it sees, then waits to be told to end.
HOLD = """
import os, sys
print("session", os.environ["LUMORA_SESSION_DIR"], os.environ["DISPLAY"],
      os.environ.get("DBUS_SESSION_BUS_ADDRESS", "-"), flush=True)
sys.stdin.readline()
"""


def wait_until(condition, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def require(desktop):
    missing = [p for p in DESKTOP_PROGRAMS[desktop] if not shutil.which(p)]
    if missing:
        raise unittest.SkipTest(f"the {desktop} desktop is not installed (no {', '.join(missing)})")


class HeldSession:
    """A headless-session running HOLD, with what it reported once it was up."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen([SESSION, "--desktop", desktop, "/usr/bin/python3", "-c", HOLD],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     start_new_session=True)

    def wait_up(self):
        line = ""
        deadline = time.monotonic() + START_DEADLINE_S
        while time.monotonic() < deadline and self.proc.poll() is None:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if ready:
                line = self.proc.stdout.readline()
                break
        fields = line.split()
        if len(fields) != 4 or fields[0] != "session":
            raise AssertionError(f"the session did not come up: {line!r}")
        self.dir, self.display, self.bus = fields[1:]
        self.processes = session_processes(self.dir)
        return self

    def end(self, sig=None):
        """The session's exit code once the command was told to finish, or sig sent to the script."""
        return end_session(self.proc, STOP_DEADLINE_S, sig)


class LifecycleTest(unittest.TestCase):
    def assert_nothing_left(self, session):
        self.assertTrue(wait_until(lambda: not any(alive(p) for p in session.processes), STOP_DEADLINE_S),
                        f"left running: {[p for p in session.processes if alive(p)]}")
        self.assertFalse(os.path.exists(session.dir))

    def test_usage_errors(self):
        for args in ([], ["--desktop", "xfce", "true"], ["--desktop"]):
            with self.subTest(args=args):
                result = subprocess.run([SESSION] + args, capture_output=True, text=True)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage", result.stderr)

    def test_exit_code_is_the_commands(self):
        for code in (0, 1, 7):
            with self.subTest(code=code):
                self.assertEqual(subprocess.run([SESSION, "sh", "-c", f"exit {code}"]).returncode, code)

    def test_a_desktop_that_is_not_installed_is_skipped_with_its_name(self):
        # Every program of the system but the desktop's own.
        with tempfile.TemporaryDirectory() as bin_dir:
            for name in os.listdir("/usr/bin"):
                if name not in ("gnome-shell", "kwin_x11"):
                    os.symlink(os.path.join("/usr/bin", name), os.path.join(bin_dir, name))
            env = dict(os.environ, PATH=bin_dir)
            for desktop, program in (("gnome", "gnome-shell"), ("kde", "kwin_x11")):
                with self.subTest(desktop=desktop):
                    result = subprocess.run([SESSION, "--desktop", desktop, "true"], capture_output=True, text=True,
                                            env=env)
                    self.assertEqual(result.returncode, 77, result.stderr)
                    self.assertIn(f"the {desktop} desktop is not installed", result.stderr)
                    self.assertIn(program, result.stderr)

    def test_a_finished_command_leaves_no_process_behind(self):
        # The smallest count of processes each brings: the sound server and the command; on a
        # desktop also its bus and shell (KDE: and the daemons the bus started on demand).
        for desktop, at_least in (("none", 2), ("gnome", 5), ("kde", 7)):
            with self.subTest(desktop=desktop):
                require(desktop)
                session = HeldSession(desktop).wait_up()
                self.assertGreaterEqual(len(session.processes), at_least, session.processes)
                self.assertEqual(session.bus == "-", desktop == "none")
                self.assertEqual(session.end(), 0)
                self.assert_nothing_left(session)

    def test_signals_stop_a_desktop_at_once(self):
        require("kde")
        for sig, code in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sig.name):
                session = HeldSession("kde").wait_up()
                self.assertEqual(session.end(sig), code)
                self.assert_nothing_left(session)

    def test_parallel_desktops_are_apart(self):
        require("gnome")
        require("kde")
        sessions = [HeldSession(d) for d in ("gnome", "kde", "gnome")]
        try:
            for session in sessions:
                session.wait_up()
            for attribute in ("dir", "display", "bus"):
                self.assertEqual(len({getattr(s, attribute) for s in sessions}), 3, attribute)
        finally:
            codes = [session.end() for session in sessions]
        self.assertEqual(codes, [0, 0, 0])
        for session in sessions:
            self.assert_nothing_left(session)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    unittest.main(verbosity=2)

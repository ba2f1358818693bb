#!/usr/bin/python3
"""Opens a screen cast of one monitor through the desktop portal and runs a command with the
cast's PipeWire fd and node put into its arguments ({fd} and {node}); the fd is inherited.
Exits with the command's code.
   peer.py command [args...]"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "session"))
import portal  # noqa: E402


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cast = portal.ScreenCast().start()
    if not cast.streams:
        print("peer.py: the portal handed out no stream", file=sys.stderr)
        return 1
    fd = cast.open_pipewire()
    node = cast.streams[0][0]
    cmd = [a.replace("{fd}", str(fd)).replace("{node}", str(node)) for a in sys.argv[1:]]
    try:
        return subprocess.run(cmd, pass_fds=[fd]).returncode
    finally:
        os.close(fd)
        cast.close()


if __name__ == "__main__":
    sys.exit(main())

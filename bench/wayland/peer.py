#!/usr/bin/python3
"""Opens a screen cast of one monitor through the desktop portal and runs a command with the
cast's PipeWire fd and node put into its arguments ({fd} and {node}); the fd is inherited.
Exits with the command's code. With --token-file the cast is restored from the token kept in
that file, when there is one, and the portal's new token is kept there, so only the first cast
shows the sharing dialog.
   peer.py [--token-file FILE] command [args...]"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "session"))
import portal  # noqa: E402


def main():
    if len(sys.argv) < 2 or sys.argv[1] == "--token-file" and len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    args = sys.argv[1:]
    token_file = None
    if len(args) >= 2 and args[0] == "--token-file":
        token_file, args = args[1], args[2:]
    token = None
    if token_file and os.path.exists(token_file):
        with open(token_file) as f:
            token = f.read().strip() or None
    cast = portal.ScreenCast().start(restore_token=token)
    if token_file and cast.restore_token:
        with open(token_file, "w") as f:
            f.write(cast.restore_token)
    if not cast.streams:
        print("peer.py: the portal handed out no stream", file=sys.stderr)
        return 1
    fd = cast.open_pipewire()
    node = cast.streams[0][0]
    cmd = [a.replace("{fd}", str(fd)).replace("{node}", str(node)) for a in args]
    try:
        return subprocess.run(cmd, pass_fds=[fd]).returncode
    finally:
        os.close(fd)
        cast.close()


if __name__ == "__main__":
    sys.exit(main())

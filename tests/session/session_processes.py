"""What the session tests look for in /proc: a session's processes and whether one still runs."""
import os
import time


def session_processes(session_dir):
    """Every process that runs with the session's environment, found through /proc."""
    marker = f"LUMORA_SESSION_DIR={session_dir}".encode() + b"\0"
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read():
                    found.add(int(pid))
        except OSError:
            pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_session(proc, deadline, sig=None):
    """The session script's exit code once its command was told to finish (a line on its stdin),
    or once sig was sent to the script."""
    if sig:
        proc.send_signal(sig)
    else:
        try:
            proc.stdin.write("\n")
            proc.stdin.flush()
        except BrokenPipeError:
            pass
    code = proc.wait(deadline)
    proc.stdin.close()
    proc.stdout.close()
    return code

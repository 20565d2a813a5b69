"""The wine side of the Windows build's tests: one prefix made once inside
the build tree, one wine server for the run.

    python3 wine.py start PREFIX   makes the prefix if it is new, starts a
                                   persistent wine server (unless one runs),
                                   notes its pid
    python3 wine.py stop PREFIX    stops that server by its pid; the wine
                                   processes still attached to it end too
    restart_desktop(prefix)        the next program brings up the desktop
                                   on its own display (display.py)

env(prefix) is the environment every wine process of the tests gets:
nothing on standard output but the program's own bytes (WINEDEBUG=-all)
and no crash dialog or debugger dump (winedbg disabled). The harness adds it
when the executable runs under wine.
"""
import contextlib
import os
import signal
import subprocess
import sys
import time

# mscoree and mshtml off: a new prefix would offer to download Mono and
# Gecko. winedbg off: a crash ends the process instead of starting it.
OVERRIDES = "mscoree,mshtml=;winedbg.exe=d"


def env(prefix, base=None):
    e = dict(os.environ if base is None else base)
    e.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES=OVERRIDES,
             WINEARCH="win32")
    return e


# The screen that a new prefix is made on.
SCREEN = "1280x1024x24"


@contextlib.contextmanager
def xvfb(screen):
    """An X server on a free display for the block's time; its name."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 32)
            if not chunk:
                raise RuntimeError("Xvfb ended before it was ready")
            number += chunk
        yield f":{int(number)}"
    finally:
        os.close(read_end)
        server.terminate()
        server.wait()


def pid_file(prefix):
    return os.path.join(prefix, "server.pid")


def running(prefix):
    """The pid of the prefix's server that start() left running, or None."""
    try:
        with open(pid_file(prefix)) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return None
    return pid if alive(pid) else None


def start(prefix):
    """Starts the server unless it runs already; whether it was started."""
    os.makedirs(prefix, exist_ok=True)
    if running(prefix):
        return False
    stop(prefix)  # whatever a run that was killed left behind
    server = subprocess.Popen(["wineserver", "--foreground", "--persistent"], env=env(prefix),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    with open(pid_file(prefix), "w") as f:
        f.write(str(server.pid))
    # A new prefix: wineboot fills it (seconds, once per build tree), on an
    # X server of the largest size a window test uses: wine keeps the screen
    # size it first saw as the display's mode, and Allegro will not open a
    # window larger than that.
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        with xvfb(SCREEN) as display:
            subprocess.run(["wineboot", "--init"], env=dict(env(prefix), DISPLAY=display),
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The first start of a program loads and maps wine's DLLs once.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env(prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return True


def processes(prefix):
    """The process ids of every wine process of this prefix (services such
    as winedevice.exe among them): they carry it in their environment."""
    want = ("WINEPREFIX=" + prefix).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def describe(prefix):
    """One line for each process of the prefix: pid, state, DISPLAY and
    command line, for the message of a test that waited in vain."""
    lines = []
    for pid in processes(prefix):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().split(") ")[-1][0]
            with open(f"/proc/{pid}/environ", "rb") as f:
                found = [v for v in f.read().split(b"\0") if v.startswith(b"DISPLAY=")]
            shown = found[0].decode() if found else "no DISPLAY"
            threads = len(os.listdir(f"/proc/{pid}/task"))
        except OSError:
            continue
        lines.append(f"{pid} {state} {threads} threads {shown}: {cmd}")
    return "\n".join(lines)


def restart_desktop(prefix):
    """Ends the prefix's explorer.exe, wine's desktop process, so that the
    next program starts one on its own DISPLAY: the desktop belongs to the
    display its explorer was started on, and every window test has an X
    server of its own. Window tests under wine therefore run one at a time."""
    for pid in processes(prefix):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"explorer.exe" not in f.read().lower():
                    continue
            os.kill(pid, signal.SIGKILL)
        except (OSError, ProcessLookupError):
            continue
        for _ in range(100):
            if not alive(pid):
                break
            time.sleep(0.02)
    # An explorer started with no display (a console test's) leaves wine's
    # stand-in display, 1024 by 768, as the adapter's modes; one started on
    # an X server takes the server's size only when there are none.
    subprocess.run(["wine", "reg", "delete", r"HKCC\System\CurrentControlSet\Control\Video", "/f"],
                   env=env(prefix), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def stop(prefix):
    """Stops the server by its pid, then any process of the prefix that is
    left (wine's services do not always end with their server)."""
    try:
        with open(pid_file(prefix)) as f:
            server = int(f.read())
        os.remove(pid_file(prefix))
    except (OSError, ValueError):
        server = None
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = ([server] if server and alive(server) else []) + processes(prefix)
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        for _ in range(100):
            if not any(alive(pid) for pid in pids):
                return
            time.sleep(0.05)


if __name__ == "__main__":
    {"start": start, "stop": stop}[sys.argv[1]](os.path.abspath(sys.argv[2]))

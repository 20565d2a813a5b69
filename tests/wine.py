"""The wine side of the Windows build's tests: one prefix made once inside
the build tree, one wine server for the run.

    python3 wine.py start PREFIX   makes the prefix if it is new, starts a
                                   persistent wine server, notes its pid
    python3 wine.py stop PREFIX    stops that server by its pid; the wine
                                   processes still attached to it end too

env(prefix) is the environment every wine process of the tests gets:
nothing on standard output but the program's own bytes (WINEDEBUG=-all)
and no crash dialog or debugger dump (winedbg disabled). The harness adds it
when the executable runs under wine.
"""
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


def pid_file(prefix):
    return os.path.join(prefix, "server.pid")


def start(prefix):
    os.makedirs(prefix, exist_ok=True)
    stop(prefix)
    server = subprocess.Popen(["wineserver", "--foreground", "--persistent"], env=env(prefix),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    with open(pid_file(prefix), "w") as f:
        f.write(str(server.pid))
    # A new prefix: wineboot fills it (seconds, once per build tree).
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run(["wineboot", "--init"], env=env(prefix), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The first start of a program loads and maps wine's DLLs once.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env(prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(prefix):
    try:
        with open(pid_file(prefix)) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            os.kill(pid, 0)
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.remove(pid_file(prefix))


if __name__ == "__main__":
    {"start": start, "stop": stop}[sys.argv[1]](os.path.abspath(sys.argv[2]))

"""A program in a terminal of its own, as a person at a keyboard runs it: a
tmux session on a socket of the test's own, keys typed in, the screen read
back as rows of text.

    t = Terminal(self, COMMAND, cwd=folder, env=environment())
    t.wait(lambda rows: ">" in rows[0], "a prompt")
    t.type("3 4 + .")
    t.key("Enter")
    rows = t.rows()

The pane stays after the program ends (remain-on-exit), so its last
screen can be read; ended() gives the exit status. The tmux server is ended
through its own socket when the test ends.
"""
import os
import shutil
import subprocess
import tempfile
import time

COMMAND_TIMEOUT = 10


class Terminal:
    def __init__(self, case, cmd, cwd, env, width=100, height=30):
        self.case = case
        self.folder = tempfile.mkdtemp(prefix="qv-tty-")
        conf = os.path.join(self.folder, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g remain-on-exit on\n")
        self.tmux = ["tmux", "-S", os.path.join(self.folder, "socket"), "-f", conf]
        case.addCleanup(self.stop)
        # A shell notes the exit status in a file: tmux's own may be missing
        # when the pane's terminal closes before tmux has the status. The
        # server takes the environment of the client that starts it.
        self.status = os.path.join(self.folder, "status")
        self._tmux("new-session", "-d", "-x", width, "-y", height, "-c", cwd, "--",
                   "sh", "-c", '"$@"; echo $? > "$0.new" && mv "$0.new" "$0"', self.status, *cmd,
                   env=env)

    def _tmux(self, *args, env=None):
        p = subprocess.run(self.tmux + [str(a) for a in args], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=COMMAND_TIMEOUT)
        if p.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(map(str, args))}: {p.stderr.strip()}")
        return p.stdout

    def rows(self):
        """The screen, one string a row, trailing blanks left out."""
        return [row.rstrip() for row in self._tmux("capture-pane", "-p").split("\n")]

    def type(self, text):
        """Types the characters of text."""
        self._tmux("send-keys", "-l", text)

    def key(self, *names):
        """Presses keys by tmux's names: Enter, BSpace, C-c."""
        self._tmux("send-keys", *names)

    def wait(self, condition, what, timeout=60):
        """Waits until condition(rows) holds; the rows then."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if condition(rows):
                return rows
            if time.monotonic() > deadline:
                self.case.fail(f"no {what} within {timeout} s; the screen:\n" + "\n".join(rows))
            time.sleep(0.05)

    def ended(self, timeout=60):
        """Waits for the program to end; its exit status (128 + n for one
        that signal n ended, as the shell gives it)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self.status) as f:  # written whole: moved into place
                    return int(f.read())
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline:
                self.case.fail(f"the program still runs after {timeout} s; the screen:\n" +
                               "\n".join(self.rows()))
            time.sleep(0.05)

    def stop(self):
        subprocess.run(self.tmux + ["kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT)
        shutil.rmtree(self.folder, ignore_errors=True)

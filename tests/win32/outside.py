"""What the tests see of the real Quillmere.exe under Wine on an X server: its windows, by their
caption and size, the boxes through the window reader, the pane through the clipboard."""
import subprocess
import time
from pathlib import Path

from quillmere_e2e import x11
from quillmere_e2e.wait import Failure, wait_until

CAPTION = "Quillmere"
MAIN_SIZE = (353, 418)  # the main window's client area; without a window manager X sees that


def windows():
    """X ids of the visible windows captioned Quillmere: the main window and the boxes share it."""
    return x11.windows_named(CAPTION)


def count():
    return len(windows())


def focus(xid):
    # Wine takes a moment to settle the focus it is given.
    time.sleep(0.3)
    x11.focus(xid)
    time.sleep(0.2)


class Viewer:
    """The program under test, one start at a time, and what a user sees of it."""

    def __init__(self, options, work, reader):
        self.options = options
        self.work = work
        self.reader = reader
        self.exe = Path(options.folder) / "Quillmere.exe"
        self.process = None

    def start(self, *args, exe=None, cwd=None):
        self.process = subprocess.Popen([self.options.wine, str(exe or self.exe), *args],
                                        cwd=cwd or self.work, stdin=subprocess.DEVNULL)

    def wait(self, timeout=None):
        process, self.process = self.process, None
        return process.wait(timeout=timeout)

    def kill(self):
        if self.process is not None:
            self.process.kill()
            self.wait()

    def main_window(self):
        """The main window: the one as large as the client area."""
        def found():
            for xid in windows():
                try:
                    if x11.window_size(xid) == MAIN_SIZE:
                        return xid
                except (Failure, subprocess.CalledProcessError):
                    pass  # gone while asked
            return None
        return wait_until(found, 30, "the main window")

    def box_text(self):
        """The box's text as the reader reads it, without its caption, hidden details included."""
        code, lines = self.reader.query("box", CAPTION, "details")
        assert code == 0, "no box"
        return "\n".join(lines[1:]).rstrip("\n")

    def close_box(self, main=None):
        """Return in the box that is not the main window; it must go."""
        box = wait_until(lambda: next((xid for xid in windows() if xid != main), None), 5,
                         "a box to close")
        focus(box)
        x11.keys("Return")
        wait_until(lambda: not x11.is_viewable(box), 10, "the box gone")

    def copy_pane(self, main):
        """Whatever the pane gives on Ctrl+A Ctrl+C: a click puts the focus in the pane wherever
        it was."""
        focus(main)
        x11.click(main, 100, 100)
        x11.clear_clipboard()
        x11.keys("ctrl+a", "ctrl+c")
        time.sleep(0.3)
        return x11.clipboard().replace("\r", "").rstrip("\n")

    def pane(self, main):
        """The pane's text, once it has some (the machine may be slow)."""
        text = ""
        for _ in range(20):
            text = self.copy_pane(main)
            if text:
                break
            time.sleep(0.5)
        return text

    def open_dialog(self):
        return wait_until(lambda: next(iter(x11.windows_named("Open")), None), 10,
                          "the open-file dialog")

    def finish(self, main):
        """Alt+F4 on the main window; the exit code must be 0."""
        focus(main)
        x11.keys("alt+F4")
        code = self.wait()
        assert code == 0, f"exit code {code}"

    def drop(self, main, x, y, kind, data):
        """The X client's exit code for a drop on the window at (x, y)."""
        return subprocess.run([self.options.xdnd_drop, str(main), str(x), str(y), kind, data],
                              stdout=subprocess.DEVNULL).returncode


def uris(*paths):
    """A text/uri-list, as the shell's substitution of lines of file URIs ends it."""
    return "".join(f"file://{path}\r\n" for path in paths).rstrip("\n")


def report_of(text, path):
    """The pane's text is the report of the sample, opened as path."""
    lines = text.split("\n")
    assert lines[0] == f"Opened: {path}", f"first line: {lines[0]}"
    assert len(lines) == 23, f"{len(lines)} lines: {text}"
    assert "nkeys        2500" in lines, f"nkeys: {text}"

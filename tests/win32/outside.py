"""What the tests see of the real Quillmere.exe under Wine on an X server: its windows, by their
caption and size, the boxes through the window reader, the pane through the clipboard."""
import subprocess
from pathlib import Path

from quillmere_e2e import x11
from quillmere_e2e.wait import Failure, wait_until

CAPTION = "Quillmere"
MAIN_SIZE = (353, 418)  # the main window's client area; without a window manager X sees that
REPORT_LINES = 23  # of the sample's report


def windows():
    """X ids of the visible windows captioned Quillmere: the main window and the boxes share it."""
    return x11.windows_named(CAPTION)


def count():
    return len(windows())


def focus(xid):
    x11.focus(xid)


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
        it was. An empty pane copies nothing: empty once no copy has come within a second."""
        focus(main)
        x11.click(main, 100, 100)
        x11.clear_clipboard()
        x11.keys("ctrl+a", "ctrl+c")
        try:
            copied = wait_until(x11.clipboard, 1.0, "a copy of the pane", 0.05)
        except Failure:
            copied = ""
        return copied.replace("\r", "").rstrip("\n")

    def pane(self, main, lines=1, first=None):
        """The pane's text once it has that many lines, the first one as given (a report is
        written a few lines at a time, and the machine may be slow); what it holds then, at the
        latest after 10 s."""
        text = [""]

        def shown():
            text[0] = self.copy_pane(main)
            split = text[0].split("\n") if text[0] else []
            return len(split) >= lines and (first is None or split[0] == first)
        try:
            wait_until(shown, 10, "the pane's text", 0.2)
        except Failure:
            pass  # the caller's checks say what it holds
        return text[0]

    def report(self, main, path):
        """The pane once it holds the whole report of path, the sample opened as path."""
        text = self.pane(main, REPORT_LINES, f"Opened: {path}")
        report_of(text, path)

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
    assert len(lines) == REPORT_LINES, f"{len(lines)} lines: {text}"
    assert "nkeys        2500" in lines, f"nkeys: {text}"

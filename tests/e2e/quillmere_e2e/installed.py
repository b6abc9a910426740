"""The installed viewer on a file under the X server this runs in, for the Debian package test:
its window, its report read through the clipboard, then its Exit button.

usage: python3 -m quillmere_e2e.installed EXPECTED KEYS [ARGUMENT...]
Starts /usr/bin/quillmere ARGUMENT... in the current folder; its report must be of EXPECTED (the
path as the window shows it) with KEYS keys, the viewer must exit with 0 and write nothing on
standard error. Exit code 1 and the reason otherwise.
"""
import subprocess
import sys
import tempfile

from . import x11
from .wait import Failure, wait_until

VIEWER = "/usr/bin/quillmere"
CAPTION = "Quillmere"


def pane_text(main):
    """The pane's text through the clipboard, once it holds something: copied again and again,
    as the report may come after the window."""
    x11.focus(main)
    x11.clear_clipboard()

    def copied():
        x11.keys("ctrl+a", "ctrl+c")
        return x11.clipboard()
    try:
        return wait_until(copied, 10, "a copy").rstrip("\n")
    except Failure:
        raise Failure("nothing came through the clipboard") from None


def check_report(expected, keys, args):
    """The viewer's report of its file; its first line, for the log."""
    given = " ".join(args)
    with tempfile.TemporaryFile() as stderr:
        def written():
            stderr.seek(0)
            return stderr.read().decode("utf-8", "replace")

        viewer = subprocess.Popen([VIEWER, *args], stdin=subprocess.DEVNULL, stderr=stderr)
        try:
            try:
                main = wait_until(lambda: next(iter(x11.windows_named(CAPTION)), None), 30,
                                  f"a window captioned '{CAPTION}'")
            except Failure:
                state = "running" if viewer.poll() is None else "ended"
                raise Failure(f"{given}: no window; {state}: {written()}") from None
            text = pane_text(main)
            lines = text.split("\n")
            if lines[0] != f"Opened: {expected}":
                raise Failure(f"{given}: first line: {lines[0]}")
            if len(lines) != 23:
                raise Failure(f"{given}: {len(lines)} lines: {text}")
            if "magic        340322" not in lines:
                raise Failure(f"{given}: magic: {text}")
            if f"nkeys        {keys}" not in lines:
                raise Failure(f"{given}: nkeys: {text}")
            x11.keys("Tab", "Tab", "Return")  # from the pane past "Open BerkeleyDB" to "Exit"
            code = viewer.wait()
            if code != 0:
                raise Failure(f"{given}: exit code {code}")
            if written():
                raise Failure(f"{given}: the viewer wrote on standard error: {written()}")
            return lines[0]
        finally:
            if viewer.poll() is None:
                viewer.kill()
                viewer.wait()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    expected, keys, args = argv[0], argv[1], argv[2:]
    try:
        first = check_report(expected, keys, args)
    except AssertionError as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print(f"   quillmere {' '.join(args)}: {first}, nkeys {keys}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

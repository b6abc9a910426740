"""The real Quillmere.exe under Wine on an X server (run under with_x_server.py): files handed
to it from outside, on its command line and dropped on it by an X client through XDND, which
Wine's X11 driver turns into the system's file drop; --help and --version; the task dialog of a
library failure with diagnostics; the start without the library; the names a screen reader
reads; devices and named pipes refused; the program's folder with the test build of the worker:
its crashes named in the box with no debugger started, and the worker ended with the program
when that is killed. Boxes and names are read through the window API by the window reader, one
Wine start of it for the whole run."""
import os
import shutil
import signal
import subprocess
import time

import pytest

from outside import Viewer, count, focus, uris, windows
from quillmere_e2e import x11
from quillmere_e2e.wait import Failure, wait_until

WORKER = r"^([A-Za-z]:|/)[^ ]*quillmere-report\.exe"


class TestCommandLine:
    """A file on the command line; the program keeps running from one test to the next."""

    @pytest.fixture(scope="class")
    def started(self, options, work, reader):
        viewer = Viewer(options, work, reader)
        viewer.start("sample.db")
        yield viewer
        viewer.kill()

    def test_reported_as_the_full_path(self, started, dos):
        main = started.main_window()
        time.sleep(1)  # no box may come: a moment for one to show
        assert count() == 1, f"a box: {started.box_text()}"
        started.report(main, dos("sample.db"))

    def test_the_dialog_starts_at_the_given_file(self, started, dos):
        # The dialog's next showing starts at that file: confirming it at once reports it again.
        main = started.main_window()
        x11.keys("Tab", "Return")
        dialog = started.open_dialog()
        focus(dialog)
        x11.keys("Return")
        wait_until(lambda: not x11.is_viewable(dialog), 10, "the dialog gone")
        started.report(main, dos("sample.db"))
        started.finish(main)


def cut_f2(line):
    """The second tab-separated field, or the whole line without a tab, as cut -f2 gives."""
    return line.split("\t")[1] if "\t" in line else line


def test_the_window_as_a_screen_reader_reads_it(viewer, reader, dos):
    viewer.start("sample.db")
    main = viewer.main_window()
    viewer.report(main, dos("sample.db"))
    code, lines = reader.query("accessible", "Quillmere")
    parts = "\n".join(lines).rstrip("\n")
    assert code == 0, f"no accessible window: {parts}"
    # The names are the system's own, the pane's from the static text before it; Wine gives the
    # buttons its generic role, so only the pane's role is checked.
    names = [cut_f2(line) for line in parts.split("\n")]
    assert names == ["Quillmere", "Statistics", "Open BerkeleyDB", "Exit"], f"names: {parts}"
    assert parts.split("\n")[1].endswith("text\tStatistics"), f"the pane: {parts}"
    viewer.finish(main)


def test_double_dash_before_a_file_whose_name_begins_with_a_dash(viewer, dos):
    viewer.start("--", "-x.db")
    main = viewer.main_window()
    viewer.report(main, dos("-x.db"))
    viewer.finish(main)


def test_a_file_the_library_refuses_in_the_task_dialog_with_its_diagnostics(viewer, work, dos):
    (work / "bad file.db").write_bytes(b"no database here")
    viewer.start("bad file.db")
    text = viewer.box_text()
    assert text.split("\n")[0] == "Error #22: Invalid argument.", f"message: {text}"
    # The details name the file first, and say that it is no database; the library's lines
    # follow.
    lines = [line for line in text.split("\n")[1:] if line]
    assert lines[0] == f"Not a Berkeley DB database: {dos('bad file.db')}", f"details: {text}"
    assert f"{dos('bad file.db')}: unexpected file type or format" in text, f"details: {text}"
    main = viewer.main_window()
    viewer.close_box(main)
    time.sleep(1)  # no report may come: a moment for one to show
    assert viewer.copy_pane(main) == "", "the pane is not empty"
    viewer.finish(main)


def test_a_database_of_another_kind_reported_with_its_kind(viewer, work, dos):
    # Made by the library's own utility on this side: the file is the same bytes on either system.
    subprocess.run(["db5.3_load", "-T", "-t", "hash", str(work / "hash.db")],
                   input=b"key\nvalue\n", check=True)
    viewer.start("hash.db")
    main = viewer.main_window()
    # Its first lines are shown before the library's statistics call: the rest may follow.
    text = viewer.pane(main, 20)
    lines = text.split("\n")
    assert lines[0] == f"Opened: {dos('hash.db')}", f"first line: {lines[0]}"
    assert lines[1:4] == ["", "This is a Berkeley DB hash database.", "magic        398689"], text
    assert len(lines) == 20, f"{len(lines)} lines: {text}"
    assert "nkeys        1" in lines, f"nkeys: {text}"
    viewer.finish(main)


def test_two_files_on_the_command_line_refused_the_window_empty(viewer):
    viewer.start("sample.db", "copy.db")
    try:
        wait_until(lambda: count() >= 2, 10, "a box beside the window")
    except Failure:
        pass  # the box is waited for by the reader
    text = viewer.box_text()
    assert text == "Only one file can be opened at a time; 2 were given.", f"box: {text}"
    main = viewer.main_window()
    viewer.close_box(main)
    assert count() == 1, f"another box: {viewer.box_text()}"
    time.sleep(1)  # no report may come: a moment for one to show
    assert viewer.copy_pane(main) == "", "the pane is not empty"
    viewer.finish(main)


@pytest.mark.parametrize("option, first, expected_code", [
    ("--version", "Quillmere 1.0.0", 0),
    ("--help", "Usage: Quillmere.exe [options] [file]", 0),
    ("-x.db", "Unknown option '-x.db'", 1),
], ids=["version", "help", "unknown"])
def test_an_option_answered_in_a_box(viewer, option, first, expected_code):
    viewer.start(option)
    text = viewer.box_text()
    assert text.split("\n")[0] == first, f"{option}: {text}"
    viewer.close_box()
    code = viewer.wait()
    assert code == expected_code, f"{option}: exit code {code}"


class TestDrops:
    """Files dropped on one running window, each test on what the one before left."""

    @pytest.fixture(scope="class")
    def dropped_on(self, options, work, reader):
        viewer = Viewer(options, work, reader)
        viewer.start()
        viewer.main = viewer.main_window()
        yield viewer
        viewer.kill()

    # In this order: the refusal below keeps the last report, copy.db's.
    @pytest.mark.parametrize("where, x, y, name", [
        ("the pane", 100, 100, "sample.db"),
        ("the window beside the buttons", 40, 400, "copy.db"),
    ], ids=["on_the_pane", "on_the_window_beside_the_buttons"])
    def test_one_file_dropped(self, dropped_on, work, dos, where, x, y, name):
        main = dropped_on.main
        assert dropped_on.drop(main, x, y, "text/uri-list", uris(work / name)) == 0, \
            f"drop on {where}"
        dropped_on.report(main, dos(name))

    def test_two_files_refused_the_report_kept(self, dropped_on, work, dos):
        main = dropped_on.main
        assert dropped_on.drop(main, 100, 100, "text/uri-list",
                               uris(work / "sample.db", work / "-x.db")) == 0, "drop of two files"
        text = dropped_on.box_text()
        assert text == "Only one file can be opened at a time; 2 were dropped.", f"box: {text}"
        dropped_on.close_box(main)
        dropped_on.report(main, dos("copy.db"))

    def test_a_text_drop_refused_the_pane_unchanged(self, dropped_on, work, dos):
        main = dropped_on.main
        code = dropped_on.drop(main, 100, 100, "text/plain", str(work / "sample.db"))
        assert code == 3, f"a text drop was taken (status {code})"
        dropped_on.report(main, dos("copy.db"))

    def test_letters_the_code_page_lacks_by_the_files_short_name(self, dropped_on, work, dos):
        # That file, by its short name, never the one that the system's 8-bit conversion names
        # with near letters ("ab.db", no database here).
        main = dropped_on.main
        fullwidth = "\uff41\uff42.db"
        shutil.copy(work / "sample.db", work / fullwidth)
        (work / "ab.db").write_bytes(b"no database here")
        assert dropped_on.drop(main, 100, 100, "text/uri-list", uris(work / fullwidth)) == 0, \
            f"drop of {fullwidth}"

        def reported():
            assert count() == 1, f"a box: {dropped_on.box_text()}"
            text = dropped_on.pane(main)
            return text if text.split("\n")[0] != f"Opened: {dos('copy.db')}" else None
        text = wait_until(reported, 20, f"the report of {fullwidth}", 0.5)
        assert count() == 1, f"a box: {dropped_on.box_text()}"
        first = text.split("\n")[0]
        assert first.startswith(f"Opened: {dos('')}\\"), f"first line: {text}"
        assert not first.endswith("\\ab.db"), f"the near letters' file: {text}"
        lines = text.split("\n")
        assert len(lines) == 23 and "nkeys        2500" in lines, f"report: {text}"
        dropped_on.finish(main)


def test_the_start_without_the_library(viewer, work, options, dos):
    """One box, the window, then "Open BerkeleyDB" refused."""
    (work / "nolib").mkdir()
    shutil.copy(viewer.exe, work / "nolib")
    viewer.start(exe="Quillmere.exe", cwd=work / "nolib")
    text = viewer.box_text()
    lines = text.split("\n")
    assert lines[0] == "Berkeley DB not found (libdb53.dll)", f"box: {text}"
    assert len(lines) == 2 and text.endswith("."), f"no system text and period: {text}"
    # The reader finds the box through the window API; X may map it a moment later.
    shown = wait_until(lambda: windows() or None, 10, "the box on the screen")
    assert len(shown) == 1, "the window came before the box was closed"
    viewer.close_box()
    main = viewer.main_window()
    assert count() == 1, "a second box"
    focus(main)
    x11.keys("Tab", "Return")
    dialog = viewer.open_dialog()
    focus(dialog)
    x11.type_text(dos("sample.db"), delay_ms=5)
    x11.keys("Return")
    text = viewer.box_text()
    # The details name the file, as every failed report's do.
    assert text == f"Berkeley DB not found (libdb53.dll)\nFile: {dos('sample.db')}", \
        f"Open BerkeleyDB: {text}"
    viewer.close_box(main)
    viewer.finish(main)


def box_closed_then_a_file_dropped_is_reported_whole(viewer, work, dos):
    """The window goes on after a refusal: its box closed, a file dropped is reported whole."""
    main = viewer.main_window()
    viewer.close_box(main)
    assert viewer.drop(main, 100, 100, "text/uri-list", uris(work / "sample.db")) == 0, "drop"
    viewer.report(main, dos("sample.db"))
    viewer.finish(main)


@pytest.mark.parametrize("given", ["COM1", "NUL", "CON", r"\\.\pipe\quillmere-outside"],
                         ids=["COM1", "NUL", "CON", "pipe"])
def test_a_device_or_a_named_pipe_refused_before_the_library_sees_it(viewer, work, dos, given):
    """Refused in a box, then a dropped file reported whole."""
    viewer.start(given)
    text = viewer.box_text()
    lines = text.split("\n")
    end = ": it is a device or a named pipe, not a database file."
    assert lines[0].startswith("Cannot open ") and lines[0].endswith(end) and \
        len(lines[0]) > len("Cannot open ") + len(end), f"{given}: {text}"
    # The details name the file, as every failed report's do.
    path = lines[0][len("Cannot open "):-len(end)]
    assert lines[1:] == [f"File: {path}"], f"{given}: {text}"
    box_closed_then_a_file_dropped_is_reported_whole(viewer, work, dos)


def prefix_processes(pattern):
    """Windows programs of this prefix running (other prefixes on the machine are not ours); a
    Windows program's command line starts with its path (on a drive, or the Unix one for a
    program started by its Unix path under 32-bit Wine)."""
    prefix = "WINEPREFIX=" + os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    found = subprocess.run(["pgrep", "-f", pattern], stdout=subprocess.PIPE, text=True).stdout
    pids = []
    for pid in found.split():
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if prefix.encode() in environ.read().split(b"\0"):
                    pids.append(int(pid))
        except OSError:
            pass  # ended meanwhile, or not ours to read
    return pids


def running(pattern):
    return bool(prefix_processes(pattern))


@pytest.fixture(scope="module")
def faulty(options, work):
    """The program's folder with the test build of the worker, and the files it fails on."""
    folder = work / "faulty"
    folder.mkdir()
    for name in ("Quillmere.exe", "libdb53.dll"):
        shutil.copy(os.path.join(options.folder, name), folder)
    shutil.copy(options.faulty_worker, folder / "quillmere-report.exe")
    for name in ("fault-crash", "fault-recurse", "fault-hang"):
        (work / name).touch()
    return folder / "Quillmere.exe"


@pytest.mark.parametrize("name, cause", [
    ("fault-crash", "an access violation"),
    ("fault-recurse", "a stack overflow"),
], ids=["crash", "recurse"])
def test_a_worker_crash_named_in_the_box_no_debugger_the_window_goes_on(viewer, work, dos,
                                                                         faulty, name, cause):
    viewer.start(name, exe=faulty)
    text = viewer.box_text()
    # The message, then in the details what the library's verifier makes of the (empty) file.
    assert text.split("\n")[0] == (f"Cannot read {dos(name)}: the Berkeley DB library stopped "
                                   f"with {cause} while reading it."), f"{name}: {text}"
    assert any(line.startswith("The library's verifier finds the file damaged:")
               for line in text.split("\n")), f"{name}: no verdict: {text}"
    assert not running("winedbg"), f"{name}: the debugger started"
    box_closed_then_a_file_dropped_is_reported_whole(viewer, work, dos)


def test_the_program_killed_while_its_worker_reads_the_job_object_ends_the_worker(viewer,
                                                                                  faulty):
    viewer.start("fault-hang", exe=faulty)
    try:
        wait_until(lambda: running(WORKER), 30, "the worker")
    except Failure:
        pass  # told below
    # Not seen from outside: a moment for the worker to take its request and hang in it.
    time.sleep(1)
    assert running(WORKER), "no worker"
    # Ended abruptly, as by the task manager: Wine's process of Quillmere.exe killed (Wine's own
    # taskkill does not find it by its name).
    program = prefix_processes(r"^([A-Za-z]:|/)[^ ]*Quillmere\.exe fault-hang")
    assert program, "no Quillmere.exe process: " + subprocess.run(
        ["pgrep", "-af", "Quillmere"], stdout=subprocess.PIPE, text=True).stdout
    for pid in program:
        os.kill(pid, signal.SIGKILL)
    viewer.wait()
    try:
        wait_until(lambda: not running(WORKER), 10, "the worker's end")
    except Failure:
        pass  # told below
    assert not running(WORKER), "the worker outlived the program"

"""One set of scenarios for both windows, each a class of steps run in order in one viewer (or
rows that start their own). What a user sees is literal here; a report is the core's own, from
the report harness."""

import os
import shutil
import subprocess

import pytest

from quillmere_e2e import x11
from quillmere_e2e.core import CLIENT_SIZE_AT_144_PPI, EXIT_BUTTON_MIDDLE
from quillmere_e2e.viewer import boot_prefix, sleep
from quillmere_e2e.wait import Failure, wait_until

qt_only = pytest.mark.window("qt")
wine_only = pytest.mark.window("wine")

# The files the dialog is given that fail: the message, the details' first line, which names
# the file, and what stays in the pane.
FAILURES = [
    pytest.param("bad file.db", "Error #22: Invalid argument.",
                 "Not a Berkeley DB database: {shown}", "", id="bad_file"),
    pytest.param("none.db", "Error #2: No such file or directory.", "File: {shown}", "",
                 id="missing"),
    pytest.param("cut.db", "Error #22: Invalid argument.", "File: {shown}", "Opened: {shown}\n",
                 id="metadata_only"),
    pytest.param("pipe.db", "Cannot open {shown}: it is a named pipe (FIFO), not a database file.",
                 "File: {shown}", "", id="named_pipe", marks=qt_only),
]

# The files that kill the library, as make_killer_files names them.
KILLERS = ["free_list_cycle", "root_recursion", "deep_cycle", "header_damage"]


def exit_with_keys(v, *keys):
    v.keys(*keys)
    v.expect_exit()


def open_and_report(v, path, expected, what):
    """Open BerkeleyDB from the pane, the file typed in the dialog, back to the pane and its
    report: after a dialog or a box the focus is back on "Open BerkeleyDB". The way back waits
    for the report's end, which a long report under Wine on a loaded machine may not have
    reached when the dialog has gone."""
    v.keys("Tab")
    v.open_file(path)
    v.wait_for_report()
    v.keys("shift+Tab")
    v.expect_report(expected, what)


@pytest.mark.scenario("report")
class TestReport:
    def test_window(self, viewer, files):
        viewer.start()
        viewer.expect_frame()

    def test_open(self, viewer, files):
        viewer.focus_main()
        open_and_report(viewer, files.sample, files.expected, "report")

    def test_same_file_again(self, viewer, files):
        """Over other text: the dialog offers the file it returned last."""
        viewer.keys("ctrl+Home", "shift+ctrl+End")
        viewer.type_text("other text")
        viewer.expect_pane("other text", "text typed")
        viewer.keys("Tab")
        viewer.open_dialog()
        offered = viewer.copy("End", "shift+Home", "ctrl+c")
        if offered != "sample.db":
            raise Failure(f"the dialog offers '{offered}'")
        viewer.keys("End")
        viewer.close_dialog("Return")
        viewer.keys("shift+Tab")
        viewer.expect_report(files.expected, "the same file again")

    def test_cancel(self, viewer, files):
        viewer.keys("Tab")
        viewer.open_dialog()
        viewer.close_dialog("Escape")
        viewer.keys("shift+Tab")
        viewer.expect_report(files.expected, "after cancelling")

    @pytest.mark.parametrize("name, message, first, pane", FAILURES)
    def test_failure(self, viewer, files, name, message, first, pane):
        shown = viewer.shown_path(files.path(name))
        message = message.format(shown=shown)
        viewer.keys("Tab")
        viewer.open_file(files.path(name))
        viewer.expect_first_detail(viewer.box_caption, message, first.format(shown=shown))
        viewer.expect_box(viewer.box_caption, message)
        viewer.expect_running()
        viewer.keys("shift+Tab")
        viewer.expect_report(pane.format(shown=shown), f"after '{message}'")

    def test_missing_file_not_created(self, viewer, files):
        if os.path.exists(files.path("none.db")):
            raise Failure("a missing file was created")

    def test_file_of_a_folder(self, viewer, files):
        """A folder's path typed in the dialog opens the folder in it: a name typed next is there."""
        viewer.keys("Tab")
        viewer.open_dialog()
        viewer.type_name(viewer.shown_path(files.path("folder.db")))
        viewer.keys("Return")
        viewer.type_name("inside.db")
        viewer.close_dialog("Return")
        viewer.keys("shift+Tab")
        viewer.expect_report(viewer.reference(files.path("folder.db", "inside.db")),
                             "a file of the folder")

    def test_after_the_failures_then_exit(self, viewer, files):
        open_and_report(viewer, files.sample, files.expected, "after the failures")
        exit_with_keys(viewer, "Tab", "Tab", "space")     # "Exit"


@pytest.mark.scenario("keyboard")
class TestKeyboard:
    def test_enter_and_escape_in_the_pane(self, viewer, files):
        viewer.start()
        viewer.expect_pane("", "at start")     # the focus in the pane, which is empty
        viewer.type_text("a")
        viewer.keys("Return")
        viewer.type_text("b")
        viewer.keys("Escape")
        viewer.expect_pane("a\nb", "Enter and Escape in the pane")
        viewer.expect_running()

    def test_tab_forwards(self, viewer, files):
        """"Open BerkeleyDB", "Exit", the pane; Escape does nothing on either button."""
        viewer.keys("Tab", "Escape", "space")
        x11.focus(viewer.window("Open", "box"))
        viewer.close_dialog("Escape")
        viewer.keys("Tab", "Escape", "Tab")
        viewer.expect_pane("a\nb", 'Tab from "Exit"')
        if viewer.count_windows(viewer.box_caption, "box") != 0:
            raise Failure("a box came up")

    def test_tab_backwards_then_exit(self, viewer, files):
        """"Exit", "Open BerkeleyDB", the pane, "Exit" pressed with Enter."""
        viewer.keys("shift+Tab", "shift+Tab")
        viewer.open_dialog()
        viewer.close_dialog("Escape")
        viewer.keys("shift+Tab")
        viewer.expect_pane("a\nb", 'Shift+Tab from "Open BerkeleyDB"')
        exit_with_keys(viewer, "shift+Tab", "Return")


@pytest.fixture(scope="class")
def without_library(viewer):
    """The program without its library, what the system says of it, and its boxes' caption."""
    command, system_text = viewer.without_library()
    return command, system_text, viewer.box_caption_of(command[-1])


@pytest.mark.scenario("no_library")
@pytest.mark.needs("no_library", window="qt")
class TestNoLibrary:
    """The program without its library: a box before the window, and one for each file."""

    def test_box_before_the_window(self, viewer, files, without_library):
        command, system_text, title = without_library
        viewer.start(command=command, main=False)
        viewer.window(title, "box")
        if viewer.count_windows(viewer.caption, "main") != 0:
            raise Failure("the window came before the box closed")
        viewer.expect_box(title, f"Berkeley DB not found ({viewer.library})\n{system_text}")
        viewer.main = viewer.window(viewer.caption, "main")
        if viewer.count_windows(title, "box") != 0:
            raise Failure("a second box")
        viewer.expect_pane("", "without the library")

    def test_file_refused_then_exit(self, viewer, files, without_library):
        title = without_library[2]
        viewer.keys("Tab")
        viewer.open_file(files.sample)
        viewer.expect_box(title, f"Berkeley DB not found ({viewer.library})")
        viewer.keys("shift+Tab")
        viewer.expect_pane("", "refused")
        exit_with_keys(viewer, "Tab", "Tab", "Return")


# The title bar's close button and Alt+F4: there is no window manager for them under Xvfb on
# Linux; the widget tests close the Qt window.
@pytest.mark.scenario("close")
@wine_only
class TestClose:
    @pytest.mark.parametrize("way", ["alt_f4", "close_box"])
    def test_close(self, viewer, files, way):
        viewer.start()
        if way == "alt_f4":
            viewer.focus_main()
            viewer.keys("alt+F4")
        else:
            viewer.query("close", viewer.caption)
        viewer.expect_exit()


# A file under a folder whose name has letters beyond ASCII: on Windows, letters of the ANSI
# code page, which is the paths' encoding there.
@pytest.mark.scenario("code_page")
class TestCodePage:
    @pytest.mark.parametrize("folder", [pytest.param("Données żółw", id="utf8", marks=qt_only),
                                        pytest.param("Grüße", id="cp1252", marks=wine_only)])
    def test_report_under_folder(self, viewer, files, folder):
        if viewer.windows:
            acp = viewer.query("acp")[1]
            if acp != ["1252"]:
                raise Failure(f"Wine's ANSI code page is {acp}")
        folder = files.path(folder)
        os.mkdir(folder)
        shutil.copy(files.sample, os.path.join(folder, "orders.db"))
        viewer.start()
        viewer.focus_main()
        path = os.path.join(folder, "orders.db")
        open_and_report(viewer, path, viewer.reference(path), f"report under '{folder}'")
        exit_with_keys(viewer, "Tab", "Tab", "Return")


# At 144 pixels per inch the layout scales by 1.5.
@pytest.mark.scenario("density")
@wine_only
class TestDensity:
    def test_at_144_ppi(self, viewer, files):
        viewer.tool("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                    "REG_DWORD", "/d", "144", "/f")
        viewer.start()
        viewer.expect_client_size(CLIENT_SIZE_AT_144_PPI)
        viewer.focus_main()
        open_and_report(viewer, files.sample, files.expected, "report at 144 ppi")
        exit_with_keys(viewer, "Tab", "Tab", "Return")


# Not a test: a picture of the window with a report of a file where a user keeps one, in
# Documents (on Linux the caller gives a private /home/user/Documents).
@pytest.mark.scenario("screenshot")
class TestScreenshot:
    def test_picture(self, viewer, files, options):
        if viewer.windows:
            folder = os.path.join(viewer.drive_c, "Users", "user", "Documents")
        else:
            folder = "/home/user/Documents"
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "orders.db")
        shutil.copy(files.sample, path)
        viewer.start()
        viewer.focus_main()
        open_and_report(viewer, path, viewer.reference(path), "report for the picture")
        viewer.keys("ctrl+Home")
        subprocess.run(["import", "-window", str(viewer.main), options.screenshot], check=True)
        exit_with_keys(viewer, "Tab", "Tab", "Return")


# The file handed on the command line is reported as if chosen in the dialog.
@pytest.mark.scenario("argument")
class TestArgument:
    def test_report_of_the_argument(self, viewer, files):
        viewer.start(viewer.shown_path(files.sample))
        viewer.expect_report(files.expected, "report of the argument")
        exit_with_keys(viewer, "Tab", "Tab", "Return")


# Files on which the library crashes or never returns: the window outlives each, says what
# happened, keeps what the report had shown, and reports a sound file whole right after.
# It sets the report's time limit, which only the tests' build of the viewer takes; each box
# waits for a time limit and the verifier.
@pytest.mark.scenario("killers")
@pytest.mark.needs("make_killers")
@pytest.mark.viewer("testing")
@pytest.mark.time_limit(qt=300, wine=400)
class TestKillers:
    # The file the library loops on waits for its limit. A crash comes when the recursion has
    # used up the stack, later on a loaded machine: the crashing files get a limit they never
    # reach, in a second start of the viewer.
    LOOP_LIMIT_S = 3
    CRASH_LIMIT_S = 30

    # Only the tests' build of the viewer takes the limit (the class's viewer mark asks for it).
    @staticmethod
    def start_with_limit(viewer, seconds):
        viewer.start(extra_env={"QUILLMERE_REPORT_TIME_LIMIT": str(seconds)})
        viewer.focus_main()
        viewer.report_limit_s = seconds

    def test_start(self, viewer, files, killers):
        made = [name for name, _ in killers]
        if made != KILLERS:
            raise Failure(f"make_killer_files made {made}, the table here has {KILLERS}")
        self.start_with_limit(viewer, self.LOOP_LIMIT_S)

    @pytest.mark.parametrize("name", KILLERS)
    def test_killer(self, viewer, files, killers, name):
        crash = dict(killers)[name]
        limit = self.CRASH_LIMIT_S if crash else self.LOOP_LIMIT_S
        if viewer.report_limit_s != limit:
            exit_with_keys(viewer, "Tab", "Tab", "Return")  # from the pane to Exit
            self.start_with_limit(viewer, limit)
        path = files.path(f"{name}.db")
        shown = viewer.shown_path(path)
        if crash:
            message = (f"Cannot read {shown}: the Berkeley DB library stopped with {crash} "
                       "while reading it.")
        else:
            message = (f"Cannot read {shown}: the Berkeley DB library did not finish reading it "
                       "within 3 s.")
        viewer.keys("Tab")
        viewer.open_file(path)
        viewer.wait_for_box(45.0)   # after the crash or the limit, and the verifier's few seconds
        viewer.expect_details(viewer.box_caption, "The library's verifier .*")
        viewer.expect_box(viewer.box_caption, message)
        viewer.expect_running()
        viewer.keys("shift+Tab")
        viewer.expect_report(f"Opened: {shown}\n", f"after '{name}'")
        open_and_report(viewer, files.sample, files.expected, f"the sample after '{name}'")

    def test_other_kind_then_exit(self, viewer, files):
        """A database of another kind, made by the library's own utility on this side (the same
        bytes on either system): reported with the line of its kind and the 17 fields of its
        statistics, its one key counted."""
        path = files.path("other-kind.db")
        subprocess.run(["db5.3_load", "-T", "-t", "hash", path], input=b"key\nvalue\n",
                       check=True)
        shown = viewer.shown_path(path)
        viewer.keys("Tab")
        viewer.open_file(path)
        viewer.wait_for_report()
        viewer.keys("shift+Tab")
        lines = viewer.read_pane().rstrip("\n").split("\n")
        start = [f"Opened: {shown}", "", "This is a Berkeley DB hash database.", "magic        398689"]
        if lines[:4] != start or len(lines) != 20 or "nkeys        1" not in lines:
            raise Failure(f"the hash database's report: {lines}")
        exit_with_keys(viewer, "Tab", "Tab", "Return")

    def test_limit_that_ships(self, viewer, files, killers):
        """The file the library loops on is ended at the limit that ships."""
        name = next(name for name, crash in killers if not crash)
        path = files.path(f"{name}.db")
        shown = viewer.shown_path(path)
        viewer.start()
        viewer.focus_main()
        viewer.keys("Tab")
        viewer.open_file(path)
        viewer.wait_for_box(45.0)
        viewer.expect_box(viewer.box_caption,
                          f"Cannot read {shown}: the Berkeley DB library did not finish reading "
                          "it within 25 s.")
        viewer.keys("shift+Tab")
        viewer.expect_report(f"Opened: {shown}\n", f"after '{name}' with the limit that ships")
        exit_with_keys(viewer, "Tab", "Tab", "Return")


# Exit (on Windows also the close box and Alt+F4) during the report of a file named on the
# command line, one on which the library never returns: the program ends at once, and nothing of
# it stays running without a window.
@pytest.mark.scenario("exit_during_report")
@pytest.mark.needs("make_killers")
class TestExitDuringReport:
    @pytest.mark.parametrize("way", ["exit", pytest.param("close_box", marks=wine_only),
                                     pytest.param("alt_f4", marks=wine_only)])
    def test_ends_at_once(self, viewer, files, killers, way):
        looping = files.path(next(name for name, crash in killers if not crash) + ".db")
        viewer.start(viewer.shown_path(looping))
        workers = viewer.wait_for_worker()
        sleep(2)
        if way == "exit":
            x11.click(viewer.main, *EXIT_BUTTON_MIDDLE)
        elif way == "close_box":
            viewer.query("close", viewer.caption)
        else:
            viewer.focus_main()
            viewer.keys("alt+F4")
        viewer.expect_exit()
        for pid in workers:
            try:
                wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 5.0, "", 0.1)
            except Failure:
                raise Failure(f"the worker stayed after '{way}'") from None


# A name on the command line that the system's own text conversion would change: on Linux one
# that is not UTF-8, which reaches the library as the bytes given and is shown decoded for display
# (each byte that is not UTF-8 as U+FFFD); on Windows one with letters that the ANSI code page
# lacks, reported as that file (by its short name), not as the file named by the near letters
# that the system's 8-bit conversion puts.
@pytest.mark.scenario("name_bytes")
class TestNameBytes:
    @qt_only
    def test_not_utf8(self, viewer, files):
        path = os.path.join(files.dir, os.fsdecode(b"bad\xff\xfebytes.db"))
        shutil.copy(files.sample, path)
        viewer.start(path)
        viewer.expect_no_box()
        lines = viewer.reference(path).split("\n")
        lines[0] = lines[0].replace("\udcff\udcfe", "\ufffd\ufffd", 1)
        expected = "\n".join(lines)
        viewer.expect_report(expected, "the report of a name not UTF-8")
        exit_with_keys(viewer, "Tab", "Tab", "Return")

    @wine_only
    def test_beyond_the_code_page(self, viewer, files):
        name = "\uff41\uff42.db"            # fullwidth "ab.db"
        shutil.copy(files.path("bad file.db"), files.path("ab.db"))  # what the near letters name
        shutil.copy(files.sample, files.path(name))
        viewer.start(viewer.shown_path(files.path(name)))
        viewer.expect_no_box()
        pane = viewer.read_pane()
        shown = pane.split("\n")[0]
        if not shown.startswith(f"Opened: {viewer.shown_path(files.dir)}\\"):
            raise Failure(f"the pane begins: {shown}")
        if shown.endswith("\\ab.db"):
            raise Failure(f"the near letters' file was reported: {shown}")

        def after_first(text):
            return "\n".join(text.split("\n")[1:]).rstrip("\n")

        if after_first(pane) != after_first(files.expected):
            raise Failure(f"not the sample's report: {pane}")
        exit_with_keys(viewer, "Tab", "Tab", "Return")


# A file of two named B-tree databases: the file's own report, then a block for each.
@pytest.mark.scenario("named")
class TestNamed:
    def test_named_databases(self, viewer, files, options):
        path = files.path("named.db")
        viewer.tool(options.make_sample, "--named", viewer.shown_path(path))
        report = viewer.reference(path)
        lines = report.split("\n")
        if (len(lines) != 23 + 2 * 24 or
                sum(line.startswith("Database: ") for line in lines) != 2 or
                not {"Database: customers", "Database: orders", "ndata        12000"} <= set(lines)):
            raise Failure(f"reference report: {report}")
        viewer.start()
        viewer.focus_main()
        # Longer than the pane: it opens at its first line, the caret on it.
        viewer.keys("Tab")
        viewer.open_file(path)
        viewer.wait_for_report()
        viewer.keys("shift+Tab")
        first = viewer.copy("shift+End", "ctrl+c")
        if first != lines[0]:
            raise Failure(f"the report opens at '{first}', not at its first line")
        viewer.expect_report(report, "the file of named databases")
        open_and_report(viewer, files.sample, files.expected,
                        "a file without named databases after it")
        exit_with_keys(viewer, "Tab", "Tab", "Return")


def put32(f, value, offset):
    f.seek(offset)
    f.write(value.to_bytes(4, "little"))


def deep_cycle(path):
    """The last child of the root's second child, itself an internal page, made the root: the
    library recurses until its stack is gone. Page numbers and offsets of a B-tree file in this
    machine's (little-endian) byte order. An internal page's item: its offset in the index after
    the 26-byte header, the child 4 bytes into it."""
    with open(path, "r+b") as f:
        data = f.read()

        def u(offset, size):
            return int.from_bytes(data[offset:offset + size], "little")

        size, root = u(20, 4), u(88, 4)
        at = root * size
        item = at + u(at + 28, 2)
        below = u(item + 4, 4)
        at = below * size
        if u(at + 24, 1) < 2:
            raise Failure("the tree is too low for a cycle")
        item = at + u(at + 26 + 2 * (u(at + 20, 2) - 1), 2)
        put32(f, root, item + 4)


# A file the library crashes on after a while (a page two levels below the root points back at
# it: the library recurses until its stack is gone, after about 2 s on Linux; on Windows its
# worker's stack is gone too soon to replace the file in time) replaced by rename during the read
# with a sound file of the same size and time, as a copy kept in step is: the box says that the
# file changed while it was read, never a verdict on the file that came after it.
@pytest.mark.scenario("replaced")
@qt_only
class TestReplaced:
    def test_replaced_during_the_read(self, viewer, files):
        sound, damaged = files.path("sound.db"), files.path("replaced.db")
        pairs = "".join(f"key{i:06d}\nvalue of key{i:06d}\n" for i in range(1, 20001))
        subprocess.run(["db5.3_load", "-T", "-t", "btree", "-c", "db_pagesize=512", sound],
                       input=pairs.encode(), check=True)
        shutil.copy(sound, damaged)
        deep_cycle(damaged)
        viewer.start(viewer.shown_path(damaged))
        workers = viewer.wait_for_worker()
        sleep(0.5)
        stat = os.stat(damaged)
        os.utime(sound, ns=(stat.st_atime_ns, stat.st_mtime_ns))
        os.rename(sound, damaged)
        if not all(os.path.exists(f"/proc/{pid}") for pid in workers):
            raise Failure("the library ended before the file was replaced")
        viewer.wait_for_box(30.0)
        shown = viewer.shown_path(damaged)
        viewer.expect_box(viewer.box_caption,
                          f"Cannot read {shown}: the file changed while it was read.")
        viewer.expect_report(f"Opened: {shown}\n", "after the file was replaced")
        exit_with_keys(viewer, "Tab", "Tab", "Return")


# Booting a prefix takes about a minute here; the tests copy this one instead.
@pytest.mark.scenario("prefix")
def test_make_prefix(options):
    if not options.loader:
        pytest.fail("--loader is needed", pytrace=False)
    boot_prefix(options.loader, options.make_prefix)


# An encrypted file asks for its password in a dialog of the window's own, used by the keyboard
# alone: typed into the masked entry, Enter for OK, Escape for Cancel. The password's letters
# beyond ASCII reach the library as each system hands them over (UTF-8; the ANSI code page).
PASSWORD = "p\u00e4ssw\u00f6rd"


def password_dialog(v, before=None):
    """The password dialog once it is up, a new one when before is the last one's window."""
    def up():
        try:
            xid = v.window("Password", "box")
        except Failure:
            return None
        return xid if xid != before else None
    xid = wait_until(up, 20, "the password dialog", 0.1)
    x11.focus(xid)
    return xid


def type_password(v, text):
    """Slowly: a letter the keyboard's layout lacks is a key xdotool maps for a moment, and the
    masked entry cannot be read back to type again."""
    x11.type_text(text, delay_ms=120)


class Encrypted:
    """An encrypted hash database and its report through the core."""

    def __init__(self, viewer, files, options):
        self.path = files.path("encrypted.db")
        # The password goes to the test's own programs on their input, as to the worker.
        viewer.tool(options.make_sample, "--encrypted", "hash", viewer.shown_path(self.path),
                    stdin=PASSWORD.encode(viewer.tool_encoding))
        self.report = viewer.tool(options.harness, "--password", viewer.shown_path(self.path),
                                  stdin=PASSWORD.encode(viewer.tool_encoding)).rstrip("\n")
        lines = self.report.split("\n")
        if len(lines) != 20 or lines[2] != "This is a Berkeley DB hash database." or \
                "nkeys        150" not in lines:
            raise Failure(f"reference report: {self.report}")


@pytest.fixture(scope="class")
def encrypted(viewer, files, options):
    return Encrypted(viewer, files, options)


@pytest.mark.scenario("password")
class TestPassword:
    def test_start(self, viewer, encrypted):
        viewer.start()
        viewer.focus_main()

    def test_wrong_then_right(self, viewer, encrypted):
        viewer.keys("Tab")
        viewer.open_file(encrypted.path)
        first = password_dialog(viewer)
        type_password(viewer, "wrong")
        viewer.keys("Return")
        password_dialog(viewer, first)
        type_password(viewer, PASSWORD)
        viewer.keys("Return")
        viewer.gone("Password", "box")
        viewer.back_to_main()
        viewer.wait_for_report()
        viewer.keys("shift+Tab")
        viewer.expect_report(encrypted.report, "the encrypted file's report")

    def test_cancel(self, viewer, encrypted):
        viewer.keys("Tab")
        viewer.open_file(encrypted.path)
        password_dialog(viewer)
        viewer.keys("Escape")
        viewer.expect_box(viewer.box_caption,
                          "Error #22: Invalid argument\n"
                          "The file is encrypted and can be read only with its password.")

    def test_named_on_the_command_line_then_exit(self, viewer, encrypted):
        viewer.kill_all()
        viewer.start(viewer.shown_path(encrypted.path))
        password_dialog(viewer)
        type_password(viewer, PASSWORD)
        viewer.keys("Return")
        viewer.gone("Password", "box")
        viewer.back_to_main()
        viewer.expect_no_box()
        viewer.focus_main()
        viewer.expect_report(encrypted.report, "the encrypted file named on the command line")
        exit_with_keys(viewer, "Tab", "Tab", "Return")

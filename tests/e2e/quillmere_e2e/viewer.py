"""The viewer as a user meets it, one class per window: QtViewer is the Linux executable on the
X server, WineViewer Quillmere.exe under Wine in a prefix of its own. Both give the scenarios the
same operations; where the windows differ (how a box is read, where the files are) the classes do.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time

from . import x11
from .core import CLIENT_SIZE
from .reader import WindowReader
from .wait import Failure, wait_until

# How long a window, a box going away or a worker may take to come (or go).
WINDOW_S = 10.0


def sections(copied, first, last=None):
    """The lines between the rules of a copied Qt box, sections first to last (None: to the
    end), as one text: 1 is the caption, 2 the message, 4 on the details."""
    n, out = 0, []
    for line in copied.split("\n"):
        if re.fullmatch(r"-+", line):
            n += 1
            continue
        if n >= first and (last is None or n <= last):
            out.append(line)
    return "\n".join(out).rstrip("\n")


class Viewer:
    windows = False
    # The pane's text after the program has added lines: the Qt pane puts a line break between
    # lines, the Windows edit control a CR LF after each line.
    line_end_after_last = ""

    def __init__(self, options):
        self.options = options
        self.caption = options.caption
        self.work = tempfile.mkdtemp(prefix="quillmere-e2e.")
        self.procs = []
        self.proc = None
        self.main = None
        self.dialog = None
        self.stderr_log = None
        self.env = dict(os.environ)
        # Qt writes its runtime files there, and warns on standard error without one.
        runtime = os.path.join(self.work, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime

    # --- the viewer's process ------------------------------------------------------------

    def start(self, *args, command=None, extra_env=None, main=True):
        """Runs the viewer (or command), then args, in the program's folder as a shortcut starts
        it; with main, waits for its main window."""
        command = list(command or self.command)
        folder = self.folder_of(command)
        self.stderr_log = os.path.join(self.work, f"stderr.{len(self.procs) + 1}")
        env = dict(self.env)
        env.update(extra_env or {})
        with open(self.stderr_log, "wb") as log:
            self.proc = subprocess.Popen(command + list(args), cwd=folder, env=env, stderr=log)
        self.procs.append(self.proc)
        self.main = self.window(self.caption, "main") if main else None
        return self.main

    def folder_of(self, command):
        return "/"

    def expect_exit(self):
        """The viewer must end by itself with code 0, having written nothing on standard error."""
        try:
            code = self.proc.wait(WINDOW_S)
        except subprocess.TimeoutExpired:
            raise Failure("the viewer did not end") from None
        if code != 0:
            raise Failure(f"exit code {code}")
        self.expect_quiet()

    def expect_quiet(self):
        with open(self.stderr_log, "rb") as log:
            written = log.read()
        if written:
            raise Failure(f"the viewer wrote on standard error: {written.decode(errors='replace')}")

    def expect_running(self):
        if self.proc.poll() is not None:
            raise Failure("the viewer ended")

    def kill_all(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    # --- windows on the screen -----------------------------------------------------------

    def window(self, caption, kind):
        """The X window of a window of a kind (box or main), waiting for it to come."""
        raise NotImplementedError

    def count_windows(self, caption, kind):
        raise NotImplementedError

    def gone(self, caption, kind):
        wait_until(lambda: self.count_windows(caption, kind) == 0, WINDOW_S,
                   f"the {kind} '{caption}' going", 0.1)

    def back_to_main(self):
        """With no window manager the keyboard goes nowhere once a dialog has gone."""
        if self.main:
            x11.focus(self.main)

    def focus_main(self):
        x11.focus(self.main)

    def keys(self, *keys):
        x11.keys(*keys)

    def type_text(self, text):
        x11.type_text(text, delay_ms=10)

    def copy(self, *keys):
        """copy_keys into the focused window; when nothing comes, says whether the viewer ended."""
        try:
            return x11.copy_keys(*keys)
        except Failure:
            if self.proc is not None and self.proc.poll() is not None:
                raise Failure("the viewer ended (nothing was copied)") from None
            raise

    # --- the pane ------------------------------------------------------------------------

    def read_pane(self):
        """The pane's whole text as a user copies it. A mark typed at its end makes the selection
        non-empty, so an empty pane copies too, and a pane without the focus copies nothing; the
        mark is taken out again."""
        x11.focus(self.main)
        self.keys("ctrl+End", "numbersign")
        copied = self.copy("ctrl+Home", "shift+ctrl+End", "ctrl+c")
        self.keys("ctrl+End", "BackSpace")
        if not copied.endswith("#"):
            raise Failure(f"the pane did not end with the mark typed: {copied}")
        return copied[:-1]

    def lines_added(self, lines):
        return lines + self.line_end_after_last if lines else ""

    def expect_pane(self, text, what):
        self.wait_for_report()
        pane = self.read_pane()
        if pane != text:
            raise Failure(f"{what}: the pane holds\n{pane}\n--- instead of\n{text}")

    def expect_report(self, lines, what):
        """The pane after the program has added these lines (given one a line)."""
        self.expect_pane(self.lines_added(lines), what)

    # --- the report's worker -------------------------------------------------------------

    def workers_now(self):
        raise NotImplementedError

    def wait_for_report(self):
        """A report runs in a worker while the window goes on: it has ended once no worker is
        seen twice in a row, so that one about to start is not missed between the dialog and the
        report."""
        quiet = [0]

        def ended():
            quiet[0] = 0 if self.workers_now() else quiet[0] + 1
            return quiet[0] >= 2

        try:
            wait_until(ended, 15.0, "the end of a report", 0.05)
        except Failure:
            raise Failure("a report did not end") from None

    def wait_for_worker(self):
        """The ids of a report's workers, once one runs."""
        try:
            return wait_until(self.workers_now, WINDOW_S, "a report's worker", 0.1)
        except Failure:
            raise Failure("no report ran") from None

    # --- the error box -------------------------------------------------------------------

    def read_box(self, caption):
        """The box up now: its caption and message."""
        raise NotImplementedError

    def box_details(self, caption):
        raise NotImplementedError

    def wait_for_box(self, timeout):
        """Waits for the box after a report's time limit and the verifier; goes on without it,
        for the checks that follow to say what is up."""
        try:
            wait_until(lambda: self.count_windows(self.box_caption, "box") >= 1, timeout,
                       "the box", 0.1)
        except Failure:
            pass

    def expect_details(self, caption, pattern):
        """The box up now holds a line matching the pattern, whole, in its details."""
        self.window(caption, "box")
        text = self.box_details(caption)
        if not any(re.fullmatch(pattern, line) for line in text.split("\n")):
            raise Failure(f"the box's details lack /{pattern}/:\n{text}")

    def expect_first_detail(self, caption, message, line):
        """The box up now, with the message, has the line, whole, as its details' first."""
        self.window(caption, "box")
        text = self.box_details(caption)
        lines = text.split("\n")
        # A reader that gives the caption and the message before the details.
        head = [caption] + message.split("\n")
        if lines[:len(head)] == head:
            lines = lines[len(head):]
        while lines and not lines[0]:
            lines.pop(0)
        if not lines or lines[0] != line:
            raise Failure(f"the box's details do not begin with '{line}':\n{text}")

    def expect_box(self, caption, message):
        """Exactly one box, captioned and worded as expected, which Enter closes."""
        self.window(caption, "box")
        if self.count_windows(caption, "box") != 1:
            raise Failure(f"not one box captioned '{caption}'")
        title, shown = self.read_box(caption)
        if title != caption:
            raise Failure(f"box caption '{title}'")
        if shown != message:
            raise Failure(f"box message\n{shown}\n--- instead of\n{message}")
        x11.focus(self.window(caption, "box"))
        self.keys("Return")
        self.gone(caption, "box")
        self.back_to_main()

    def expect_no_box(self):
        """Once the report has ended, no box is up: its message otherwise."""
        self.wait_for_report()
        if self.count_windows(self.box_caption, "box") != 0:
            raise Failure(f"a box: {self.read_box(self.box_caption)[1]}")

    # --- the open-file dialog ------------------------------------------------------------

    def open_dialog(self):
        """"Open BerkeleyDB", with the focus on it, then the dialog."""
        x11.focus(self.main)
        self.keys("Return")
        self.dialog = self.window("Open", "box")
        x11.focus(self.dialog)

    def close_dialog(self, key):
        self.keys(key)
        self.gone("Open", "box")
        self.back_to_main()

    def open_file(self, path):
        self.open_dialog()
        self.type_name(self.shown_path(path))
        self.close_dialog("Return")

    def type_name(self, text):
        """Types into the focused one-line name box until it reads back as typed. For a letter
        that the keyboard's layout lacks, xdotool maps a key for a moment: a window reading its
        keys later than that gets nothing, so each try types more slowly."""
        copied = ""
        for delay in (10, 40, 80, 160, 320):
            self.keys("End", "shift+Home", "BackSpace")
            x11.type_text(text, delay_ms=delay)
            copied = self.copy("End", "shift+Home", "ctrl+c")
            if copied == text:
                self.keys("End")
                return
        raise Failure(f"the dialog's name box does not read back '{text}' but '{copied}'")

    # --- files ---------------------------------------------------------------------------

    def shown_path(self, path):
        """The path as the viewer's dialog takes and shows it."""
        return path

    def tool(self, *args, check=True, stdin=b""):
        """Runs one of the test's own programs, stdin its input; its standard output, as text."""
        done = subprocess.run(self.tool_command(args), env=self.env, stdout=subprocess.PIPE,
                              input=stdin, timeout=60)
        out = done.stdout.decode(self.tool_encoding, "surrogateescape").replace("\r", "")
        if check and done.returncode != 0:
            raise Failure(f"{' '.join(map(str, args))} exited with {done.returncode}: {out}")
        return out

    tool_encoding = "utf-8"

    def tool_command(self, args):
        return list(args)

    def box_caption_of(self, executable):
        """The error box's caption for the executable, as the core makes it."""
        name = re.split(r"[/\\]", executable)[-1]
        return self.tool(self.options.harness, "--title", name).rstrip("\n")

    def reference(self, path):
        """What the report of path must be: the core's own report of the same path."""
        return self.tool(self.options.harness, self.shown_path(path)).rstrip("\n")

    def failure_log(self):
        return ""

    def close(self):
        self.kill_all()
        shutil.rmtree(self.work, ignore_errors=True)


class QtViewer(Viewer):
    def __init__(self, options):
        super().__init__(options)
        self.command = [options.viewer]
        self.files = os.path.join(self.work, "files")
        os.mkdir(self.files)
        self.box_caption = self.box_caption_of(options.viewer)
        self.library = options.library

    def kind_of(self, xid):
        # Qt marks its boxes and dialogs as dialogs, the main window as normal.
        kind = x11.property_text(xid, "_NET_WM_WINDOW_TYPE")
        if "DIALOG" in kind:
            return "box"
        if "NORMAL" in kind:
            return "main"
        return None

    def windows_of_kind(self, caption, kind):
        return [xid for xid in x11.windows_named(caption) if self.kind_of(xid) == kind]

    def count_windows(self, caption, kind):
        return len(self.windows_of_kind(caption, kind))

    def window(self, caption, kind):
        try:
            return wait_until(lambda: (self.windows_of_kind(caption, kind) or [None])[0],
                              WINDOW_S, f"a {kind} captioned '{caption}'", 0.1)
        except Failure:
            raise Failure(f"no {kind} captioned '{caption}'") from None

    def copied_box(self, caption):
        """Ctrl+C copies a Qt box as caption and message between rules, then its buttons, then
        its details."""
        return x11.copy_with(self.window(caption, "box"), "ctrl+c")

    def read_box(self, caption):
        copied = self.copied_box(caption)
        return sections(copied, 1, 1), sections(copied, 2, 2)

    def box_details(self, caption):
        return sections(self.copied_box(caption), 4)

    def workers_now(self):
        if self.proc is None:
            return []
        found = subprocess.run(["pgrep", "-P", str(self.proc.pid), "-f", "quillmere-report"],
                               stdout=subprocess.PIPE, text=True)
        return found.stdout.split()

    def expect_frame(self):
        """Fixed at its size, with a minimize button and none to maximize."""
        size = x11.window_size(self.main)
        if size != CLIENT_SIZE:
            raise Failure(f"size: {size}")
        hints = x11.property_text(self.main, "WM_NORMAL_HINTS")
        for bound in ("minimum", "maximum"):
            if f"{bound} size: {CLIENT_SIZE[0]} by {CLIENT_SIZE[1]}" not in hints:
                raise Failure(f"{bound} size: {hints}")
        # Motif hints: bit 0x10 of the functions is "maximize", 0x08 "minimize".
        mwm = re.sub(r".*= ", "", x11.property_text(self.main, "_MOTIF_WM_HINTS").strip())
        functions = int(mwm.split(",")[1].strip(), 0)
        if functions & 0x10:
            raise Failure(f"the window can be maximized: {mwm}")
        if not functions & 0x08:
            raise Failure(f"the window cannot be minimized: {mwm}")

    def without_library(self):
        """The viewer built to load a library that is not there, and what the system says."""
        return ([self.options.no_library],
                f"{self.library}: cannot open shared object file: No such file or directory.")


class WineViewer(Viewer):
    windows = True
    line_end_after_last = "\n"
    tool_encoding = "cp1252"   # Wine writes the ANSI code page's bytes

    def __init__(self, options):
        super().__init__(options)
        self.loader = options.loader
        self.library = options.library or "libdb53.dll"
        self.env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.own_prefix = not options.prefix
        self.tool_starts = 0
        if options.prefix:
            self.env["WINEPREFIX"] = options.prefix
        else:
            self.env["WINEPREFIX"] = os.path.join(self.work, "prefix")
            if options.prefix_template:
                subprocess.run(["cp", "-a", options.prefix_template, self.env["WINEPREFIX"]],
                               check=True)
            else:
                self.wine("wineboot", "-i")
        self.prefix = self.env["WINEPREFIX"]
        # Everything is on the prefix's own drive C:, as on a user's machine.
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.tools = tempfile.mkdtemp(prefix="e2e-tools.", dir=self.drive_c)
        self.files = tempfile.mkdtemp(prefix="e2e-files.", dir=self.drive_c)
        helpers = [options.reader, options.make_sample, options.harness]
        helpers += glob.glob(os.path.join(os.path.dirname(options.make_sample), "*.dll"))
        if options.make_killers:
            helpers.append(options.make_killers)
        for helper in helpers:
            shutil.copy(helper, self.tools)
        self.helper = {h: os.path.join(self.tools, os.path.basename(h)) for h in helpers}
        exe = options.viewer
        if self.own_prefix:
            # The program's folder as it is shipped: the executable, the report's worker and the
            # library.
            folder = os.path.join(self.drive_c, "Quillmere")
            os.mkdir(folder)
            shipped = [exe, os.path.join(os.path.dirname(exe), "quillmere-report.exe")]
            shipped += glob.glob(os.path.join(os.path.dirname(exe), "*.dll"))
            for f in shipped:
                shutil.copy(f, folder)
            exe = os.path.join(folder, os.path.basename(exe))
            # The open-file dialog reads every drive's label, and for the drive Z: that Wine
            # maps to the root Wine itself complains on standard error.
            os.remove(os.path.join(self.prefix, "dosdevices", "z:"))
        self.exe = exe
        self.command = [self.loader, exe]
        self.box_caption = self.box_caption_of(exe)
        self.reader = WindowReader(self.loader, self.helper[options.reader], self.env)

    def wine_starts(self):
        """Wine started so far: the viewer, the test's own programs and the window reader."""
        return len(self.procs) + self.tool_starts + WindowReader.starts

    def wine(self, *args):
        subprocess.run([self.loader, *args], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.tool_starts += 1

    def tool_command(self, args):
        self.tool_starts += 1
        program = self.helper.get(args[0], args[0])
        return [self.loader, program, *args[1:]]

    def query(self, *args):
        return self.reader.query(*args)

    def folder_of(self, command):
        folder = os.path.dirname(command[1])
        return folder if os.path.isdir(folder) else "/"

    def shown_path(self, path):
        """On the prefix's drive C:, as the dialog shows it."""
        inside = path[len(self.drive_c):] if path.startswith(self.drive_c) else path
        return "C:" + inside.replace("/", "\\")

    def count_windows(self, caption, kind):
        # A box is told from the main window, which may share its caption, by its class.
        return self.query("windows", caption)[1].count(kind)

    def window(self, caption, kind):
        code, lines = self.query("xid", caption, kind)
        if code != 0 or not lines:
            raise Failure(f"no {kind} captioned '{caption}'")
        xid = int(lines[0])
        try:
            wait_until(lambda: x11.window_exists(xid), WINDOW_S,
                       f"the X window of the {kind} '{caption}'", 0.1)
        except Failure:
            raise Failure(f"no {kind} captioned '{caption}'") from None
        return xid

    def read_box(self, caption):
        code, lines = self.query("box", caption)
        if code != 0:
            raise Failure(f"no box captioned '{caption}'")
        return (lines[0] if lines else ""), "\n".join(lines[1:]).rstrip("\n")

    def box_details(self, caption):
        """A task dialog's expandable area, read through the window API."""
        code, lines = self.query("box", caption, "details")
        if code != 0:
            raise Failure(f"no box captioned '{caption}'")
        return "\n".join(lines).rstrip("\n")

    def workers_now(self):
        # The processes of this prefix, by their Windows path and the prefix in their
        # environment: other prefixes may run reports too.
        found = subprocess.run(["pgrep", "-f", r"^[A-Za-z]:.*quillmere-report\.exe"],
                               stdout=subprocess.PIPE, text=True)
        mine = []
        for pid in found.stdout.split():
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if b"WINEPREFIX=" + os.fsencode(self.prefix) in environ:
                mine.append(pid)
        return mine

    def expect_frame(self):
        """Fixed at its size, with a minimize button and none to maximize."""
        self.expect_client_size(CLIENT_SIZE)
        code, lines = self.query("style", self.caption)
        if lines != ["maximize 0", "minimize 1", "sizable 0"]:
            raise Failure(f"frame: {lines}")

    def expect_client_size(self, size):
        lines = self.query("client", self.caption)[1]
        if lines != [f"{size[0]} {size[1]}"]:
            raise Failure(f"client size {lines}")

    def without_library(self):
        """The program alone in a folder, without its library."""
        alone = os.path.join(self.drive_c, "alone")
        os.mkdir(alone)
        shutil.copy(self.exe, alone)
        return [self.loader, os.path.join(alone, os.path.basename(self.exe))], "Module not found."

    def failure_log(self):
        try:
            listed = self.query("list")[1]
            focused = self.query("focus", self.caption)[1][:2]
        except Exception as e:  # the log of a failure must not hide it
            return f"no log of the windows: {e}"
        return ("windows up (class, caption):\n" + "\n".join(listed) +
                f"\nthe keyboard focus in '{self.caption}' (class, text):\n" + "\n".join(focused))

    def close(self):
        self.kill_all()
        self.reader.close()
        shutil.rmtree(self.tools, ignore_errors=True)
        shutil.rmtree(self.files, ignore_errors=True)
        if self.own_prefix:
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        super().close()


def boot_prefix(loader, prefix):
    """Boots a fresh prefix for the tests to copy: booting takes about a minute here."""
    shutil.rmtree(prefix, ignore_errors=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run([loader, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=True)


def sleep(seconds):
    """A pause a user makes, not a wait for something: the scenario's own timing."""
    time.sleep(seconds)

#!/usr/bin/python3
"""The real viewer as a screen reader reads it, through the desktop's accessibility bus.

Run on an X server of its own (tests/e2e/with_x_server.py). The test starts a D-Bus session of
its own (dbus-run-session) with its own runtime folder, turns accessibility on there as a screen
reader does (org.a11y.Status IsEnabled), starts the viewer and reads its tree with pyatspi: the
application, the frame, the pane with its name and description, the report read line by line
through the Text interface, the two buttons, and the error box as an alert with its message.

usage: accessibility_test.py VIEWER MAKE_SAMPLE REPORT_HARNESS
(the harness prints the core's own report of a file, whose statistics the pane must show)
"""
import os
import subprocess
import sys
import tempfile
import time

WAIT_S = 30
POLL_S = 0.1

PANE_NAME = "Statistics"
PANE_DESCRIPTION = ("The B-tree statistics of the database file opened: its name, then one "
                    "labelled number a line")
SAMPLE_KEYS = 2500  # what make_sample writes


def in_private_session():
    """Re-runs this script inside a D-Bus session and runtime folder of its own."""
    if os.environ.get("QUILLMERE_A11Y_SESSION") == "1":
        return
    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        env = dict(os.environ, QUILLMERE_A11Y_SESSION="1", XDG_RUNTIME_DIR=runtime)
        # Nothing of the desktop the test may be started from: no session bus, no bus of its
        # own for accessibility, no forced toolkit setting.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY", "NO_AT_BRIDGE"):
            env.pop(name, None)
        code = subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv],
                              env=env).returncode
    sys.exit(code)


in_private_session()

import gi  # noqa: E402  (only inside the private session)

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

failures = []
passed = 0


def check(condition, what):
    global passed
    if condition:
        print("   ok:", what)
        passed += 1
    else:
        print("FAIL:", what)
        failures.append(what)
    return condition


def turn_accessibility_on():
    """As a screen reader does at its start; the toolkit then joins the accessibility bus."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled",
                                         GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 10000, None)


def wait_for(what, find):
    """find() until it gives something, within WAIT_S."""
    deadline = time.monotonic() + WAIT_S
    while True:
        try:
            found = find()
        except Exception:  # the tree changes under the reader while the window comes
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %d s" % (what, WAIT_S))
        time.sleep(POLL_S)


def children(accessible):
    return [child for child in accessible if child is not None]


def describe(accessible, depth=0):
    """The tree as text, one object a line: role, then name."""
    lines = ["%s%s %r" % ("  " * depth, accessible.getRoleName(), accessible.name)]
    if accessible.getRole() != pyatspi.ROLE_TEXT:  # a text's scroll bars say nothing more
        for child in children(accessible):
            lines += describe(child, depth + 1)
    return lines


def viewer_application(pid):
    def find():
        for application in children(pyatspi.Registry.getDesktop(0)):
            if application.get_process_id() == pid:
                return application
        return None
    return wait_for("application of the viewer on the bus", find)


def lines_by_line_boundary(text):
    """The text as a screen reader reads it a line at a time: each line from the offset past
    the one before, with or without its line break."""
    lines, offset = [], 0
    while offset < text.characterCount and len(lines) <= text.characterCount:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if not start <= offset <= end:
            raise AssertionError("the line at %d is %d to %d" % (offset, start, end))
        lines.append(line.rstrip("\n"))
        offset = end if line.endswith("\n") else end + 1
    return lines


class Viewer:
    def __init__(self, command, cwd):
        self.process = subprocess.Popen(command, cwd=cwd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=WAIT_S)


def core_statistics(harness, sample):
    """The statistics' labels in the core's report of the file: the first word of each line
    after the file's and the blank one."""
    report = subprocess.run([harness, sample], check=True, stdout=subprocess.PIPE,
                            text=True).stdout
    return [(line.split() or [""])[0] for line in report.split("\n")[2:23]]


def check_window_with_report(viewer, make_sample, harness, work):
    sample = os.path.join(work, "sample.db")
    subprocess.run([make_sample, sample], check=True, stdout=subprocess.DEVNULL)
    statistics = core_statistics(harness, sample)
    print("== the window with a report")
    with Viewer([viewer, sample], work) as started:
        application = viewer_application(started.process.pid)
        check(application.getRole() == pyatspi.ROLE_APPLICATION and
              application.name == "quillmere", "an application named quillmere")

        def report_done():  # the window whatever its role, its pane whatever its name
            for window in children(application):
                for pane in children(window):
                    if (pane.getRole() == pyatspi.ROLE_TEXT and
                            "over_pgfree" in pane.queryText().getText(0, -1)):
                        return window, pane
            return None
        try:
            frame, pane = wait_for("window with a report in its pane", report_done)
        except AssertionError as error:
            print("\n".join(describe(application)))
            check(False, str(error))
            return
        tree = describe(application)
        print("\n".join(tree))
        windows = [c for c in children(application)]
        check(len(windows) == 1 and windows[0].getRole() == pyatspi.ROLE_FRAME and
              windows[0].name == "Quillmere", "one frame, named Quillmere")
        # By the roles themselves: their names differ between AT-SPI releases ("push button",
        # "button").
        parts = [(c.getRole(), c.name) for c in children(frame)]
        check(parts == [(pyatspi.ROLE_TEXT, PANE_NAME),
                        (pyatspi.ROLE_PUSH_BUTTON, "Open BerkeleyDB"),
                        (pyatspi.ROLE_PUSH_BUTTON, "Exit")],
              "in it the pane named %r and the buttons by their captions: %r" %
              (PANE_NAME, [(c.getRoleName(), c.name) for c in children(frame)]))
        check(pane.description == PANE_DESCRIPTION,
              "the pane's description says what it holds: %r" % pane.description)

        text = pane.queryText()
        lines = lines_by_line_boundary(text)
        print("\n".join("   | " + line for line in lines))
        check(lines == text.getText(0, -1).rstrip("\n").split("\n"),
              "read a line at a time, the pane gives its whole text")
        check(len(lines) == 2 + len(statistics) and lines[0] == "Opened: " + sample and
              lines[1] == "", "%d lines: the file, a blank one, the statistics" % len(lines))
        labels = [line.split()[0] for line in lines[2:] if line]
        check(labels == statistics and len(statistics) == 21 and statistics[0] == "magic" and
              statistics[-1] == "over_pgfree",
              "the core's 21 statistics in order, magic to over_pgfree: %r" % statistics)
        check("nkeys %d" % SAMPLE_KEYS in [" ".join(line.split()) for line in lines],
              "the sample's %d keys" % SAMPLE_KEYS)


def check_error_box(viewer, work):
    bad = os.path.join(work, "bad.db")
    with open(bad, "w") as file:
        file.write("no database here")
    print("== the error box")
    with Viewer([viewer, bad], work) as started:
        application = viewer_application(started.process.pid)

        def alert():
            return next((c for c in children(application)
                         if c.getRole() == pyatspi.ROLE_ALERT), None)
        try:
            box = wait_for("alert", alert)
        except AssertionError as error:
            print("\n".join(describe(application)))
            check(False, str(error))
            return
        print("\n".join(describe(box)))
        check(box.name == "quillmere", "an alert captioned as the box: %r" % box.name)
        labels = [c.name for c in children(box) if c.getRole() == pyatspi.ROLE_LABEL]
        check("Error #22: Invalid argument." in labels, "its message: %r" % labels)
        buttons = [c.name for c in pyatspi.findAllDescendants(
            box, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON)]
        check("OK" in buttons, "its OK button: %r" % buttons)


def main():
    viewer, make_sample, harness = (os.path.abspath(path) for path in sys.argv[1:4])
    turn_accessibility_on()
    with tempfile.TemporaryDirectory() as work:
        check_window_with_report(viewer, make_sample, harness, work)
        check_error_box(viewer, work)
    print("accessibility: %d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


sys.exit(main())

"""The real viewer as a screen reader reads it, through the desktop's accessibility bus.

Runs alone (--scenarios accessibility), on an X server of its own. A D-Bus session of its own
is started, with the viewer's runtime folder; accessibility is turned on there as a screen
reader does (org.a11y.Status IsEnabled), and the viewer's tree is read with pyatspi: the
application, the frame, the pane with its name and description, the report read line by line
through the Text interface, the two buttons, the error box as an alert with its message, and
the password dialog of an encrypted file with its masked entry named and focused.
"""
import os
import subprocess

import pytest

from quillmere_e2e.wait import Failure, wait_until

pytestmark = [pytest.mark.scenario("accessibility"), pytest.mark.window("qt")]

WAIT_S = 30

PANE_NAME = "Statistics"
PANE_DESCRIPTION = ("The statistics of the database file opened: its name, then one "
                    "labelled number a line")
SAMPLE_KEYS = 2500  # what make_sample writes

# Nothing of the desktop the test may be started from: no session bus, no bus of its own for
# accessibility, no forced toolkit setting.
DESKTOP_SETTINGS = ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY", "NO_AT_BRIDGE")


@pytest.fixture(scope="module")
def atspi(viewer):
    """pyatspi on a D-Bus session of the test's own, accessibility on; the viewer joins it."""
    env = dict(os.environ, XDG_RUNTIME_DIR=viewer.env["XDG_RUNTIME_DIR"])
    for name in DESKTOP_SETTINGS:
        env.pop(name, None)
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              env=env, stdout=subprocess.PIPE, text=True)
    saved = dict(os.environ)
    try:
        env["DBUS_SESSION_BUS_ADDRESS"] = daemon.stdout.readline().strip()
        if not env["DBUS_SESSION_BUS_ADDRESS"]:
            raise Failure("dbus-daemon gave no address")
        # The library connects with what this process's environment says, at its first use.
        os.environ.clear()
        os.environ.update(env)
        for name in DESKTOP_SETTINGS:
            viewer.env.pop(name, None)
        viewer.env["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]

        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        import pyatspi

        # As a screen reader does at its start; the toolkit then joins the accessibility bus.
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled",
                                             GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 10000, None)
        yield pyatspi
    finally:
        viewer.kill_all()
        daemon.terminate()
        daemon.wait()
        os.environ.clear()
        os.environ.update(saved)


def settled(find):
    """find, with nothing while the tree changes under the reader as a window comes."""
    def tried():
        try:
            return find()
        except Failure:
            raise
        except Exception:
            return None
    return tried


def children(accessible):
    return [child for child in accessible if child is not None]


def describe(atspi, accessible, depth=0):
    """The tree as text, one object a line: role, then name."""
    lines = ["%s%s %r" % ("  " * depth, accessible.getRoleName(), accessible.name)]
    if accessible.getRole() != atspi.ROLE_TEXT:  # a text's scroll bars say nothing more
        for child in children(accessible):
            lines += describe(atspi, child, depth + 1)
    return lines


def application_of(atspi, viewer, *args):
    """The viewer started with args, as its application on the bus."""
    viewer.kill_all()
    viewer.start(*args, main=False)
    pid = viewer.proc.pid
    return wait_until(settled(lambda: next(
        (a for a in children(atspi.Registry.getDesktop(0)) if a.get_process_id() == pid),
        None)), WAIT_S, "the application of the viewer on the bus")


def lines_by_line_boundary(atspi, text):
    """The text as a screen reader reads it a line at a time: each line from the offset past
    the one before, with or without its line break."""
    lines, offset = [], 0
    while offset < text.characterCount and len(lines) <= text.characterCount:
        line, start, end = text.getTextAtOffset(offset, atspi.TEXT_BOUNDARY_LINE_START)
        if not start <= offset <= end:
            raise Failure("the line at %d is %d to %d" % (offset, start, end))
        lines.append(line.rstrip("\n"))
        offset = end if line.endswith("\n") else end + 1
    return lines


@pytest.fixture(scope="module")
def statistics(files):
    """The statistics' labels in the core's report of the sample: the first word of each line
    after the file's and the blank one."""
    return [(line.split() or [""])[0] for line in files.expected.split("\n")[2:23]]


@pytest.fixture(scope="module")
def with_report(atspi, viewer, files):
    """The application, its window and the pane, once the pane holds the sample's report."""
    application = application_of(atspi, viewer, files.sample)

    def report_done():  # the window whatever its role, its pane whatever its name
        for window in children(application):
            for pane in children(window):
                if (pane.getRole() == atspi.ROLE_TEXT and
                        "over_pgfree" in pane.queryText().getText(0, -1)):
                    return window, pane
        return None
    try:
        frame, pane = wait_until(settled(report_done), WAIT_S,
                                 "the window with a report in its pane")
    except Failure as error:
        raise Failure(f"{error}\n" + "\n".join(describe(atspi, application))) from None
    print("\n".join(describe(atspi, application)))
    return application, frame, pane


def test_an_application_named_quillmere(atspi, with_report):
    application = with_report[0]
    assert application.getRole() == atspi.ROLE_APPLICATION and application.name == "quillmere"


def test_one_frame_named_quillmere(atspi, with_report):
    windows = children(with_report[0])
    assert len(windows) == 1 and windows[0].getRole() == atspi.ROLE_FRAME and \
        windows[0].name == "Quillmere", [(w.getRoleName(), w.name) for w in windows]


def test_in_it_the_pane_by_its_name_and_the_buttons_by_their_captions(atspi, with_report):
    # By the roles themselves: their names differ between AT-SPI releases ("push button",
    # "button").
    parts = [(c.getRole(), c.name) for c in children(with_report[1])]
    assert parts == [(atspi.ROLE_TEXT, PANE_NAME), (atspi.ROLE_PUSH_BUTTON, "Open BerkeleyDB"),
                     (atspi.ROLE_PUSH_BUTTON, "Exit")], \
        [(c.getRoleName(), c.name) for c in children(with_report[1])]


def test_the_panes_description_says_what_it_holds(with_report):
    assert with_report[2].description == PANE_DESCRIPTION


@pytest.fixture(scope="module")
def pane_lines(atspi, with_report):
    text = with_report[2].queryText()
    lines = lines_by_line_boundary(atspi, text)
    print("\n".join("   | " + line for line in lines))
    return text, lines


def test_read_a_line_at_a_time_the_pane_gives_its_whole_text(pane_lines):
    text, lines = pane_lines
    assert lines == text.getText(0, -1).rstrip("\n").split("\n")


def test_the_file_a_blank_line_then_the_statistics(pane_lines, files, statistics):
    lines = pane_lines[1]
    assert len(lines) == 2 + len(statistics), lines
    assert lines[0] == "Opened: " + files.sample and lines[1] == "", lines


def test_the_cores_21_statistics_in_order_magic_to_over_pgfree(pane_lines, statistics):
    labels = [line.split()[0] for line in pane_lines[1][2:] if line]
    assert labels == statistics and len(statistics) == 21 and statistics[0] == "magic" and \
        statistics[-1] == "over_pgfree", (labels, statistics)


def test_the_samples_keys(pane_lines):
    assert "nkeys %d" % SAMPLE_KEYS in [" ".join(line.split()) for line in pane_lines[1]]


@pytest.fixture(scope="module")
def error_box(atspi, viewer, files):
    """The alert of a file the library refuses; its viewer ends the report's (the tests above
    come first)."""
    application = application_of(atspi, viewer, files.path("bad file.db"))
    try:
        box = wait_until(settled(lambda: next((c for c in children(application)
                                               if c.getRole() == atspi.ROLE_ALERT), None)),
                         WAIT_S, "an alert")
    except Failure as error:
        raise Failure(f"{error}\n" + "\n".join(describe(atspi, application))) from None
    print("\n".join(describe(atspi, box)))
    return box


def test_an_alert_captioned_as_the_box(error_box):
    assert error_box.name == "quillmere"


def test_the_alert_gives_its_message(atspi, error_box):
    labels = [c.name for c in children(error_box) if c.getRole() == atspi.ROLE_LABEL]
    assert "Error #22: Invalid argument." in labels, labels


def test_the_alert_has_its_ok_button(atspi, error_box):
    buttons = [c.name for c in atspi.findAllDescendants(
        error_box, lambda a: a.getRole() == atspi.ROLE_PUSH_BUTTON)]
    assert "OK" in buttons, buttons


@pytest.fixture(scope="module")
def password_dialog(atspi, viewer, files, options):
    """The dialog that asks for an encrypted file's password (the tests above come first)."""
    path = files.path("encrypted for the reader.db")
    viewer.tool(options.make_sample, "--encrypted", "btree", path, stdin=b"the password")
    application = application_of(atspi, viewer, path)
    try:
        dialog = wait_until(settled(lambda: next((c for c in children(application)
                                                  if c.getRole() == atspi.ROLE_DIALOG and
                                                  c.name == "Password"), None)),
                            WAIT_S, "the password dialog")
    except Failure as error:
        raise Failure(f"{error}\n" + "\n".join(describe(atspi, application))) from None
    print("\n".join(describe(atspi, dialog)))
    return dialog


def test_the_password_entry_is_named_masked_and_focused(atspi, password_dialog):
    entries = atspi.findAllDescendants(
        password_dialog, lambda a: a.getRole() == atspi.ROLE_PASSWORD_TEXT)
    assert [e.name for e in entries] == ["Password"]
    assert entries[0].getState().contains(atspi.STATE_FOCUSED)
    assert (entries[0].description ==
            "The file encrypted for the reader.db is encrypted. Its password:")


def test_the_password_dialog_has_ok_and_cancel(atspi, password_dialog):
    buttons = [c.name for c in atspi.findAllDescendants(
        password_dialog, lambda a: a.getRole() == atspi.ROLE_PUSH_BUTTON)]
    assert sorted(buttons) == ["Cancel", "OK"], buttons

"""The end-to-end scenarios' options and fixtures: the viewer under test, on Linux or under Wine,
and the database files it opens, made through the real library.

    python3 -m pytest -p no:cacheprovider tests/e2e [--scenarios LIST] --make-sample EXE
        --harness EXE [--make-killers EXE] [--reader EXE] [--no-library EXE --library NAME]
        [--prefix-template DIR | --prefix DIR] [--loader WINE] --viewer EXE

--loader runs the viewer, Quillmere.exe, under Wine in a throwaway prefix of its own; without it
the viewer is the Linux executable. --make-prefix DIR (with --loader) boots a prefix for
--prefix-template and does nothing else; --screenshot FILE takes a picture of the window with a
report, nothing else; --list-scenarios FILE writes each scenario with the windows it applies
to, and on each the viewer and the time limit its marks ask for, which CMake makes one test of
each. A step of a scenario selected alone (-k) runs after the steps before it in its class, on
whose window it goes on.
"""

import os
import re
import shutil
import sys

import pytest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from quillmere_e2e.viewer import QtViewer, WineViewer  # noqa: E402
from quillmere_e2e.wait import Failure  # noqa: E402

# Not scenarios: each runs alone, when its option or --scenarios asks for it. Every other
# scenario mark of a test names a scenario: the marks are the one list of them.
ALONE = ("prefix", "screenshot", "accessibility")
WINDOWS = ("qt", "wine")
# The viewer a scenario runs on unless its viewer mark names the tests' build of it ("testing",
# which takes the report's time limit), and its time limit in seconds on each window unless its
# time_limit mark gives another.
VIEWERS = ("shipped", "testing")
TIME_LIMIT_S = {"qt": 120, "wine": 180}


def pytest_addoption(parser):
    group = parser.getgroup("quillmere", "the viewer under test")

    def path_option(name, help):
        group.addoption(name, default="", help=help)

    path_option("--viewer", "the viewer: the Linux executable, or Quillmere.exe with --loader")
    path_option("--loader", "Wine's loader, which then runs the viewer in a prefix of its own")
    path_option("--make-sample", "makes the fixture database (for Windows, a Windows program)")
    path_option("--harness", "prints the core's report of a file, the reference for the pane")
    path_option("--make-killers", "makes the files that kill the library (killers scenario)")
    path_option("--reader", "Windows: reads the windows' texts through the window API")
    path_option("--no-library", "Linux: the viewer built to load a library that is not there")
    path_option("--library", "the library's name as the viewer gives it when it is missing")
    path_option("--prefix-template", "Windows: the throwaway prefix starts as a copy of this one")
    path_option("--prefix", "Windows: run in this prefix as it is (where the program was installed)")
    path_option("--make-prefix", "Windows: boots a fresh prefix there for --prefix-template")
    path_option("--screenshot", "takes a picture of the window with a report, nothing else")
    group.addoption("--caption", default="Quillmere", help="the main window's caption")
    group.addoption("--scenarios", default="",
                    help="comma-separated names of the tests' scenario marks (default: every "
                         "one that applies to the window)")
    path_option("--list-scenarios", "writes each scenario with a window it applies to, a line "
                                    "each, to this file, and runs nothing (for CMake)")


def absolute(value):
    """Paths made absolute: the viewer runs in a folder of its own."""
    return os.path.realpath(value) if "/" in value and os.path.exists(value) else value


class Options:
    def __init__(self, config):
        get = config.getoption
        for name in ("viewer", "loader", "make_sample", "harness", "make_killers", "reader",
                     "no_library", "library", "prefix_template", "prefix", "make_prefix"):
            setattr(self, name, absolute(get(name)))
        self.screenshot = os.path.abspath(get("screenshot")) if get("screenshot") else ""
        self.caption = get("caption")
        self.windows = bool(self.loader)
        self.window = "wine" if self.windows else "qt"


def pytest_configure(config):
    config.addinivalue_line("markers", "scenario(name): the scenario a test belongs to")
    config.addinivalue_line("markers", "window(name): the one window (qt or wine) it applies to")
    config.addinivalue_line("markers", "needs(option, window=None): a tool the scenario cannot "
                                       "go without (on that window)")
    config.addinivalue_line("markers", "viewer(name): the viewer it runs on, shipped (the "
                                       "default) or testing")
    config.addinivalue_line("markers", "time_limit(qt=S, wine=S): its time limit in seconds on "
                                       "each window, for CMake")
    config.quillmere = Options(config)
    config.pluginmanager.register(StepsBefore(), "quillmere_steps_before")


def scenario_of(item):
    mark = item.get_closest_marker("scenario")
    return mark.args[0] if mark else None


def windows_of(item):
    window = item.get_closest_marker("window")
    return [window.args[0]] if window else list(WINDOWS)


def viewer_of(item):
    mark = item.get_closest_marker("viewer")
    viewer = mark.args[0] if mark else "shipped"
    if viewer not in VIEWERS:
        raise pytest.UsageError(f"{item.nodeid}: no viewer '{viewer}'")
    return viewer


def time_limit_of(item, window):
    mark = item.get_closest_marker("time_limit")
    return (mark.kwargs if mark else {}).get(window, TIME_LIMIT_S[window])


def list_scenarios(items, path):
    """Each scenario with each window that one of its tests applies to, in the tests' order, and
    the viewer and time limit it runs with there: "SCENARIO WINDOW VIEWER SECONDS"."""
    lines = {}
    for item in items:
        scenario = scenario_of(item)
        if scenario in (None, *ALONE):
            continue
        for window in windows_of(item):
            line = f"{scenario} {window} {viewer_of(item)} {time_limit_of(item, window)}"
            if lines.setdefault((scenario, window), line) != line:
                raise pytest.UsageError(f"the tests of '{scenario}' differ in their viewer or "
                                        f"time limit: {lines[(scenario, window)]}, {line}")
    with open(path, "w") as out:
        out.write("".join(line + "\n" for line in lines.values()))


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    options = config.quillmere
    config.quillmere_collected = list(items)
    # No run would select a test without its scenario: none may pass unnoticed.
    unmarked = [item.nodeid for item in items if scenario_of(item) is None]
    if unmarked:
        raise pytest.UsageError("without a scenario mark: " + " ".join(unmarked))
    if config.getoption("list_scenarios"):
        list_scenarios(items, config.getoption("list_scenarios"))
        pytest.exit("scenarios listed", returncode=0)
    scenarios = {scenario_of(item) for item in items} - {None}
    asked = [s for s in config.getoption("scenarios").split(",") if s]
    for s in asked:
        if s not in scenarios:
            raise pytest.UsageError(f"no scenario '{s}'")
    if options.make_prefix:
        wanted = {"prefix"}
    elif options.screenshot:
        wanted = {"screenshot"}
    else:
        wanted = set(asked) if asked else scenarios - set(ALONE)
    kept, dropped = [], []
    for item in items:
        (kept if scenario_of(item) in wanted else dropped).append(item)
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept
    # A scenario or row of one window only is skipped on the other; a scenario without a tool it
    # needs is skipped unless asked for by name, which the setup then refuses.
    ran = set()
    for item in items:
        window = item.get_closest_marker("window")
        if window and window.args[0] != options.window:
            item.add_marker(pytest.mark.skip(reason=f"for the {window.args[0]} window only"))
            continue
        needs = needed(item)
        if needs and scenario_of(item) not in asked:
            item.add_marker(pytest.mark.skip(reason=f"no {needs}"))
            continue
        ran.add(scenario_of(item))
    for s in set(asked) - ran:
        raise pytest.UsageError(f"the scenario '{s}' does not apply to the {options.window} window")


class StepsBefore:
    """A step selected alone (-k) goes on from the viewer as the steps before it in its class
    leave it: they are selected with it and run first, as in a run of the whole scenario."""

    @pytest.hookimpl(trylast=True)
    def pytest_collection_modifyitems(self, config, items):
        collected = getattr(config, "quillmere_collected", None)
        if collected is None:
            return
        wanted = set(items)
        for item in items:
            if item.cls is None:
                continue
            for earlier in collected:
                if earlier is item:
                    break
                if earlier.cls is item.cls:
                    wanted.add(earlier)
        items[:] = [item for item in collected if item in wanted]


def needed(item):
    """The option that the item needs on this window and that was not given, if any."""
    needs = item.get_closest_marker("needs")
    options = item.config.quillmere
    if (needs and needs.kwargs.get("window", options.window) == options.window and
            not getattr(options, needs.args[0])):
        return "--" + needs.args[0].replace("_", "-")
    return None


def pytest_runtest_setup(item):
    if needed(item):
        pytest.fail(f"{needed(item)} is needed", pytrace=False)
    # The steps of a scenario run in one viewer, in order: after one fails the rest cannot.
    failed = getattr(item.parent, "_quillmere_failed", None)
    if failed:
        pytest.skip(f"an earlier step failed: {failed}")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed and item.cls is not None:
        item.parent._quillmere_failed = item.name
        viewer = _viewer_made.get("viewer")
        if viewer is not None and report.when == "call":
            log = viewer.failure_log()
            if log:
                report.sections.append(("the windows at the failure", log))


_viewer_made = {}


@pytest.fixture(scope="session")
def options(pytestconfig):
    return pytestconfig.quillmere


@pytest.fixture(scope="session")
def viewer(options):
    if not options.viewer:
        pytest.fail("--viewer is needed", pytrace=False)
    if not (options.make_sample and options.harness):
        pytest.fail("--make-sample and --harness are needed", pytrace=False)
    if options.windows and not options.reader:
        pytest.fail("--reader is needed for a Windows program", pytrace=False)
    made = WineViewer(options) if options.windows else QtViewer(options)
    _viewer_made["viewer"] = made
    yield made
    _viewer_made.pop("viewer", None)
    made.close()
    if made.windows:
        _viewer_made["wine_starts"] = made.wine_starts()


def pytest_terminal_summary(terminalreporter):
    # Each start of Wine costs a second or more: the count shows what a change costs.
    if "wine_starts" in _viewer_made:
        terminalreporter.write_line(f"Wine starts: {_viewer_made['wine_starts']}")


@pytest.fixture(scope="class", autouse=True)
def _scenario_ends(request):
    """Whatever a scenario left running ends with it. A test outside a class is no step of a
    scenario: its module's fixtures end what they started."""
    yield
    viewer = _viewer_made.get("viewer")
    if viewer is not None and request.cls is not None:
        viewer.kill_all()


class Files:
    """The fixtures: a sample database made through the library, and files it refuses."""

    def __init__(self, viewer, options):
        self.dir = viewer.files
        self.sample = self.path("sample.db")
        viewer.tool(options.make_sample, viewer.shown_path(self.sample))
        with open(self.path("bad file.db"), "w") as f:
            f.write("no database here")
        os.mkdir(self.path("folder.db"))
        shutil.copy(self.sample, self.path("folder.db", "inside.db"))
        self.expected = viewer.reference(self.sample)
        lines = self.expected.split("\n")
        if len(lines) != 23 or "nkeys        2500" not in lines:
            raise Failure(f"reference report: {self.expected}")
        # Only the metadata page: the open works, the statistics fail.
        pagesize = int(re.search(r"^pagesize *(.*)$", self.expected, re.M).group(1))
        with open(self.sample, "rb") as whole, open(self.path("cut.db"), "wb") as cut:
            cut.write(whole.read(pagesize))
        if not viewer.windows:
            os.mkfifo(self.path("pipe.db"))

    def path(self, *names):
        return os.path.join(self.dir, *names)


@pytest.fixture(scope="session")
def files(viewer, options):
    return Files(viewer, options)


@pytest.fixture(scope="session")
def killers(viewer, options, files):
    """The files that kill the library, as make_killer_files makes and lists them: each name
    with how the library crashes on it on this system (empty: it loops)."""
    try:
        listed = viewer.tool(options.make_killers, viewer.shown_path(files.dir))
    except Failure as e:
        raise Failure(f"make_killer_files: {e}") from None
    return [tuple(line.split("|", 1)) for line in listed.split("\n") if line]

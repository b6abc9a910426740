"""The window reader's serving mode against its command line: the same answers, output and exit
code, to query after query, all through the one start of Wine that the run's reader made."""
import subprocess

import pytest

from outside import REPORT_LINES, Viewer
from quillmere_e2e.reader import WindowReader

# With the main window showing the sample's report; each row one of the reader's commands.
QUERIES = [
    ("acp",),
    ("list",),
    ("windows", "Quillmere"),
    ("client", "Quillmere"),
    ("style", "Quillmere"),
    ("focus", "Quillmere"),
    ("accessible", "Quillmere"),
    ("xid", "Quillmere", "main"),
    ("windows", "Quillmère żółw"),  # none so captioned: no line, exit code 0
    ("unknown", "Quillmere"),  # exit code 2
    (),  # the usage: exit code 2
]


@pytest.fixture(scope="module")
def shown(options, work, reader):
    viewer = Viewer(options, work, reader)
    viewer.start("sample.db")
    main = viewer.main_window()
    viewer.pane(main, REPORT_LINES)  # the report is in
    yield
    viewer.finish(main)


def one_shot(options, *args):
    done = subprocess.run([options.wine, options.reader, *args], stdout=subprocess.PIPE)
    return done.returncode, done.stdout.decode("utf-8").replace("\r", "").splitlines()


@pytest.mark.parametrize("args", QUERIES, ids=lambda args: "-".join(args) or "none")
def test_serving_answers_as_the_command_line(options, reader, shown, args):
    assert reader.query(*args) == one_shot(options, *args)


def test_one_start_answers_every_query(reader, shown):
    starts = WindowReader.starts
    for _ in range(10):
        for args in QUERIES:
            code, lines = reader.query(*args)
            assert code == (2 if args in [(), ("unknown", "Quillmere")] else 0), args
    assert reader.query("client", "Quillmere") == (0, ["353 418"])
    assert WindowReader.starts == starts == 1

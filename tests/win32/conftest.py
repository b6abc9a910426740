"""The real Quillmere.exe under Wine on an X server, driven from outside: the run's options, its
one Wine session, its files and the window reader, and the program started and ended per test."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path
from types import SimpleNamespace

import pytest

from outside import Viewer
from quillmere_e2e.reader import WindowReader


def pytest_addoption(parser):
    group = parser.getgroup("quillmere", "the Windows program driven from outside")
    group.addoption("--wine", help="Wine's loader")
    group.addoption("--folder", help="the program's folder: Quillmere.exe, its worker, the library")
    group.addoption("--make-sample", help="makes the sample database (a Windows program)")
    group.addoption("--reader", help="the window reader (WindowReader.c)")
    group.addoption("--xdnd-drop", help="the X client that drops files (XdndDrop.c)")
    group.addoption("--faulty-worker", help="the test build of the worker, which fails on command")


@pytest.fixture(scope="session")
def options(request):
    names = ("wine", "folder", "make_sample", "reader", "xdnd_drop", "faulty_worker")
    values = {name: request.config.getoption(name) for name in names}
    missing = [name for name, value in values.items() if not value]
    if missing:
        pytest.skip("needs the Windows build under Wine: --" +
                    ", --".join(name.replace("_", "-") for name in missing))
    return SimpleNamespace(**values)


@pytest.fixture(scope="session")
def wine_session(options):
    """One Wine session for the whole run: each start of a program then skips Wine's own
    start-up."""
    subprocess.run(["wineserver", "-p"], check=True)
    yield
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)


@pytest.fixture(scope="session")
def work(options, wine_session):
    """The run's folder, with the sample and its copies, and the Windows paths of the files."""
    path = Path(tempfile.mkdtemp(prefix="quillmere-outside-"))
    subprocess.run([options.wine, options.make_sample, str(path / "sample.db")], check=True)
    shutil.copy(path / "sample.db", path / "-x.db")
    shutil.copy(path / "sample.db", path / "copy.db")
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def dos(options, work):
    """The Windows path of a file of the run's folder by its name ("" the folder), as the window
    shows it: the folder's asked of Wine once, as each start of Wine takes a second or more, and
    a plain name is the same on either side."""
    out = subprocess.run([options.wine, "winepath", "-w", str(work)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True).stdout
    paths = out.decode().replace("\r", "").splitlines()
    assert len(paths) == 1, f"winepath: {out!r}"
    return lambda name: paths[0] + "\\" + name if name else paths[0]


@pytest.fixture(scope="session")
def reader(options, wine_session):
    with WindowReader(options.wine, options.reader, dict(os.environ)) as reader:
        yield reader


@pytest.fixture
def viewer(options, work, reader):
    viewer = Viewer(options, work, reader)
    yield viewer
    viewer.kill()  # what a failed test left running

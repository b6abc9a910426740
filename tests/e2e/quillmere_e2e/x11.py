"""The X server as a user meets it: windows by their name, keys into the focused one, and the
clipboard. There is no window manager under Xvfb, so focus is given as a click would."""

import subprocess

from .wait import Failure, wait_until


def _run(*args, check=False, input=None, output=True):
    # Bounded: "windowfocus --sync" waits for ever on a window that never takes the focus.
    try:
        return subprocess.run(args, input=input, check=check, stderr=subprocess.DEVNULL,
                              stdout=subprocess.PIPE if output else subprocess.DEVNULL,
                              timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(map(str, args))} did not end within 30 s") from None


def _text(data):
    # A name that is not UTF-8 stays distinct from its decoded look.
    return data.decode("utf-8", "surrogateescape")


def windows_named(caption):
    """Ids of the visible windows named exactly caption (xdotool's own matching ignores case)."""
    found = _run("xdotool", "search", "--onlyvisible", "--name", f"^{caption}$")
    ids = []
    for word in found.stdout.split():
        xid = int(word)
        name = _run("xdotool", "getwindowname", str(xid))
        if name.returncode == 0 and _text(name.stdout).rstrip("\n") == caption:
            ids.append(xid)
    return ids


def window_exists(xid):
    return _run("xdotool", "getwindowname", str(xid)).returncode == 0


def window_size(xid):
    """The window's width and height as the X server has it."""
    out = _text(_run("xdotool", "getwindowgeometry", str(xid), check=True).stdout)
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Geometry:"):
            width, height = line.split()[1].split("x")
            return int(width), int(height)
    raise Failure(f"no geometry for window {xid}: {out}")


def is_viewable(xid):
    out = _run("xwininfo", "-id", str(xid))
    return out.returncode == 0 and b"Map State: IsViewable" in out.stdout


def property_text(xid, name):
    """One property of the window as xprop prints it, empty when it is not set."""
    return _text(_run("xprop", "-id", str(xid), name).stdout)


def focus(xid):
    """Gives the window the keyboard, as clicking it would. Wine makes a window's X window
    before it maps it, and a window not on the screen cannot take the focus."""
    wait_until(lambda: is_viewable(xid), 10, f"window {xid} on the screen", 0.05)
    _run("xdotool", "windowfocus", "--sync", str(xid), check=True)


def keys(*keys, delay_ms=20):
    _run("xdotool", "key", "--delay", str(delay_ms), *keys, check=True)


def type_text(text, delay_ms=10):
    """Types into the focused window; for a letter the layout lacks, xdotool maps a key briefly."""
    _run("xdotool", "type", "--delay", str(delay_ms), text, check=True)


def click(xid, x, y):
    """A click at a point of the window, in its own coordinates."""
    _run("xdotool", "mousemove", "--window", str(xid), str(x), str(y), "click", "1", check=True)


def clipboard():
    """The clipboard's text, empty when nothing holds it."""
    return _text(_run("xclip", "-o", "-selection", "clipboard").stdout)


def clear_clipboard():
    """Empties the clipboard, and waits until it reads back empty."""
    # xclip stays behind to serve the selection: no pipe of ours may be left open to it.
    _run("xclip", "-i", "-selection", "clipboard", input=b"", check=True, output=False)
    wait_until(lambda: clipboard() == "", 1.0, "an empty clipboard", 0.02)


def copy_with(xid, *keys_to_press, timeout=10.0):
    """Gives the window the focus, empties the clipboard, presses the keys that copy, and returns
    what the clipboard then holds, line breaks as LF."""
    focus(xid)
    return copy_keys(*keys_to_press, timeout=timeout)


def copy_keys(*keys_to_press, timeout=10.0):
    """copy_with into the window that has the focus now, as a dialog's own control."""
    clear_clipboard()
    # Twice when nothing came: on a loaded machine the X server may drop a key of the first.
    for attempt in (1, 2):
        keys(*keys_to_press)
        try:
            text = wait_until(clipboard, timeout / 2, "a copy", 0.05)
        except Failure:
            if attempt == 2:
                raise Failure(f"nothing was copied by {' '.join(keys_to_press)}") from None
            continue
        return text.replace("\r", "")
    raise AssertionError("not reached")

#!/usr/bin/python3
"""Runs a command on an X server of its own, and ends the server before it returns.

The server never resets. By default Xvfb resets when its last client leaves, and drops a
client that connects meanwhile: in the accessibility test, the test's own first client leaves
just as the viewer connects. Xvfb picks a free display itself and names it on a pipe (-displayfd), so no
two servers race for one number, and the server has exited before this returns, so none
outlives its test.

usage: with_x_server.py [--screen WIDTHxHEIGHTxDEPTH] COMMAND [ARGUMENT...]
"""
import argparse
import os
import secrets
import select
import signal
import subprocess
import sys
import tempfile

START_S = 30  # for the server to name its display
END_S = 10    # for the server to exit once asked


def add_cookie(authority, display, cookie):
    subprocess.run(["xauth", "-q", "-f", authority, "add", display, ".", cookie], check=True,
                   timeout=START_S)


def start_server(screen, authority, log):
    """The server and its display; the server reads its cookies from authority."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
                               "-nolisten", "tcp", "-noreset", "-auth", authority],
                              pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=log, stderr=log)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb", buffering=0) as names:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([names], [], [], START_S)
            chunk = names.read(64) if ready else b""
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        stop(server)
        return None, None
    return server, ":" + number.strip().decode()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=END_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--screen", default="1024x768x24")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("a command to run is needed")

    with tempfile.TemporaryDirectory(prefix="x-server-") as folder:
        authority = os.path.join(folder, "Xauthority")
        open(authority, "wb").close()
        cookie = secrets.token_hex(16)
        # The server takes every cookie in its file, whatever display an entry names; the
        # entry for the display it picks is added once that is known, for the clients.
        add_cookie(authority, ":0", cookie)
        with open(os.path.join(folder, "server.log"), "w+b") as log:
            server, display = start_server(args.screen, authority, log)
            if server is None:
                log.seek(0)
                sys.stderr.write(log.read().decode(errors="replace"))
                sys.exit("with_x_server: Xvfb did not start within %d s" % START_S)
            try:
                add_cookie(authority, display, cookie)
                env = dict(os.environ, DISPLAY=display, XAUTHORITY=authority)
                command = subprocess.Popen(args.command, env=env)

                def pass_on(signum, _frame):  # a test runner's time limit ends the command too
                    command.send_signal(signum)
                for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                    signal.signal(signum, pass_on)
                code = command.wait()
            finally:
                stop(server)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())

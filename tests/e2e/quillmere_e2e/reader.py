"""The window reader (WindowReader.c) started once under Wine and asked query after query.

Each start of a Windows program costs Wine a second or more; its "serve" command answers every
query of a run through one start. A query is the one-shot command line's arguments; its answer
is that command's output and exit code.
"""
import queue
import subprocess
import threading

from .wait import Failure

TERMINATOR = "\x1e"


class WindowReader:
    starts = 0  # Wine starts of the reader, over all readers: what a run's tests count

    def __init__(self, loader: str, exe: str, env: dict):
        self._command = [loader, exe, "serve"]
        self._env = env
        self._process = None
        self._lines = None
        self._start()

    def _start(self):
        # Standard error is left to the caller's, where the reader's reasons for an exit code go.
        self._process = subprocess.Popen(self._command, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, env=self._env)
        WindowReader.starts += 1
        self._lines = queue.Queue()
        # A thread of its own reads, so that a query can give up on a reader that hangs.
        threading.Thread(target=self._read, args=(self._process.stdout, self._lines),
                         daemon=True).start()

    @staticmethod
    def _read(stream, lines):
        with stream:
            for line in stream:
                lines.put(line.decode("utf-8", errors="replace").rstrip("\n").replace("\r", ""))
        lines.put(None)

    def query(self, *args, timeout=40.0) -> tuple[int, list[str]]:
        """Runs one command of the reader; its exit code and output lines."""
        if any("\t" in a or "\n" in a or "\r" in a for a in args):
            raise ValueError(f"an argument with a tab or line break: {args!r}")
        if self._process is None:  # ended by a query that got no answer
            self._start()
        try:
            self._process.stdin.write(("\t".join(args) + "\n").encode("utf-8"))
            self._process.stdin.flush()
        except BrokenPipeError:
            pass  # the reader has ended: told below by the end of its output
        output = []
        while True:
            try:
                line = self._lines.get(timeout=timeout)
            except queue.Empty:
                self._end(kill=True)  # its next answer would be this query's
                raise Failure(f"the window reader did not answer {args!r} within {timeout} s; "
                              f"it wrote: {output!r}") from None
            if line is None:
                code = self._end(kill=False)
                raise Failure(f"the window reader ended (exit code {code}) on {args!r}; "
                              f"it wrote: {output!r}")
            if line.startswith(TERMINATOR):
                return int(line[len(TERMINATOR):]), output
            output.append(line)

    def _end(self, kill):
        process, self._process = self._process, None
        if process is None:
            return None
        if kill:
            process.kill()
        try:
            process.stdin.close()
        except OSError:
            pass  # what was still buffered for a reader that has ended
        try:
            return process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            return process.wait()

    def close(self):
        """Ends the reader: the end of its input."""
        self._end(kill=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

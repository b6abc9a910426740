"""The one place the tests wait: every loop that polls for a window, a copy or a process."""

import time


class Failure(AssertionError):
    """What a user would see go wrong; pytest reports it as a failed assertion."""


def wait_until(predicate, timeout=30.0, what="", interval=0.1):
    """Calls predicate until it returns something truthy and returns that, or raises Failure
    once timeout seconds have gone by. A Failure the predicate raises ends the wait at once."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"{what} did not come within {timeout} s")
        time.sleep(interval)

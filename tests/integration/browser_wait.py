# What the browser walks share: a failed step, and a wait for what the page shows next.
import time


class Failed(Exception):
    pass


def wait(condition, what, limit=30):
    """condition's first true value within limit seconds; a page between loads may throw meanwhile."""
    deadline = time.time() + limit
    last = None
    while time.time() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the page may be between loads
            last = error
        time.sleep(0.1)
    raise Failed(what + (' (' + str(last) + ')' if last else ''))

"""Windows on a private X server, driven as a user drives them: typed keys
and clicks through xdotool (XTEST, so toolkits take them as real input),
and one window taken as a PNG once it has painted. There is no window
manager on the server: focus is given with XSetInputFocus.

Everything here waits by polling the server against a deadline, never by a
fixed sleep, and answers None (or False) where the window does not come up
or a tool is missing, so that a caller can skip its picture and say why."""

import os
import shutil
import subprocess
import time


def missing_tools():
    """The tools this needs that are not installed, as a sentence, or None."""
    absent = [t for t in ("xdotool", "xwd", "convert") if shutil.which(t) is None]
    if not absent:
        return None
    return (f"{', '.join(absent)} not installed (tools/ensure-deps test installs xdotool, x11-apps and "
            "imagemagick)")


def xdotool(display, *words):
    done = subprocess.run(["xdotool", *words], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=30)
    return done.stdout if done.returncode == 0 else None


def windows(display):
    """The visible windows as {id: title}."""
    found = xdotool(display, "search", "--onlyvisible", "--name", ".*") or ""
    return {w: (xdotool(display, "getwindowname", w) or "").strip() for w in found.split()}


def wait_for_window(display, wanted, seconds, alive=lambda: True):
    """The id and title of the first visible window whose title wanted()
    accepts, or None at the deadline or once alive() (the program that
    should open it is still running) is false."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and alive():
        for window, title in windows(display).items():
            if wanted(title):
                return window, title
        time.sleep(0.1)
    return None


def wait_for_new_window(display, known, seconds):
    """A visible window that is not among known (a menu that opened), or
    None at the deadline."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        new = [w for w in windows(display) if w not in known]
        if new:
            return new[0]
        time.sleep(0.1)
    return None


def grab(display, window):
    """The window's pixels as an xwd image (bytes), or None."""
    done = subprocess.run(["xwd", "-silent", "-display", display, "-id", window], capture_output=True, timeout=30)
    return done.stdout if done.returncode == 0 and done.stdout else None


def painted(image):
    """Whether an xwd image holds more than one colour (a window that is
    mapped but not yet drawn is a single flat colour)."""
    done = subprocess.run(["convert", "xwd:-", "-format", "%k", "info:"], input=image, capture_output=True,
                          timeout=30)
    return done.returncode == 0 and done.stdout.strip().isdigit() and int(done.stdout) > 1


def same_as(image, path):
    """Whether an xwd image shows what the PNG at path shows."""
    if path is None:
        return False
    done = subprocess.run(["convert", "xwd:-", "-trim", "+repage", "png:-"], input=image, capture_output=True,
                          timeout=30)
    if done.returncode != 0:
        return False
    compare = subprocess.run(["compare", "-metric", "AE", "png:-", path, "null:"], input=done.stdout,
                             capture_output=True, timeout=30)
    return compare.returncode == 0


def save_painted(display, window, path, seconds, differs_from=None):
    """The window as a PNG once it has painted and stopped changing (two
    grabs in a row the same), the plain background beyond its controls
    trimmed away; False at the deadline. With differs_from (an earlier
    picture of the same window) it waits for the window to have changed
    from that one too."""
    deadline = time.monotonic() + seconds
    previous = None
    while time.monotonic() < deadline:
        image = grab(display, window)
        if image and image == previous and painted(image) and not same_as(image, differs_from):
            return subprocess.run(["convert", "xwd:-", "-trim", "+repage", path], input=image, capture_output=True,
                                  timeout=30).returncode == 0
        previous = image
        time.sleep(0.2)
    return False

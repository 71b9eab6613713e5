"""Ardour's window (the GUI, ardour7, under a private Xvfb) on the session
the headless check builds: the capture on a stereo track with the
four-output plugin inserted, strict I/O off, into a four-input master. The
plugin's own window (Ardour's generic controls for its ports) is opened and
kept as a picture, ardour-plugin.png in the screenshots folder.

Ardour runs with a private library folder that holds one audio backend,
the dummy one (no sound server, no device), so that its engine dialog
offers nothing else. Every step waits for its window against a deadline; a
window that does not come up skips the picture with the reason, and the
check itself fails only where the session cannot be built."""

import os
import shutil
import signal
import subprocess

import xwindows
from ardourhost import CREATE, RUN, capture_record, lua, place_capture
from audacityhost import Xvfb
from hosts import SKIP, log

LIBRARY = "/usr/lib/ardour7"
CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
</Ardour>
"""
# Where the first strip's first processor (the plugin, above the fader)
# sits in the Mixer on a 1280x1024 screen.
STRIP_PLUGIN = ("340", "207")
# The session as the headless check leaves it just before its export.
SAVE = RUN.split("local export")[0] + "close_session()\n"


def private_library(folder):
    """Ardour's library folder with the dummy backend alone."""
    os.makedirs(os.path.join(folder, "backends"))
    for name in os.listdir(LIBRARY):
        if name != "backends":
            os.symlink(os.path.join(LIBRARY, name), os.path.join(folder, name))
    os.symlink(os.path.join(LIBRARY, "backends", "libdummy_audiobackend.so"),
               os.path.join(folder, "backends", "libdummy_audiobackend.so"))


def executable():
    found = [n for n in os.listdir(LIBRARY) if n.startswith("ardour-") and n[len("ardour-"):][:1].isdigit()]
    return os.path.join(LIBRARY, found[0]) if len(found) == 1 else None


def plugin_window(display, work, path, gui):
    """Opens the Mixer (Alt+M) and double-clicks the plugin in the track's
    processor box, as a user opens its window; keeps that window as path.
    The processor box's place is the one Ardour 7 gives the first strip on
    this screen: where the window does not come up, the picture is skipped
    with the reason."""
    main = xwindows.wait_for_window(display, lambda title: title.endswith("- Ardour"), 90,
                                    lambda: gui.poll() is None)
    if main is None:
        said = open(os.path.join(work, "ardour.log"), errors="replace").read().splitlines()[-5:]
        log(f"no picture of the plugin's window: Ardour's editor did not open "
            f"(exit status {gui.poll()}, windows {xwindows.windows(display)}): " + " / ".join(said))
        return
    # Painted and settled before any key: the session is still loading
    # while the window first shows.
    settled = os.path.join(work, "ardour-editor.png")
    if not xwindows.save_painted(display, main[0], settled, 60):
        log("no picture of the plugin's window: Ardour's editor did not settle in 60 s")
        return
    xwindows.xdotool(display, "windowfocus", "--sync", main[0])
    xwindows.xdotool(display, "key", "alt+m")
    mixer = os.path.join(work, "ardour-mixer.png")
    if not xwindows.save_painted(display, main[0], mixer, 60, differs_from=settled):
        log("no picture of the plugin's window: Ardour's mixer did not show in 60 s")
        return
    xwindows.xdotool(display, "mousemove", "--window", main[0], *STRIP_PLUGIN, "click", "--repeat", "2", "1")
    window = xwindows.wait_for_window(display, lambda title: "Zelvane" in title, 60)
    if window is None:
        log(f"no picture of the plugin's window: it did not open ({xwindows.windows(display)})")
        return
    if not xwindows.save_painted(display, window[0], path, 60):
        log(f"no picture of the plugin's window: {window[1]!r} did not paint in 60 s")
        return
    log(f"the plugin's window, {window[1]!r}: {path}")


def check_ardourgui(args, env, work):
    program = executable() if os.path.isdir(LIBRARY) else None
    if program is None or shutil.which("ardour7-lua") is None:
        print("hosts: Ardour 7 is not installed (tools/ensure-deps test installs the ardour package)")
        return SKIP
    why = xwindows.missing_tools()
    if why:
        print(f"hosts: {why}")
        return SKIP
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".config", "ardour7"))
    folder = os.path.join(work, "quad")
    capture = capture_record(args, work)
    lenv = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_CACHE_HOME=os.path.join(home, ".cache"), ZELVANE_SESSION_DIR=folder, ZELVANE_LAYOUT="quad",
                ZELVANE_FRAMES=str(capture.frames), ZELVANE_RATE=str(capture.rate))
    lua(CREATE, lenv, "window, create")
    place_capture(os.path.join(folder, "cd4.ardour"), os.path.join(folder, "interchange", "quad", "audiofiles"),
                  capture)
    lua(SAVE, lenv, "window, insert")

    # Ardour asks a first-time user through a wizard: this home has been here.
    open(os.path.join(home, ".config", "ardour7", ".a7"), "w").close()
    # The dummy backend is hidden from users unless asked for.
    with open(os.path.join(home, ".config", "ardour7", "config"), "w") as f:
        f.write(CONFIG)
    library = os.path.join(work, "ardour-library")
    private_library(library)
    xvfb = Xvfb(work)
    why = xvfb.start()
    if why:
        print(f"hosts: {why}")
        return SKIP
    display = xvfb.display
    gui = None
    try:
        genv = {k: v for k, v in lenv.items() if k != "WAYLAND_DISPLAY"}
        genv.update(DISPLAY=display, ARDOUR_DLL_PATH=library, ARDOUR_DATA_PATH="/usr/share/ardour7",
                    ARDOUR_CONFIG_PATH="/etc/ardour7", GTK_PATH=f"/etc/ardour7:{LIBRARY}",
                    LD_LIBRARY_PATH=LIBRARY, UBUNTU_MENUPROXY="", VAMP_PATH=f"{LIBRARY}/vamp")
        gui = subprocess.Popen([program, "--no-splash", "--no-announcements", os.path.join(folder, "cd4.ardour")],
                               env=genv, cwd=work, stdout=open(os.path.join(work, "ardour.log"), "w"), stderr=subprocess.STDOUT,
                               start_new_session=True, stdin=subprocess.DEVNULL)
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
        plugin_window(display, work, os.path.join(args.screenshots or work, "ardour-plugin.png"), gui)
        return 0
    finally:
        if gui and gui.poll() is None:
            os.killpg(gui.pid, signal.SIGTERM)
            try:
                gui.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(gui.pid, signal.SIGKILL)
                gui.wait()
        xvfb.stop()

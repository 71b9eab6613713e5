"""Audacity (3.2, under a private Xvfb) running the front and back pair
plugins through its scripting module, mod-script-pipe, as a user applies
them: the capture imported as a stereo track, the track duplicated, the
front pair applied to the first and the back pair to the second, each
exported as 32-bit float WAV and compared with zelvane-decode.

Audacity does not compensate a plugin's latency: an effect's output
replaces the track's samples frame for frame, so the decode arrives
`latency` frames late against the capture. The check says so, and compares
the export's frame i with zelvane-decode's frame i (zelvane-decode keeps the
chain's delay too): a user shifts the decoded tracks earlier by the latency
the plugin shows.

With --screenshots, the window with the decoded tracks and the front
pair's own dialog (opened from the Effect menu by keys typed through
xdotool) are kept as audacity-pairs.png and audacity-plugin.png.

Audacity runs in a home of its own whose audacity.cfg enables the scripting
module, turns off the start-up dialog and the export's mix-down warning,
and sets WAV export to 32-bit float. mod-script-pipe's two pipes are named
after the user id in /tmp, so only one scripted Audacity can run at a time:
if the pipes already exist and another Audacity answers there, the check
is skipped; stale ones (left by a killed run) are removed.
"""

import errno
import json
import os
import select
import shutil
import signal
import subprocess
import time

import wavfiles
import xwindows
from ardourhost import capture_record, compare_shifted
from hosts import BACK, FRONT, SKIP, Failure, log, run

RATE = 96000
MODULE = "/usr/lib/audacity/modules/mod-script-pipe.so"
NAMES = {FRONT: "Zelvane CD-4 decoder (front pair)", BACK: "Zelvane CD-4 decoder (back pair)"}

CONFIG = """PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe={module}
[ModuleDateTime]
mod-script-pipe={moduletime}
[Directories]
TempDir={temp}
[SamplingRate]
DefaultProjectSampleRate=96000
[Warnings]
MixStereo=0
MixMono=0
MixUnknownChannels=0
[FileFormats]
ExportFormat_SF1=65536
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
"""


class Xvfb:
    """A private X server on a free display (Xvfb picks it: -displayfd)."""

    def __init__(self, folder):
        self.process, self.display = None, None
        self.folder = folder

    def start(self, seconds=30):
        if shutil.which("Xvfb") is None:
            return "Xvfb is not installed (tools/ensure-deps test installs xvfb)"
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.folder, "xvfb.log"),
                                                                               "w"))
        os.close(write)
        ready, _, _ = select.select([read], [], [], seconds)
        number = os.read(read, 64).decode().strip() if ready else ""
        os.close(read)
        if not number:
            self.stop()
            return f"Xvfb did not start in {seconds} s: " + open(os.path.join(self.folder, "xvfb.log")).read()
        self.display = f":{number}"
        return None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Pipe:
    """mod-script-pipe: a command a line, each answered by an empty line,
    its output and "BatchCommand finished: OK" (or Failed), then an empty
    line. Audacity 3.2 loses the answer to the first command after its start
    (the empty line comes, nothing more): synchronise() sends help on Help
    until one answer comes whole, after which each command gets its own.
    The pipe is read through its descriptor (a buffered file would hold
    lines that select() cannot see)."""

    HELLO = "Help: Command=Help Format=Brief"

    def __init__(self, to, back, seconds):
        # Neither end is opened blocking: a FIFO's open waits for the other
        # side, and Audacity's thread may be anywhere in its own opening.
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.to = os.open(to, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as e:
                if e.errno != errno.ENXIO or time.monotonic() > deadline:
                    raise Failure(f"Audacity does not read its script pipe {to}: {e}")
                time.sleep(0.05)
        os.set_blocking(self.to, True)
        self.back = os.open(back, os.O_RDONLY | os.O_NONBLOCK)
        self.pending = b""

    def write(self, command):
        os.write(self.to, (command + "\n").encode())

    def line(self, what, deadline):
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.back], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                return None
            chunk = os.read(self.back, 65536)
            if not chunk:
                # No writer (yet, or any more): the deadline decides.
                time.sleep(0.05)
                if time.monotonic() > deadline:
                    return None
            self.pending += chunk
        raw, self.pending = self.pending.split(b"\n", 1)
        return raw.decode("utf-8", "replace")

    def answer(self, command, deadline):
        """The lines of one answer up to its end, or None at the deadline."""
        lines = []
        while True:
            line = self.line(command, deadline)
            if line is None:
                return None
            if line.startswith("BatchCommand finished: "):
                return lines + [line]
            lines.append(line)

    def synchronise(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.write(self.HELLO)
            if self.answer(self.HELLO, min(deadline, time.monotonic() + 5)) is not None:
                # Whatever else is on its way (another lost answer's end).
                while self.line(self.HELLO, time.monotonic() + 1) is not None:
                    pass
                return
        raise Failure(f"Audacity did not answer on its script pipe in {seconds} s")

    def do(self, command, seconds=120):
        self.write(command)
        lines = self.answer(command, time.monotonic() + seconds)
        if lines is None:
            raise Failure(f"Audacity: no answer to {command!r} in {seconds} s")
        if lines[-1] != "BatchCommand finished: OK":
            raise Failure(f"Audacity: {command!r} failed: {lines}")
        return [x for x in lines[:-1] if x]

    def close(self):
        os.close(self.to)
        os.close(self.back)


def wait_for(what, ready, process, seconds):
    deadline = time.monotonic() + seconds
    while not ready():
        if process.poll() is not None:
            raise Failure(f"Audacity stopped ({process.returncode}) before {what}")
        if time.monotonic() > deadline:
            raise Failure(f"Audacity: {what} did not happen in {seconds} s")
        time.sleep(0.1)


def effect_ids(pipe):
    """The scripting ids of the two pair plugins, from Audacity's own list of
    commands."""
    commands = json.loads("\n".join(pipe.do("GetInfo: Type=Commands Format=JSON")))
    ids = {}
    for uri, name in NAMES.items():
        found = [c["id"] for c in commands if c.get("name") == name]
        if len(found) != 1:
            raise Failure(f"Audacity lists {len(found)} commands named {name!r}: the plugin was not accepted")
        ids[uri] = found[0]
    return ids


def screenshot(display, path, window="root"):
    """The X display (or one window of it) as a PNG; False where the tools
    are missing or fail."""
    if shutil.which("xwd") is None or shutil.which("convert") is None:
        return False
    xwd = subprocess.run(["xwd", "-silent", "-display", display] + (["-root"] if window == "root" else
                                                                   ["-id", window]),
                         capture_output=True, timeout=30)
    if xwd.returncode != 0:
        return False
    # The window alone: the screen's black around it trimmed away.
    return subprocess.run(["convert", "xwd:-", "-trim", "+repage", path], input=xwd.stdout, capture_output=True,
                          timeout=30).returncode == 0


def plugin_window(pipe, display, seconds, path):
    """The front pair's own dialog (Audacity's controls for the plugin's
    ports), opened as a user opens it: the first track selected, then
    Effect, Zelvane (the last publisher), the plugin, from the keyboard.
    The picture is skipped, with the reason, where a step does not come
    up."""
    why = xwindows.missing_tools()
    if why:
        log(f"no picture of the plugin's dialog: {why}")
        return
    main = xwindows.wait_for_window(display, lambda title: title == "capture", 30)
    if main is None:
        log(f"no picture of the plugin's dialog: the project window is not found ({xwindows.windows(display)})")
        return
    pipe.do(f"Select: Track=0 TrackCount=1 Start=0 End={seconds} Mode=Set")
    xwindows.xdotool(display, "windowfocus", "--sync", main[0])
    # Each menu is waited for before the next key: keys typed ahead of a
    # menu that is still opening go to the window under it.
    steps = (("alt+c", "the Effect menu"), ("Up Right", "the Zelvane submenu"), ("Up Return", NAMES[FRONT]))
    known = set(xwindows.windows(display))
    for keys, what in steps:
        xwindows.xdotool(display, "key", "--delay", "50", *keys.split())
        if what == NAMES[FRONT]:
            dialog = xwindows.wait_for_window(display, lambda title: title.startswith("Zelvane"), 60)
        else:
            dialog = xwindows.wait_for_new_window(display, known, 30)
        if dialog is None:
            log(f"no picture of the plugin's dialog: {what} did not open ({xwindows.windows(display)})")
            return
        known.add(dialog[0] if isinstance(dialog, tuple) else dialog)
    window, title = dialog
    # Audacity opens it with room for half the controls and a scroll bar;
    # a user drags it taller (no window manager here: the window is moved
    # and sized directly).
    xwindows.xdotool(display, "windowmove", window, "0", "0")
    xwindows.xdotool(display, "windowsize", window, "800", "1000")
    if not xwindows.save_painted(display, window, path, 60):
        log(f"no picture of the plugin's dialog: {title!r} did not paint in 60 s")
        return
    log(f"the plugin's dialog, {title!r}: {path}")
    # Closed, so that Audacity ends at once when it is told to.
    xwindows.xdotool(display, "windowfocus", "--sync", window)
    xwindows.xdotool(display, "key", "Escape")


def check_audacity(args, env, work):
    if shutil.which("audacity") is None or not os.path.exists(MODULE):
        print(f"hosts: audacity or its {MODULE} is not installed (tools/ensure-deps test installs it)")
        return SKIP
    to, back = (f"/tmp/audacity_script_pipe.{way}.{os.getuid()}" for way in ("to", "from"))
    for pipe in (to, back):
        if os.path.exists(pipe):
            busy = subprocess.run(["fuser", pipe], capture_output=True).returncode == 0 \
                if shutil.which("fuser") else False
            if busy:
                print(f"hosts: another scripted Audacity holds {pipe}: the check needs the pipes to itself")
                return SKIP
            os.unlink(pipe)

    capture = capture_record(args, work)
    source = os.path.join(work, "capture.wav")
    wavfiles.write(source, capture)
    decoded = os.path.join(work, "decoded.wav")
    run([args.decode, "--quiet", "--force", source, decoded])
    decode = wavfiles.read(decoded)

    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".config", "audacity"))
    with open(os.path.join(home, ".config", "audacity", "audacity.cfg"), "w") as f:
        # Audacity asks about a module it has not seen at this date before
        # loading it (and, with no one to answer, does not).
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.stat(MODULE).st_mtime))
        f.write(CONFIG.format(module=MODULE, moduletime=stamp, temp=os.path.join(work, "audacity-temp")))
    xvfb = Xvfb(work)
    why = xvfb.start()
    if why:
        print(f"hosts: {why}")
        return SKIP
    audacity, pipe = None, None
    try:
        # HOME alone: the folders below it are Audacity's own choice (with
        # XDG_DATA_HOME or TMPDIR pointed elsewhere, Audacity 3.2.4 crashes
        # at its start).
        aenv = {k: v for k, v in env.items() if not k.startswith("XDG_") and k not in ("TMPDIR", "WAYLAND_DISPLAY")}
        aenv.update(HOME=home, DISPLAY=xvfb.display)
        # In a folder of its own: Audacity looks for modules and plug-ins in
        # the folder it starts in too.
        audacity = subprocess.Popen(["audacity"], env=aenv, cwd=home,
                                    stdout=open(os.path.join(work, "audacity.log"), "w"), stderr=subprocess.STDOUT,
                                    start_new_session=True)
        # Connected at once: the pipe thread's wait for a writer does not
        # survive the rest of Audacity's start (it gives up, and the pipes
        # stay without a reader).
        wait_for("its script pipes", lambda: os.path.exists(to) and os.path.exists(back), audacity, 120)
        pipe = Pipe(to, back, 60)
        pipe.synchronise(120)
        ids = effect_ids(pipe)
        log(f"Audacity accepts the pair plugins as {ids[FRONT]} and {ids[BACK]}")
        pipe.do(f'Import2: Filename="{source}"')
        seconds = capture.frames / RATE
        pipe.do("SelectAll:")
        pipe.do("Duplicate:")
        info = json.loads("\n".join(pipe.do("GetInfo: Type=Tracks Format=JSON")))
        if len(info) != 2 or any(t.get("channels") != 2 for t in info):
            raise Failure(f"Audacity: the duplicated capture is not two stereo tracks: {info}")
        for track, uri in ((0, FRONT), (1, BACK)):
            pipe.do(f"Select: Track={track} TrackCount=1 Start=0 End={seconds} Mode=Set")
            pipe.do(f"{ids[uri]}:")
        failures = []
        for track, uri, channels in ((0, FRONT, (0, 1)), (1, BACK, (2, 3))):
            out = os.path.join(work, f"audacity-{track}.wav")
            pipe.do(f"Select: Track={track} TrackCount=1 Start=0 End={seconds} Mode=Set")
            pipe.do(f'Export2: Filename="{out}" NumChannels=2')
            wait_for(f"the export of track {track}", lambda: os.path.exists(out), audacity, 60)
            exported = wavfiles.read(out)
            if exported.kind != "float" or exported.channels != 2 or exported.rate != RATE:
                raise Failure(f"Audacity exported {exported.channels} channels of {exported.kind} at "
                              f"{exported.rate} Hz")
            want = wavfiles.Wave(2, RATE, "int24", [decode.samples[4 * i + c] for i in range(decode.frames)
                                                    for c in channels])
            got = wavfiles.Wave(2, RATE, "scaled", [x * 8388608.0 for x in exported.samples])
            compared = min(got.frames, want.frames)
            identical, worst = compare_shifted(got, want, 0, compared)
            log(f"Audacity, {NAMES[uri]}: {compared} frames compared at offset 0 (Audacity does not compensate "
                f"latency: the decode is late by the chain's delay, as zelvane-decode's is); {identical} "
                f"identical ({100.0 * identical / compared:.3f} %), the largest difference {worst} (24-bit steps)")
            if identical != compared:
                failures.append(f"{NAMES[uri]}: {compared - identical} of {compared} frames differ (at most {worst})")
            if compared != capture.frames:
                failures.append(f"{NAMES[uri]}: {compared} frames exported of {capture.frames}")
        if failures:
            raise Failure("Audacity: " + "; ".join(failures))
        if args.screenshots:
            pipe.do("SelectAll:")
            pipe.do("ZoomSel:")
            pipe.do("FitV:")
            os.makedirs(args.screenshots, exist_ok=True)
            shot = os.path.join(args.screenshots, "audacity-pairs.png")
            # The pictures are the check's by-product: one that cannot be
            # taken is said, and the decodes compared above still count.
            if screenshot(xvfb.display, shot):
                log(f"the window with the decoded tracks: {shot}")
            else:
                log(f"no picture of the window with the decoded tracks: xwd or convert failed for {shot}")
            plugin_window(pipe, xvfb.display, seconds, os.path.join(args.screenshots, "audacity-plugin.png"))
        return 0
    except Failure:
        # What the screen showed, for the one who reads the failure.
        shot = os.path.join(work, "audacity-failure.png")
        if screenshot(xvfb.display, shot):
            log(f"the screen at the failure: {shot} (kept with --keep)")
        raise
    finally:
        if pipe:
            pipe.close()
        if audacity and audacity.poll() is None:
            os.killpg(audacity.pid, signal.SIGTERM)
            try:
                audacity.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(audacity.pid, signal.SIGKILL)
                audacity.wait()
        xvfb.stop()
        for p in (to, back):
            if os.path.exists(p):
                os.unlink(p)


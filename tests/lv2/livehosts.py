"""The live halves of hosts.py: jalv on a private JACK server and PipeWire's
filter-chain on a private PipeWire, each fed a CD-4 capture and recorded.

A live host runs the plugin from whenever it starts, on silence until the
capture comes; silence leaves every filter at rest, so the output is the
decode of the capture with some frames of silence before it. The CD-4 chain
(the default) gives the same decode wherever the capture starts, so the
decode after no silence is found at once; the standard chain's carrier
oscillator makes the number of silent frames modulo its period (16 frames)
matter. The check decodes the capture after 0..15 silent frames, finds the
recorded output's start in each, and requires one of them to equal the
recording over the whole stretch where both exist.
"""

import json
import os
import signal
import subprocess
import time

import wavfiles
from hosts import CALIBRATION, Failure, QUAD, SKIP, decoder_options, log, run
import soundservers
from soundservers import die_with_parent, stop_process

RATE = 96000
PERIOD = 16          # the carrier oscillator's period in frames
WINDOW = 64          # frames of the decode searched for in the recording
REACH = 4 * 8192     # frames around a departure searched for the decode's return
LEAD, TAIL = 0.5, 0.5


def capture_signal(args, work, seconds):
    """The first seconds of the ident record: carrier throughout, silence,
    then the front-left tone."""
    path = os.path.join(work, "ident-live.wav")
    run([args.testrecord, "--quiet", "ident", path])
    return wavfiles.first(wavfiles.read(path), int(seconds * RATE))


def decodes_after_silence(args, work, record, settings=None, extra=()):
    """For k = 0..15, lazily: zelvane-decode of k silent frames and the
    record with the plugin's control values `settings` (none: the
    defaults), as a list of 4-channel frames (tuples) from the record's
    first frame, with zelvane-decode's `extra` options. The CD-4 chain, and
    hosts that run in power-of-two quanta, need only k = 0."""
    for k in range(PERIOD):
        padded = wavfiles.Wave(2, RATE, "int24", [0] * (2 * k) + list(record.samples))
        source, decoded = os.path.join(work, f"padded-{k}.wav"), os.path.join(work, f"padded-{k}-decoded.wav")
        wavfiles.write(source, padded)
        run([args.decode, "--quiet", "--force"] + decoder_options(settings or {}) + list(extra)
            + [source, decoded])
        d = wavfiles.read(decoded)
        yield [tuple(d.samples[4 * i:4 * i + 4]) for i in range(k, d.frames)]


def match_recording(label, recorded, decodes):
    """recorded: 4-channel frames (tuples). Passes when, for one of the
    decodes, the recording holds its first WINDOW frames that are not all
    silent somewhere and equals it from there on (and back to the decode's
    first frame) wherever both exist."""
    best = None
    for k, decode in enumerate(decodes):
        # The window starts where the decode first leaves silence (a chain
        # with a long delay begins with hundreds of silent frames, which
        # would match any silence in the recording).
        first = next((i for i, frame in enumerate(decode) if any(frame)), 0)
        window = decode[first:first + WINDOW]
        starts = [p - first for p in range(first, len(recorded) - WINDOW + 1)
                  if recorded[p] == window[0] and recorded[p:p + WINDOW] == window]
        for p in starts:
            overlap = min(len(recorded) - p, len(decode))
            for i in range(overlap):
                if recorded[p + i] != decode[i]:
                    best = best or (k, p, i, decode)
                    break
            else:
                log(f"{label}: equals the decode after {k} (mod 16) silent frames over all {overlap} frames "
                    f"of the overlap (the capture starts at recorded frame {p})")
                if overlap < len(decode) - RATE // 10:
                    raise Failure(f"{label}: only {overlap} of {len(decode)} decoded frames were recorded")
                return
    if best:
        k, p, i, decode = best
        message = (f"{label}: from recorded frame {p} the decode after {k} silent frames matched until frame "
                   f"{i}: recorded {recorded[p + i]}, decoded {decode[i]}")
        overlap = min(len(recorded) - p, len(decode))
        last = next(j for j in range(overlap - 1, i - 1, -1) if recorded[p + j] != decode[j])
        if last < overlap - 1:
            raise Failure(f"{message}; frames {i} to {last} differ and from there to its end the recording is the "
                          f"decode again: no frame was lost or repeated, but a stretch came out changed")
        shift = realignment(recorded, decode, p + i, i)
        if shift is None:
            raise Failure(f"{message}; nor does the recording go on to its end as the decode shifted by up to "
                          f"{REACH} frames (frames lost before the decoder, or a fault of the decoder)")
        later, what = ("later", "lost") if shift > 0 else ("earlier", "repeated")
        raise Failure(f"{message}; from there to its end the recording is the decode {abs(shift)} frames {later}: "
                      f"the sound server {what} {abs(shift)} frames between the decoder and the recorder (a host "
                      f"fault, not the decoder's)")
    raise Failure(f"{label}: the decode's first {WINDOW} frames that are not silent are nowhere in the recording")


def realignment(recorded, decode, at, i):
    """The recording departs from the decode at recorded frame `at`, decoded
    frame i. When frames were lost or repeated after the decoder, the
    recording goes on as the decode from another frame, to the end: that
    frame's distance from i (lost frames positive, repeated negative), or
    None."""
    piece = recorded[at:at + WINDOW]
    if len(piece) < WINDOW:
        return None
    for shift in sorted(range(-REACH, REACH + 1), key=abs):
        j = i + shift
        if shift and 0 <= j <= len(decode) - WINDOW and decode[j] == piece[0] and decode[j:j + WINDOW] == piece:
            overlap = min(len(recorded) - at, len(decode) - j)
            if recorded[at:at + overlap] == decode[j:j + overlap]:
                return shift
    return None


def int24frames(raw, channels):
    samples = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw) - 2, 3)]
    return [tuple(samples[channels * i:channels * i + channels]) for i in range(len(samples) // channels)]


def wait_ports(server, names, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if all(n in server.ports() for n in names):
            return
        time.sleep(0.05)
    raise Failure(f"the ports {names} did not appear within {seconds} s: {server.ports()}")


def host_env(server_env, env):
    """The server's environment for a process that loads the plugin: the
    bundle on LV2_PATH, and a sanitizer runtime preloaded where hosts.py
    was given one."""
    extra = {k: env[k] for k in ("LV2_PATH", "LD_PRELOAD", "ASAN_OPTIONS") if k in env}
    return dict(server_env, **extra)


def start_jalv(env, root, name, extra=()):
    logpath = os.path.join(root, f"{name}.log")
    with open(logpath, "w") as logfile:
        # jalv's console reads commands from stdin: keep it open.
        process = subprocess.Popen(["jalv", "-x", "-n", name, *extra, QUAD], env=env, stdin=subprocess.PIPE,
                                   stdout=logfile, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    return process, logpath


# A calibration profile as zelvane-calibrate writes one, for the session
# that restores it.
PROFILE = """# a cartridge measured from a test record
zelvane-calibration 1
left gain 0.9 delay-us 4.5
left shelf 900 1100
right gain 1.05 delay-us -2.25
"""


def write_session(folder, profile):
    """A saved plugin state as a host keeps it (a preset bundle, the way
    lilv writes one): the calibration profile parameter names a file in the
    session's folder, which the host maps to an absolute path on restore."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "cartridge.profile"), "w") as f:
        f.write(profile)
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                f"<state.ttl> a pset:Preset ; lv2:appliesTo <{QUAD}> ; rdfs:seeAlso <state.ttl> .\n")
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                f"<> a pset:Preset ; lv2:appliesTo <{QUAD}> ;\n"
                f"    state:state [ <{CALIBRATION}> <cartridge.profile> ] .\n")
    return os.path.join(folder, "cartridge.profile")


def jalv_session(args, env, work, settings, profile=None):
    """jalv on a private JACK server at 96000 Hz with the plugin's controls
    set to `settings` (jalv's -c SYMBOL=VALUE) and, with a profile, its
    state restored from a saved session that holds the calibration profile
    (jalv -l), fed the capture and recorded; the recording must be
    zelvane-decode's with the same settings and profile. Returns SKIP when
    JACK cannot start."""
    label = "jalv" + ("".join(f", {symbol} {value}" for symbol, value in settings.items()))
    label += ", a session with a calibration profile" if profile else ""
    os.makedirs(work, exist_ok=True)
    extra, decode_extra = [], []
    if profile:
        session = os.path.join(work, "session")
        decode_extra = ["--calibration", write_session(session, profile)]
        extra = ["-l", session]
    server = soundservers.Jack(work, RATE)
    if not server.start():
        log(f"SKIP: JACK cannot start: {server.reason}")
        server.stop()
        return SKIP
    jalv = None
    try:
        jenv = host_env(server.env, env)
        record = capture_signal(args, work, 3)
        raw_in, raw_out = os.path.join(work, "fed.raw"), os.path.join(work, "recorded.raw")
        with open(raw_in, "wb") as f:
            f.write(b"".join(v.to_bytes(3, "little", signed=True) for v in record.samples))
        controls = [x for symbol, value in settings.items() for x in ("-c", f"{symbol}={value}")]
        jalv, jalvlog = start_jalv(jenv, work, "zelvane-lv2", controls + extra)
        names = [f"zelvane-lv2:{p}" for p in ("left", "right", "front_left", "front_right", "back_left", "back_right")]
        wait_ports(server, names)
        seconds = record.frames / RATE
        io = subprocess.run([args.jack_io, raw_in, ",".join(names[:2]), raw_out, ",".join(names[2:]),
                             str(LEAD + seconds + TAIL), str(LEAD)], env=server.env, capture_output=True, text=True,
                            timeout=seconds + 60, preexec_fn=die_with_parent)
        if io.returncode != 0:
            raise Failure(f"zelvane-jack-io failed ({io.returncode}): {io.stderr.strip()}")
        if jalv.poll() is not None:
            raise Failure(f"jalv ended while it ran: {open(jalvlog).read()}")
        stop_process(jalv, signal.SIGINT, 5)
        text = open(jalvlog).read()
        block = next((line for line in text.splitlines() if line.startswith("Block length")), "?")
        log(f"{label}: ran the plugin at 96000 Hz ({block})")
        if "Zelvane:" in text:
            raise Failure(f"{label}: the plugin logged: {text}")
        with open(raw_out, "rb") as f:
            recorded = int24frames(f.read(), 4)
        match_recording(label, recorded, decodes_after_silence(args, work, record, settings, decode_extra))
    finally:
        stop_process(jalv, signal.SIGKILL, 5)
        server.stop()
    return 0


def check_jalv(args, env, work):
    """The default chain, the standard chain (the one the live test pinned
    before the CD-4 chain became the default), a saved session that brings
    a calibration profile, then a 48000 Hz session, which runs as stereo."""
    # Every session runs, so that one that fails does not hide the others.
    failures = []
    for name, settings, profile in (("default", {}, None), ("standard", {"standard": 1}, None),
                                    ("calibrated", {}, PROFILE)):
        try:
            if jalv_session(args, env, os.path.join(work, name), settings, profile) == SKIP:
                return SKIP
        except Failure as failure:
            log(f"FAIL: {failure}")
            failures.append(str(failure))

    # The same host at 48000 Hz: the plugin runs, passing the capture through
    # as stereo, and says why through the host's log.
    server = soundservers.Jack(os.path.join(work, "48k"), 48000)
    if not server.start():
        raise Failure(f"JACK at 48000 Hz cannot start: {server.reason}")
    jalv = None
    why = "CD-4 needs a 96 kHz or faster session; this one runs at 48000 Hz"
    try:
        jalv, jalvlog = start_jalv(host_env(server.env, env), os.path.join(work, "48k"), "stereo")
        deadline = time.monotonic() + 30
        while why not in open(jalvlog).read():
            if jalv.poll() is not None:
                raise Failure(f"jalv at 48000 Hz stopped ({jalv.returncode}):\n{open(jalvlog).read()}")
            if time.monotonic() > deadline:
                raise Failure(f"jalv at 48000 Hz: no word of the rate in 30 s:\n{open(jalvlog).read()}")
            time.sleep(0.1)
        wait_ports(server, ["stereo:front_left", "stereo:back_right"])
        log("jalv at 48000 Hz: runs the plugin, and the log says: "
            + next(line for line in open(jalvlog).read().splitlines() if why in line).strip())
    finally:
        stop_process(jalv, signal.SIGKILL, 5)
        server.stop()
    if failures:
        raise Failure(f"{len(failures)} of the jalv sessions failed:\n" + "\n".join(failures))
    return 0


def pactl(server, *words):
    return soundservers.run_quiet(["pactl", *words], server.env).stdout


def wait_for(what, ready, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = ready()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"{what} within {seconds} s")


class Graph:
    """PipeWire's nodes and links as pw-dump lists them at one moment."""

    def __init__(self, server):
        listing = soundservers.run_quiet(["pw-dump"], server.env)
        objects = self.parse(listing.stdout) if listing.returncode == 0 else []
        self.nodes = {o["id"]: o["info"]["props"] for o in objects
                      if o["type"] == "PipeWire:Interface:Node" and o.get("info")}
        self.links = [o["info"] for o in objects if o["type"] == "PipeWire:Interface:Link" and o.get("info")]

    @staticmethod
    def parse(text):
        """pw-dump prints the objects as a JSON array, then one more array
        for each change it saw while printing (a gone object as its id
        alone)."""
        objects, decoder, at = {}, json.JSONDecoder(), 0
        text = text.rstrip()
        while at < len(text):
            batch, at = decoder.raw_decode(text, at)
            for o in batch:
                if "type" in o:
                    objects[o["id"]] = o
                else:
                    objects.pop(o["id"], None)
            at = len(text) - len(text[at:].lstrip())
        return list(objects.values())

    def node(self, name):
        """The id and properties of the node called name, or (None, None)."""
        return next(((i, p) for i, p in self.nodes.items() if p.get("node.name") == name), (None, None))

    def active_links(self, source, sink):
        """How many port links from node `source` to node `sink` carry data."""
        out, into = self.node(source)[0], self.node(sink)[0]
        return sum(1 for link in self.links if link["output-node-id"] == out and link["input-node-id"] == into
                   and link["state"] == "active")

    def describe_links(self):
        def name(i):
            return self.nodes.get(i, {}).get("node.name", i)

        return ", ".join(f"{name(link['output-node-id'])} -> {name(link['input-node-id'])} ({link['state']})"
                         for link in self.links) or "none"


def wait_linked(server, source, sink, ports, what):
    """Waits until `ports` port links from source to sink are active: from
    then on every frame the source gives reaches the sink."""
    try:
        wait_for(what, lambda: Graph(server).active_links(source, sink) >= ports)
    except Failure as failure:
        raise Failure(f"{failure}; the links: {Graph(server).describe_links()}") from None


def check_pipewire(args, env, work):
    """The project's filter-chain configuration, as installed, in a private
    PipeWire pinned at 96000 Hz: its input is moved to the monitor of the
    null sink `cd4in` (what a listener does in the desktop's recording
    settings), pacat plays the capture into `cd4in` and parecord records the
    "CD-4 decoded" source."""
    server = soundservers.PipeWire(work, RATE, [RATE])
    if not server.start():
        log(f"SKIP: PipeWire cannot start: {server.reason}")
        server.stop()
        return SKIP
    chain = recorder = None
    try:
        penv = host_env(server.env, env)
        record = capture_signal(args, work, 3)
        raw_in, raw_out = os.path.join(work, "fed.raw"), os.path.join(work, "recorded.raw")
        with open(raw_in, "wb") as f:
            f.write(b"".join(v.to_bytes(3, "little", signed=True) for v in record.samples))
        chainlog = os.path.join(work, "filter-chain.log")
        with open(chainlog, "w") as logfile:
            chain = subprocess.Popen(["pipewire", "-c", os.path.abspath(args.filter_chain)], env=penv,
                                     stdin=subprocess.DEVNULL, stdout=logfile, stderr=subprocess.STDOUT,
                                     preexec_fn=die_with_parent)
        source = wait_for("the \"CD-4 decoded\" source did not appear",
                          lambda: "zelvane_cd4_decoded" in pactl(server, "list", "short", "sources")
                          or chain.poll() is not None)
        if chain.poll() is not None:
            raise Failure(f"the filter chain ended ({chain.returncode}): {open(chainlog).read()}")
        del source

        # The decoder's input is moved to cd4in's monitor by the session
        # manager's "default" metadata, where the desktop's recording settings
        # put it too. Not with `pactl move-source-output`: pipewire-pulse
        # (0.3.65) acknowledges the move before PipeWire has it, and when
        # pactl hangs up at once the move is now and then lost (1 in 6 on a
        # loaded machine), leaving the decoder on silence. pw-metadata waits
        # for the server's answer.
        def both_nodes():
            graph = Graph(server)
            return graph if None not in (graph.node("zelvane_cd4_input")[0], graph.node("cd4in")[0]) else None

        graph = wait_for("the decoder's input stream and cd4in did not both appear", both_nodes)
        stream, sink = graph.node("zelvane_cd4_input")[0], graph.node("cd4in")[1]["object.serial"]
        moved = soundservers.run_quiet(["pw-metadata", "-n", "default", str(stream), "target.object", str(sink),
                                        "Spa:Id"], server.env)
        if moved.returncode != 0:
            raise Failure(f"cannot move the decoder's input to cd4in's monitor: {moved.stderr.strip()}")
        wait_linked(server, "cd4in", "zelvane_cd4_input", 2, "the decoder's input was not linked to cd4in's monitor")
        with open(raw_out, "wb") as out:
            recorder = subprocess.Popen(
                ["parecord", "--raw", "--format=s24le", "--rate=96000", "--latency-msec=10",
                 "--device=zelvane_cd4_decoded", "--channels=4",
                 "--channel-map=front-left,front-right,rear-left,rear-right"],
                env=server.env, stdout=out, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        # The capture starts only once the recorder takes the decoder's output
        # (a loaded machine may take seconds to link it): a late recorder would
        # miss the decode's first frames.
        wait_linked(server, "zelvane_cd4_decoded", "parecord", 4, "the recorder was not linked to the decoder")
        wait_for("the recorder received nothing", lambda: os.path.getsize(raw_out) > 0)
        time.sleep(LEAD)
        seconds = record.frames / RATE
        player = subprocess.run(["pacat", "--playback", "--raw", "--device=cd4in", "--format=s24le",
                                 "--rate=96000", "--channels=2", "--channel-map=front-left,front-right", raw_in],
                                env=server.env, capture_output=True, text=True, timeout=seconds + 60,
                                preexec_fn=die_with_parent)
        if player.returncode != 0:
            raise Failure(f"pacat failed ({player.returncode}): {player.stderr.strip()}")
        time.sleep(TAIL + 0.5)
        if chain.poll() is not None:
            raise Failure(f"the filter chain ended while it ran: {open(chainlog).read()}")
        links = Graph(server).describe_links()
        stop_process(recorder, signal.SIGINT, 10)
        with open(raw_out, "rb") as f:
            recorded = int24frames(f.read(), 4)
        log(f"PipeWire filter-chain: {len(recorded)} frames recorded from the \"CD-4 decoded\" source")
        if not any(any(frame) for frame in recorded):
            raise Failure(f"PipeWire filter-chain: all {len(recorded)} recorded frames are silent: nothing of the "
                          f"capture came out of the decoder; the links after playing: {links}")
        match_recording("PipeWire filter-chain", recorded, decodes_after_silence(args, work, record))
    finally:
        stop_process(recorder, signal.SIGKILL, 5)
        stop_process(chain, signal.SIGTERM, 5)
        server.stop()
    return 0

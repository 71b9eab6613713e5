#!/usr/bin/env python3
"""The zelvane.lv2 bundle in real LV2 hosts, against zelvane-decode.

Checks (one per run, --check):
  describe  lv2ls lists the three plugins; lv2info shows every port with its
            symbol, name, range, default and properties, each audio port in
            its group with its channel designation, the converter class,
            the latency port, the two optional atom ports and the state and
            worker interfaces;
            the Turtle makes the calibration profile an atom:Path parameter
            writable in every plugin; lv2_validate (sord_validate against
            the installed LV2 schemas) finds no error in the Turtle.
  install   `cmake --install --component lv2` puts the bundle under lib/lv2
            and the filter-chain under share/pipewire/filter-chain, where
            lv2ls finds the plugins; a copy of the built bundle in ~/.lv2 is
            found with no LV2_PATH at all (the user install).
  offline   lv2apply decodes the golden capture and cuts of the test records
            (at 96000 Hz, and at 176400 and 192000 Hz, where the plugin runs
            the CD-4 chain at the capture's rate and zelvane-decode is asked
            for its output at that rate) through the four-output plugin and
            the front and back pairs, with the default chain, the standard
            chain and other settings; the output equals zelvane-decode's with
            the same settings (and the golden outputs) bit for bit; a 44.1
            and a 48 kHz file come through every plugin as stereo (front
            left and right the input, the back silent), every frame written. lv2apply writes its output in the input's format: from a
            float input the floats come back exactly (x / 2^23); from a 24-bit
            input libsndfile turns each float into an integer as
            lrintf(x * 8388607.0f) in single precision, and every sample must
            equal exactly that conversion of zelvane-decode's sample.
  jalv      jalv (console) runs the plugin on a private JACK server;
            zelvane-jack-io feeds it a CD-4 capture and records its four
            outputs: they equal zelvane-decode of the fed capture over the
            whole overlap, with the default chain, with the standard chain,
            and with a saved session restored (jalv -l) whose calibration
            profile parameter names a file (zelvane-decode --calibration).
  pipewire  a private PipeWire at 96000 Hz loads the project's filter-chain
            configuration; the capture played into its source comes out of
            the "CD-4 decoded" source as zelvane-decode of what was played.
  ardour    Ardour headless (ardour7-lua, the dummy backend): 96 kHz
            sessions with the four-output plugin on one track and the pairs
            on two, a 192 and a 44.1 kHz one with the four-output plugin,
            exported and compared with zelvane-decode (ardourhost.py).
  ardourgui Ardour's window (ardour7) under a private Xvfb on the
            four-output session; the plugin's own window opened from the
            Mixer and kept as ardour-plugin.png (ardourgui.py).
  audacity  Audacity 3.2 under a private Xvfb through mod-script-pipe: the
            front and back pairs applied to two copies of a stereo track,
            exported and compared with zelvane-decode; the front pair's
            dialog opened from the Effect menu (audacityhost.py).

Exit status: 0 pass, 1 fail, 77 skipped (a live server cannot start at all).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
# livehosts imports this file as `hosts`: let it find this very module, so
# that a Failure raised there is the one caught here.
sys.modules.setdefault("hosts", sys.modules[__name__])
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "live", "servers"))
import wavfiles  # noqa: E402

SKIP = 77
QUAD, FRONT, BACK = "urn:zelvane:lv2:cd4-decoder", "urn:zelvane:lv2:cd4-decoder-front", "urn:zelvane:lv2:cd4-decoder-back"
NAMES = {QUAD: "Zelvane CD-4 decoder", FRONT: "Zelvane CD-4 decoder (front pair)",
         BACK: "Zelvane CD-4 decoder (back pair)"}
OUTPUTS = {QUAD: [("front_left", "Front left"), ("front_right", "Front right"), ("back_left", "Back left"),
                  ("back_right", "Back right")],
           FRONT: [("front_left", "Front left"), ("front_right", "Front right")],
           BACK: [("back_left", "Back left"), ("back_right", "Back right")]}
# Which of zelvane-decode's four channels (FL, FR, BL, BR) each plugin gives.
CHANNELS = {QUAD: [0, 1, 2, 3], FRONT: [0, 1], BACK: [2, 3]}
# The control ports after the audio outputs, in index order: symbol, name,
# direction, minimum, maximum, default (None for outputs), properties. The
# first seven keep the indices they had before the CD-4 chain became the
# default; then the atom ports "control" and "notify".
CONTROLS = [("threshold", "30kHz level", "in", 0, 100, 0, {"integer"}),
            ("gain", "PreGain", "in", 0, 8, 0, {"integer"}),
            ("sep_left", "Lch separation", "in", 0, 100, 1, {"integer"}),
            ("sep_right", "Rch separation", "in", 0, 100, 1, {"integer"}),
            ("align_sum", "Align sum and difference", "in", 0, 1, 0, {"toggled"}),
            ("carrier", "CD-4 carrier", "out", 0, 1, None, {"toggled"}),
            ("latency", "Latency", "out", 0, 4096, None, {"integer", "reportsLatency"}),
            ("standard", "Standard chain", "in", 0, 1, 0, {"toggled"}),
            ("capture", "Capture", "in", 0, 1, 0, {"integer", "enumeration"}),
            ("trim_gain_left", "Left difference gain", "in", -12, 12, 0, set()),
            ("trim_delay_left", "Left difference delay", "in", -200, 200, 0, set()),
            ("trim_gain_right", "Right difference gain", "in", -12, 12, 0, set()),
            ("trim_delay_right", "Right difference delay", "in", -200, 200, 0, set()),
            ("declick", "Declick the difference", "in", 0, 1, 1, {"toggled"}),
            ("soft_blend", "Soft blend to stereo", "in", 0, 1, 1, {"toggled"}),
            ("crosstalk_cancel", "Cancel the other wall's carrier", "in", 0, 1, 1, {"toggled"}),
            ("track_carrier", "Track the carrier", "in", 0, 1, 1, {"toggled"}),
            ("force_difference", "Force the difference on", "in", 0, 1, 0, {"toggled"}),
            ("monitor_difference", "Rears: difference alone", "in", 0, 1, 0, {"toggled"}),
            ("cnr_left", "Left carrier to noise", "out", -40, 100, None, set()),
            ("cnr_right", "Right carrier to noise", "out", -40, 100, None, set()),
            ("blend_left", "Left blend", "out", 0, 1, None, set()),
            ("blend_right", "Right blend", "out", 0, 1, None, set()),
            ("clicks_left", "Left clicks", "out", 0, 16777216, None, {"integer"}),
            ("clicks_right", "Right clicks", "out", 0, 16777216, None, {"integer"})]
LATENCY = [c[0] for c in CONTROLS].index("latency")
ATOMS = [("control", "Control", "InputPort"), ("notify", "Notify", "OutputPort")]
ATOM = "http://lv2plug.in/ns/ext/atom#"
CALIBRATION = "urn:zelvane:lv2:calibration"
LV2 = "http://lv2plug.in/ns/lv2core#"
PG = "http://lv2plug.in/ns/ext/port-groups#"
DESIGNATIONS = {"left": "left", "right": "right", "front_left": "left", "front_right": "right",
                "back_left": "rearLeft", "back_right": "rearRight"}


class Failure(Exception):
    pass


def log(message):
    print(f"hosts: {message}", flush=True)


def run(command, env=None, timeout=600):
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


# ---------------------------------------------------------------- describe

def lv2info_ports(text):
    """lv2info's port blocks: index -> {field: [values]}."""
    ports = {}
    parts = re.split(r"\n\tPort (\d+):\n", text)
    for index, body in zip(parts[1::2], parts[2::2]):
        fields, last = {}, None
        for line in body.splitlines():
            m = re.match(r"\t\t(\w[\w ]*?):\s+(.*)$", line)
            if m:
                last = m.group(1)
                fields.setdefault(last, []).append(m.group(2).strip())
            elif line.startswith("\t\t ") and last:
                fields[last].append(line.strip())
        ports[int(index)] = fields
    return ports


def check_describe(args, env):
    listed = run(["lv2ls"], env).stdout.split()
    for uri in (QUAD, FRONT, BACK):
        if uri not in listed:
            raise Failure(f"lv2ls does not list {uri}: {listed}")
    for uri in (QUAD, FRONT, BACK):
        text = run(["lv2info", uri], env).stdout
        outputs = OUTPUTS[uri]
        first_control = 2 + len(outputs)
        expect_line = {"Name:": NAMES[uri], "Class:": "Converter Plugin",
                       "Has latency:": f"yes, reported by port {first_control + LATENCY}"}
        for key, value in expect_line.items():
            if not re.search(rf"^\t{re.escape(key)}\s+{re.escape(value)}$", text, re.M):
                raise Failure(f"lv2info {uri}: no '{key} {value}'\n{text}")
        for extension in ("http://lv2plug.in/ns/ext/state#interface", "http://lv2plug.in/ns/ext/worker#interface"):
            if extension not in text:
                raise Failure(f"lv2info {uri}: no extension data {extension}\n{text}")
        ports = lv2info_ports(text)
        expected = {0: ("left", "Left", "AudioPort", "InputPort"), 1: ("right", "Right", "AudioPort", "InputPort")}
        for i, (symbol, name) in enumerate(outputs):
            expected[2 + i] = (symbol, name, "AudioPort", "OutputPort")
        # Each audio port in its group (the capture in, the decode out) with
        # the channel it is, so that a host can map them.
        for index, (symbol, _, _, direction) in expected.items():
            group = f"{uri}#{'capture' if direction == 'InputPort' else 'decoded'}"
            want = {"Group": [group], "Designation": [PG + DESIGNATIONS[symbol]]}
            got = {key: ports[index].get(key) for key in want}
            if got != want:
                raise Failure(f"lv2info {uri}: port {index} ({symbol}) is in {got}, expected {want}")
        if len(ports) != first_control + len(CONTROLS) + len(ATOMS):
            raise Failure(f"lv2info {uri}: {len(ports)} ports")
        for index, (symbol, name, kind, direction) in expected.items():
            p = ports[index]
            if p["Symbol"] != [symbol] or p["Name"] != [name] or set(p["Type"]) != {LV2 + kind, LV2 + direction}:
                raise Failure(f"lv2info {uri}: port {index} is {p}")
        for k, (symbol, name, direction, low, high, default, props) in enumerate(CONTROLS):
            p = ports[first_control + k]
            kind = LV2 + ("InputPort" if direction == "in" else "OutputPort")
            want = {"Symbol": [symbol], "Name": [name], "Minimum": [f"{low:.6f}"], "Maximum": [f"{high:.6f}"],
                    "Default": None if default is None else [f"{default:.6f}"],
                    "Properties": sorted(LV2 + x for x in props), "Type": sorted([LV2 + "ControlPort", kind])}
            got = {key: sorted(p.get(key, [])) if key in ("Properties", "Type") else p.get(key) for key in want}
            if got != want:
                raise Failure(f"lv2info {uri}: port {first_control + k}: {got}, expected {want}")
        if ports[first_control + LATENCY].get("Designation") != [LV2 + "latency"]:
            raise Failure(f"lv2info {uri}: the latency port has no latency designation")
        for k, (symbol, name, direction) in enumerate(ATOMS):
            p = ports[first_control + len(CONTROLS) + k]
            if (p["Symbol"] != [symbol] or p["Name"] != [name]
                    or set(p["Type"]) != {ATOM + "AtomPort", LV2 + direction}
                    or LV2 + "connectionOptional" not in p.get("Properties", [])):
                raise Failure(f"lv2info {uri}: atom port {first_control + len(CONTROLS) + k} is {p}")
        log(f"lv2info {uri}: {len(ports)} ports as described")
    bundle = os.path.join(args.lv2_path, "zelvane.lv2")
    with open(os.path.join(bundle, "zelvane.ttl")) as f:
        turtle = f.read()
    writable = len(re.findall(rf"patch:writable <{re.escape(CALIBRATION)}>", turtle))
    parameter = re.search(rf"^<{re.escape(CALIBRATION)}>\n(.*?)\.\n\n", turtle, re.M | re.S)
    if (writable != 3 or not parameter or "a lv2:Parameter" not in parameter.group(1)
            or "rdfs:range atom:Path" not in parameter.group(1)):
        raise Failure(f"zelvane.ttl: the calibration profile is not an atom:Path parameter writable in every plugin")
    result = run(["lv2_validate", os.path.join(bundle, "manifest.ttl"), os.path.join(bundle, "zelvane.ttl")], env)
    if "Found 0 errors" not in result.stdout + result.stderr:
        raise Failure(f"lv2_validate: {result.stdout}{result.stderr}")
    log("lv2_validate: no errors")


# ---------------------------------------------------------------- install

def check_install(args, env, work):
    prefix = os.path.join(work, "prefix")
    run(["cmake", "--install", args.build_dir, "--component", "lv2", "--prefix", prefix])
    bundle = os.path.join(prefix, "lib", "lv2", "zelvane.lv2")
    for path in (os.path.join(bundle, name) for name in ("manifest.ttl", "zelvane.ttl", "zelvane.so")):
        if not os.path.isfile(path):
            raise Failure(f"cmake --install did not install {path}")
    chain = os.path.join(prefix, "share", "pipewire", "filter-chain", "zelvane-cd4-decoded.conf")
    if not os.path.isfile(chain):
        raise Failure(f"cmake --install did not install {chain}")
    installed = dict(env, LV2_PATH=os.path.join(prefix, "lib", "lv2"))
    text = run(["lv2info", QUAD], installed).stdout
    if f"file://{bundle}/zelvane.so" not in text:
        raise Failure(f"lv2info does not find the installed bundle:\n{text}")
    log(f"installed: {bundle} and {chain}")

    home = os.path.join(work, "home")
    shutil.copytree(os.path.join(args.lv2_path, "zelvane.lv2"), os.path.join(home, ".lv2", "zelvane.lv2"))
    user = {k: v for k, v in env.items() if k != "LV2_PATH"}
    user["HOME"] = home
    listed = run(["lv2ls"], user).stdout.split()
    if not {QUAD, FRONT, BACK} <= set(listed):
        raise Failure(f"lv2ls does not list the bundle copied to ~/.lv2: {listed}")
    log("a copy in ~/.lv2 is found without LV2_PATH")


# ---------------------------------------------------------------- offline

def decoder_options(settings):
    """zelvane-decode's options for a dict of the plugin's control values
    (the others at the Turtle description's defaults): the standard chain
    with its positions (--standard, or --align-sum with the sum aligned),
    or the CD-4 chain with its capture curve, trims and switches."""
    options = []
    for symbol, option in (("threshold", "--threshold"), ("gain", "--gain")):
        if symbol in settings:
            options += [option, str(settings[symbol])]
    if settings.get("standard", 0):
        for symbol, option in (("sep_left", "--sep-left"), ("sep_right", "--sep-right")):
            if symbol in settings:
                options += [option, str(settings[symbol])]
        return options + (["--align-sum"] if settings.get("align_sum", 0) else ["--standard"])
    if settings.get("capture", 0):
        options += ["--capture", "riaa"]
    for side in ("left", "right"):
        gain, delay = settings.get(f"trim_gain_{side}", 0), settings.get(f"trim_delay_{side}", 0)
        if gain or delay:
            options += [f"--trim-{side}", f"{gain}:{delay}"]
    for symbol, default, option in (("declick", 1, ["--no-declick"]), ("soft_blend", 1, ["--no-blend"]),
                                    ("crosstalk_cancel", 1, ["--no-crosstalk-cancel"]),
                                    ("track_carrier", 1, ["--no-tracking"]),
                                    ("force_difference", 0, ["--force-difference"]),
                                    ("monitor_difference", 0, ["--monitor", "difference"])):
        if settings.get(symbol, default) != default:
            options += option
    return options


def libsndfile_int24(sample):
    """What libsndfile writes as a 24-bit sample for the float sample/2^23:
    lrintf(x * 8388607.0f), the product in single precision, rounded to the
    nearest (halves to even)."""
    import struct
    x = sample / 8388608.0
    product = struct.unpack("f", struct.pack("f", x * 8388607.0))[0]
    return round(product)


def compare(label, got, want, channels, transform=None):
    """got: the plugin's output file; want: zelvane-decode's four channels."""
    if got.frames != want.frames:
        raise Failure(f"{label}: {got.frames} frames, the decode has {want.frames}")
    for o, c in enumerate(channels):
        mine, theirs = got.channel(o), want.channel(c)
        for i in range(got.frames):
            expected = theirs[i]
            if got.kind == "float":
                actual = mine[i] * 8388608.0
            else:
                actual = mine[i]
                expected = transform(expected) if transform else expected
            if actual != expected:
                raise Failure(f"{label}: output {o} (decoder channel {c}) frame {i}: {actual}, expected {expected}")


def check_stereo_sessions(env, work, record):
    """A file at a rate the chain does not decode (44.1 and 48 kHz) through
    lv2apply: every plugin loads and runs, the front pair is the input
    itself, the back silent, and the output file holds every frame."""
    for rate in (44100, 48000):
        source = os.path.join(work, f"stereo-{rate}.wav")
        stereo = wavfiles.tofloat(wavfiles.first(record, 30000))
        stereo.rate = rate
        wavfiles.write(source, stereo)
        for uri in (QUAD, FRONT, BACK):
            out = os.path.join(work, f"stereo-{rate}-{uri.rsplit(':', 1)[1]}.wav")
            result = run(["lv2apply", "-i", source, "-o", out, uri], env)
            got = wavfiles.read(out)
            if got.frames != stereo.frames or got.rate != rate:
                raise Failure(f"lv2apply at {rate} Hz through {uri}: {got.frames} frames at {got.rate} Hz, the "
                              f"input has {stereo.frames}")
            for o, c in enumerate(CHANNELS[uri]):
                want = stereo.channel(c) if c < 2 else [0.0] * stereo.frames
                if list(got.channel(o)) != list(want):
                    raise Failure(f"lv2apply at {rate} Hz through {uri}: output {o} is not "
                                  + ("the input's" if c < 2 else "silent"))
            said = result.stdout + result.stderr
            if f"CD-4 needs a 96 kHz or faster session; this one runs at {rate} Hz" not in said:
                raise Failure(f"lv2apply at {rate} Hz: no word of the rate: {said}")
        log(f"lv2apply at {rate} Hz: the three plugins pass left and right to the front, the back silent, "
            f"{stereo.frames} frames; it prints: " + said.strip().splitlines()[0])


def check_offline(args, env, work):
    records = {}
    golden = wavfiles.read(os.path.join(args.data, "cd4-mini.wav"))
    records["golden"] = golden
    # The plugin runs at the file's rate, as lv2apply's session; the CD-4
    # chain decodes 176.4 and 192 kHz captures as they are.
    for name, scene, seconds, rate in (("ident", "ident", 2, 96000), ("carrier-steps", "carrier-steps", 2, 96000),
                                       ("sweep", "sweep", 2, 96000), ("ident-192k", "ident", 1, 192000),
                                       ("sweep-176k", "sweep", 1, 176400)):
        path = os.path.join(work, f"{name}-whole.wav")
        run([args.testrecord, "--quiet", "--rate", str(rate), scene, path])
        records[name] = wavfiles.first(wavfiles.read(path), seconds * rate)
    for name, record in records.items():
        wavfiles.write(os.path.join(work, f"{name}.wav"), record)
        wavfiles.write(os.path.join(work, f"{name}-float.wav"), wavfiles.tofloat(record))

    # record, plugin, control values, also through a 24-bit file. The
    # standard chain's cases are the ones that pinned the decoder before the
    # CD-4 chain became the default.
    cases = [("golden", QUAD, {"standard": 1, "threshold": 0, "gain": 0, "sep_left": 1, "sep_right": 1}, True),
             ("golden", QUAD, {"standard": 1, "threshold": 12, "gain": 1, "sep_left": 2, "sep_right": 1}, False),
             ("golden", FRONT, {}, False),
             ("golden", BACK, {"standard": 1, "threshold": 12}, False),
             ("golden", QUAD, {"capture": 1, "crosstalk_cancel": 0, "track_carrier": 0,
                               "force_difference": 1}, False),
             ("ident", QUAD, {}, True),
             ("ident", BACK, {"monitor_difference": 1, "declick": 0, "soft_blend": 0}, False),
             ("carrier-steps", FRONT, {"threshold": 12}, False),
             ("carrier-steps", BACK, {"standard": 1, "threshold": 12}, False),
             ("sweep", QUAD, {"standard": 1, "align_sum": 1, "gain": 2, "sep_left": 5, "sep_right": 3}, False),
             ("sweep", QUAD, {"gain": 1, "trim_gain_left": -1.5, "trim_delay_right": 12.5}, False),
             ("ident-192k", QUAD, {}, True),
             ("ident-192k", BACK, {"standard": 1}, False),
             ("sweep-176k", FRONT, {"trim_delay_left": -8}, False)]
    check_stereo_sessions(env, work, golden)
    goldens = {(0, 0, 1, 1): "cd4-mini.T0-G0-L1-R1.raw", (12, 1, 2, 1): "cd4-mini.T12-G1-L2-R1.raw"}
    for number, (name, uri, settings, also24) in enumerate(cases):
        standard = settings.get("standard", 0) != 0 and settings.get("align_sum", 0) == 0
        label = f"{name} through {uri.rsplit(':', 1)[1]} {settings or 'defaults'}"
        decoded = os.path.join(work, f"decoded-{number}.wav")
        rate = records[name].rate
        # The plugin's output is at the session's rate; the standard chain
        # exists only at 96000 Hz, and the toggle leaves the CD-4 chain on.
        options = decoder_options({k: v for k, v in settings.items() if k != "standard"} if rate != 96000
                                  else settings)
        if rate != 96000:
            options += ["--output-rate", "capture"]
        run([args.decode, "--quiet", "--force"] + options + [os.path.join(work, f"{name}.wav"), decoded])
        want = wavfiles.read(decoded)
        controls = [x for symbol, value in settings.items() for x in ("-c", symbol, str(value))]
        for kind in (["float", "int24"] if also24 else ["float"]):
            source = os.path.join(work, f"{name}-float.wav" if kind == "float" else f"{name}.wav")
            out = os.path.join(work, f"plugin-{number}-{kind}.wav")
            run(["lv2apply", "-i", source, "-o", out] + controls + [uri], env)
            got = wavfiles.read(out)
            if got.kind != kind:
                raise Failure(f"{label}: lv2apply wrote {got.kind} from a {kind} input")
            compare(f"{label}, {kind}", got, want, CHANNELS[uri], libsndfile_int24)
            log(f"{label}, {kind} file: equals zelvane-decode, {got.frames} frames"
                + (" (after libsndfile's conversion)" if kind == "int24" else ""))
        key = tuple(settings.get(s, d) for s, d in (("threshold", 0), ("gain", 0), ("sep_left", 1), ("sep_right", 1)))
        if name == "golden" and standard and key in goldens:
            with open(os.path.join(args.data, goldens[key]), "rb") as f:
                raw = f.read()
            samples = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw), 3)]
            if list(want.samples) != samples:
                raise Failure(f"{label}: zelvane-decode does not give {goldens[key]}")
            log(f"{label}: and the golden output {goldens[key]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", required=True,
                        choices=["describe", "install", "offline", "jalv", "pipewire", "ardour",
                                 "ardourgui", "audacity"])
    parser.add_argument("--lv2-path", required=True, help="the folder holding zelvane.lv2")
    parser.add_argument("--build-dir", help="the build tree, for --check install")
    parser.add_argument("--decode", help="zelvane-decode")
    parser.add_argument("--testrecord", help="zelvane-testrecord")
    parser.add_argument("--data", help="tests/data")
    parser.add_argument("--jack-io", help="zelvane-jack-io")
    parser.add_argument("--filter-chain", help="the PipeWire filter-chain configuration")
    parser.add_argument("--preload", help="a sanitizer runtime the hosts must load first (sanitizer builds)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--screenshots", help="a folder for the editors' windows as PNG (--check audacity, ardourgui)")
    args = parser.parse_args()

    env = dict(os.environ)
    # The bundle under test first; the installed LV2 schemas for the class
    # names and the validation.
    env["LV2_PATH"] = os.pathsep.join([os.path.abspath(args.lv2_path), "/usr/lib/lv2"])
    if args.preload:
        # A plugin built with AddressSanitizer loads only into a process whose
        # first library is the sanitizer's runtime; the hosts' own leaks are
        # not this test's business.
        env["LD_PRELOAD"] = args.preload
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    for tool in {"describe": ["lv2ls", "lv2info", "lv2_validate", "sord_validate"], "install": ["lv2ls", "cmake"],
                 "offline": ["lv2apply"],
                 "jalv": ["jalv"], "pipewire": ["pipewire", "pw-dump", "pw-metadata"],
                 "ardour": [], "ardourgui": [], "audacity": []}[args.check]:
        if shutil.which(tool) is None:
            print(f"hosts: {tool} is not installed (tools/ensure-deps installs it)", file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix="zelvane-lv2-")
    try:
        if args.check == "describe":
            check_describe(args, env)
        elif args.check == "install":
            check_install(args, env, work)
        elif args.check == "offline":
            check_offline(args, env, work)
        elif args.check == "ardour":
            import ardourhost
            return ardourhost.check_ardour(args, env, work)
        elif args.check == "ardourgui":
            import ardourgui
            return ardourgui.check_ardourgui(args, env, work)
        elif args.check == "audacity":
            import audacityhost
            return audacityhost.check_audacity(args, env, work)
        elif args.check == "jalv":
            import livehosts
            return livehosts.check_jalv(args, env, work)
        else:
            import livehosts
            return livehosts.check_pipewire(args, env, work)
        return 0
    except Failure as failure:
        print(f"hosts: FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        if args.keep:
            log(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

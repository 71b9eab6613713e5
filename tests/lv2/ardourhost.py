"""Ardour (ardour7-lua, headless, the dummy backend) running the plugin in a
96 kHz session made from Lua, exported to a four-channel file and compared
with zelvane-decode of the same capture.

Sessions as a user sets them up (at 96 kHz; the quad one also at 192 kHz,
where the chain decodes at the session's rate, and at 44.1 kHz, where the
plugin loads, passes the capture to the front, reports no latency and says
why in Ardour's log):
  quad   the capture on one stereo track, the four-output plugin inserted
         with strict I/O off (Ardour otherwise clamps the insert to the
         track's two outputs), the track grown to four outputs into a
         master with four inputs and outputs, both panners bypassed (their
         panners otherwise mix the four outputs down into two);
  pairs  the capture on two stereo tracks, the front pair plugin on one
         (to the master's inputs 1 and 2) and the back pair on the other (to
         inputs 3 and 4), panners bypassed.
The capture is placed on each track as a region without fades (Ardour's
default region fades would change its first and last 64 frames), from two
mono 32-bit float files holding the 24-bit capture exactly; the master is
exported as 32-bit float (no dither), whose samples times 2^23 must equal
zelvane-decode's 24-bit samples. Ardour lines the tracks up with the
timeline by the latency the plugin reports (it reads the track that much
earlier), so the export's frame i is the decode's frame i + latency: the
check finds that the offset is exactly the latency port's value.

ardour7-lua has no call that imports a file into a track: the session is
made and saved from Lua, the capture's sources and regions are written
into the saved session file, and a second Lua run loads it.
"""

import os
import shutil
import subprocess
import uuid
import xml.etree.ElementTree as ET

import wavfiles
from hosts import BACK, FRONT, QUAD, SKIP, Failure, log, run

RATE = 96000
SUPERCLOCK = 282240000          # Ardour 7's time unit: superclock ticks per second
FLOAT_FORMAT = "20b4ab09-6452-4cb3-bd66-b921cdbd2942"  # Ardour's "BWAV 32float Export" (no dither)
PRESET = "6f3c0d5e-5a0e-4c59-9d6e-7a1b2c3d4e5f"

CREATE = r"""
ARDOUR.config():set_hide_dummy_backend(false)
local s = create_session(os.getenv("ZELVANE_SESSION_DIR"), "cd4", tonumber(os.getenv("ZELVANE_RATE")))
if not s then print("ZELVANE: no session"); os.exit(3) end
for _, name in ipairs({"capture", "capture back"}) do
  if name == "capture" or os.getenv("ZELVANE_LAYOUT"):find("pairs") then
    local tl = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
    if tl:size() ~= 1 then print("ZELVANE: no track " .. name); os.exit(3) end
  end
end
Session:save_state("", false, false, false, false, false)
print("ZELVANE: created at " .. Session:nominal_sample_rate())
close_session()
"""

RUN = r"""
ARDOUR.config():set_hide_dummy_backend(false)
local s = load_session(os.getenv("ZELVANE_SESSION_DIR"), "cd4")
if not s then print("ZELVANE: the session does not load"); os.exit(3) end
local layout = os.getenv("ZELVANE_LAYOUT")
local frames = tonumber(os.getenv("ZELVANE_FRAMES"))
local audio = ARDOUR.DataType("audio")
local master = Session:master_out()

-- The master takes four inputs and gives four outputs, its panner out of the way.
while master:input():n_ports():n_audio() < 4 do master:input():add_port("", nil, audio) end
while master:output():n_ports():n_audio() < 4 do master:output():add_port("", nil, audio) end
master:panner_shell():set_bypassed(true)

local function insert(track, uri)
  track:set_strict_io(false)
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if plugin:isnil() then print("ZELVANE: Ardour does not find " .. uri); os.exit(4) end
  if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then
    print("ZELVANE: the plugin does not go into " .. track:name()); os.exit(4)
  end
  track:panner_shell():set_bypassed(true)
  return plugin
end

-- Outputs of a track to master inputs first, first + 1, ...
local function route(track, first)
  local out = track:output()
  out:disconnect_all(nil)
  for i = 0, out:n_ports():n_audio() - 1 do
    out:audio(i):connect(master:input():audio(first + i):name())
  end
  print("ZELVANE: " .. track:name() .. " has " .. out:n_ports():n_audio() .. " outputs from master input "
        .. (first + 1))
end

local plugins = {}
if layout:find("quad") then
  local track = Session:route_by_name("capture")
  plugins[1] = insert(track, "urn:zelvane:lv2:cd4-decoder")
  route(track, 0)
else
  local front, back = Session:route_by_name("capture"), Session:route_by_name("capture back")
  plugins[1] = insert(front, "urn:zelvane:lv2:cd4-decoder-front")
  plugins[2] = insert(back, "urn:zelvane:lv2:cd4-decoder-back")
  route(front, 0)
  route(back, 2)
end
-- A few cycles for the latency to settle into the tracks' alignment.
for i = 1, 4 do ARDOUR.LuaAPI.wait_for_process_callback(10, 1000000) end
for _, p in ipairs(plugins) do
  print("ZELVANE: latency " .. p:signal_latency())
end
Session:save_state("", false, false, false, false, false)

local export = Session:simple_export()
export:set_name("decoded")
export:set_folder(os.getenv("ZELVANE_EXPORT_DIR"))
export:set_range(0, frames)
if not export:set_preset(os.getenv("ZELVANE_PRESET")) then print("ZELVANE: no export preset"); os.exit(5) end
if not export:check_outputs() then print("ZELVANE: the export has no outputs"); os.exit(5) end
if not export:run_export() then print("ZELVANE: the export failed"); os.exit(5) end
print("ZELVANE: exported")
close_session()
"""


def capture_record(args, work, rate=RATE):
    """Half a second of each of the ident record's four tones (front left,
    front right, back left, back right), joined: a capture with a carrier on
    both walls and every output busy in turn."""
    path = os.path.join(work, f"ident-{rate}.wav")
    run([args.testrecord, "--quiet", "--force", "--rate", str(rate), "ident", path])
    ident = wavfiles.read(path)
    samples = []
    for band in range(4):
        first = (3 * band + 1) * rate
        samples += ident.samples[2 * first:2 * (first + rate // 2)]
    return wavfiles.Wave(2, rate, "int24", samples)


def preset_folder(home):
    """Ardour's user export folder, holding a preset for 32-bit float WAV at
    the session's rate."""
    folder = os.path.join(home, ".config", "ardour7", "export")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "zelvane-float.preset"), "w") as f:
        f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="{PRESET}" name="Zelvane float">
  <ExportFormat id="{FLOAT_FORMAT}"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
""")


def lua(script, env, what, timeout=180):
    path = os.path.join(env["ZELVANE_SESSION_DIR"] + "-" + what + ".lua")
    with open(path, "w") as f:
        f.write(script)
    try:
        result = subprocess.run(["ardour7-lua", path], env=env, capture_output=True, text=True, timeout=timeout,
                                stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        raise Failure(f"ardour7-lua ({what}) did not finish in {timeout} s:\n{e.stdout}{e.stderr}")
    said = [line[len("ZELVANE: "):] for line in result.stdout.splitlines() if line.startswith("ZELVANE: ")]
    if result.returncode != 0 or not said:
        raise Failure(f"ardour7-lua ({what}) failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    for line in said:
        log(f"Ardour ({what}): {line}")
    lua.output = result.stdout + result.stderr
    return said


def place_capture(session_file, folder, capture):
    """Writes the capture's two channels as mono float files into the
    session's audio folder and puts one region of them, without fades, at
    the start of every track's playlist."""
    channels = []
    for c, name in enumerate(("capture-L.wav", "capture-R.wav")):
        wavfiles.write(os.path.join(folder, name), wavfiles.Wave(1, capture.rate, "float",
                                                                 wavfiles.tofloat(capture).channel(c)))
        channels.append(name)
    tree = ET.parse(session_file)
    root = tree.getroot()
    counter = int(root.get("id-counter"))

    def fresh():
        nonlocal counter
        counter += 1
        return str(counter)

    length = f"a{capture.frames * (SUPERCLOCK // capture.rate)}@a0"
    sources, regions = root.find("Sources"), root.find("Regions")
    ids = []
    for c, name in enumerate(channels):
        i = fresh()
        ids.append(i)
        ET.SubElement(sources, "Source", {"name": name, "type": "audio", "flags": "", "id": i,
                                          "captured-for": "", "channel": "0", "origin": "",
                                          "natural-position": "a0"})

    def region(parent, name, whole):
        attributes = {"name": name, "type": "audio", "muted": "0", "opaque": "1", "locked": "0",
                      "automatic": "0", "whole-file": "1" if whole else "0", "import": "0", "external": "0",
                      "start": "a0", "length": length, "sync-position": "a0", "layering-index": "0",
                      "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0",
                      "fade-in-active": "0", "fade-out-active": "0", "scale-amplitude": "1",
                      "id": fresh(), "channels": "2", "first-edit": "nothing"}
        for c, i in enumerate(ids):
            attributes[f"source-{c}"] = i
            attributes[f"master-source-{c}"] = i
        ET.SubElement(parent, "Region", attributes)

    region(regions, "capture", True)
    for playlist in root.find("Playlists").findall("Playlist"):
        region(playlist, "capture.1", False)
    root.set("id-counter", str(counter + 1))
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


def offset_of(exported, decode, latency):
    """Where the decode's frames start in the export: the offset d (0 up to
    twice the latency and some) at which exported[i] == decode[i + d] over
    the first frames that are not silent."""
    first = next((i for i in range(decode.frames) if any(decode.samples[4 * i:4 * i + 4])), 0)
    for d in range(0, 2 * latency + 64):
        window = range(max(0, first - d), min(exported.frames, decode.frames - d, first - d + 256))
        if window and all(exported.samples[4 * i + c] == decode.samples[4 * (i + d) + c]
                          for i in window for c in range(4)):
            return d
    return None


def compare_shifted(got, decode, offset, frames):
    """Over the first `frames` frames of got (samples in 24-bit steps):
    how many equal the decode's frames `offset` later in every channel, and
    the largest difference of any sample."""
    identical, worst = 0, 0
    n = got.channels
    for i in range(frames):
        mine, theirs = got.samples[n * i:n * i + n], decode.samples[n * (i + offset):n * (i + offset) + n]
        difference = max(abs(a - b) for a, b in zip(mine, theirs))
        identical += difference == 0
        worst = max(worst, difference)
    return identical, worst


def check_ardour(args, env, work):
    if shutil.which("ardour7-lua") is None:
        print("hosts: ardour7-lua is not installed (tools/ensure-deps test installs the ardour package)")
        return SKIP
    home = os.path.join(work, "home")
    preset_folder(home)

    # Layout and session rate: at 96 and 192 kHz the decode, at 44.1 kHz the
    # capture itself on the front (the plugin loads and passes it through).
    failures = []
    for layout, rate in (("quad", 96000), ("pairs", 96000), ("quad-192k", 192000), ("quad-44k", 44100)):
        capture = capture_record(args, work, rate if rate != 44100 else RATE)
        source = os.path.join(work, f"capture-{rate}.wav")
        if rate == 44100:
            capture.rate = rate
            decode = wavfiles.Wave(4, rate, "int24", [v for i in range(capture.frames)
                                                      for v in (capture.samples[2 * i], capture.samples[2 * i + 1],
                                                                0, 0)])
        else:
            wavfiles.write(source, capture)
            decoded = os.path.join(work, f"decoded-{rate}.wav")
            run([args.decode, "--quiet", "--force", "--output-rate", "capture", source, decoded])
            decode = wavfiles.read(decoded)
        folder = os.path.join(work, layout)
        lenv = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                    XDG_CACHE_HOME=os.path.join(home, ".cache"), ZELVANE_SESSION_DIR=folder,
                    ZELVANE_LAYOUT=layout, ZELVANE_FRAMES=str(capture.frames), ZELVANE_PRESET=PRESET,
                    ZELVANE_EXPORT_DIR=os.path.join(work, f"export-{layout}"), ZELVANE_RATE=str(rate))
        os.makedirs(lenv["ZELVANE_EXPORT_DIR"])
        said = lua(CREATE, lenv, f"{layout}, create")
        if f"created at {rate}" not in said:
            raise Failure(f"Ardour made the session at another rate: {said}")
        place_capture(os.path.join(folder, "cd4.ardour"),
                      os.path.join(folder, "interchange", layout, "audiofiles"), capture)
        said = lua(RUN, lenv, f"{layout}, run")
        latencies = {int(line.split()[1]) for line in said if line.startswith("latency ")}
        exports = [os.path.join(lenv["ZELVANE_EXPORT_DIR"], f) for f in os.listdir(lenv["ZELVANE_EXPORT_DIR"])]
        if len(exports) != 1:
            raise Failure(f"Ardour ({layout}): the export folder holds {exports}")
        exported = wavfiles.read(exports[0])
        if exported.channels != 4 or exported.kind != "float" or exported.rate != rate:
            raise Failure(f"Ardour ({layout}): exported {exported.channels} channels of {exported.kind} at "
                          f"{exported.rate} Hz")
        if len(latencies) != 1:
            raise Failure(f"Ardour ({layout}): the plugins report latencies {latencies}")
        latency = latencies.pop()
        got = wavfiles.Wave(4, rate, "scaled", [x * 8388608.0 for x in exported.samples])
        offset = offset_of(got, decode, latency)
        if offset is None:
            raise Failure(f"Ardour ({layout}): the export is nowhere the decode")
        compared = min(got.frames, decode.frames - offset)
        identical, worst = compare_shifted(got, decode, offset, compared)
        log(f"Ardour ({layout}): {compared} frames compared at offset {offset} (the latency port: {latency}); "
            f"{identical} identical ({100.0 * identical / compared:.3f} %), the largest difference {worst} "
            f"(24-bit steps)")
        if offset != latency:
            failures.append(f"{layout}: the export is {offset} frames ahead, the plugin reports {latency}")
        if identical != compared:
            failures.append(f"{layout}: {compared - identical} of {compared} frames differ (at most {worst})")
        if rate == 44100:
            why = "CD-4 needs a 96 kHz or faster session; this one runs at 44100 Hz"
            if latency != 0:
                failures.append(f"{layout}: the plugin reports {latency} frames of latency passing the capture through")
            if why not in lua.output:
                failures.append(f"{layout}: Ardour's log has no word of the rate")
            else:
                log(f"Ardour ({layout}): its log says: " + next(x for x in lua.output.splitlines() if why in x))
        if compared < capture.frames - latency:
            failures.append(f"{layout}: only {compared} of {capture.frames} frames exported")
    if failures:
        raise Failure("Ardour: " + "; ".join(failures))
    return 0

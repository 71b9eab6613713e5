#!/usr/bin/env python3
"""zelvane-live end to end through a real, private sound server.

A CD-4-like signal is played into the server; zelvane-live captures it, decodes
it and plays four channels back while recording its own capture
(`--record-input`); the test records what zelvane-live played. zelvane-decode
of the recorded input must then equal the recorded output frame for frame
over the whole stretch where both exist, and the recorded input must hold
the signal played, sample for sample (proof that nothing resampled it).
Comparing with the engine's own input keeps faults of the feeding side (a
server that drops a quantum on the way in) out of the verdict, while every
frame the engine loses or repeats on its way out shows.

Servers and ends:
  pulseaudio  null sink `cd4in` (pacat plays into it, zelvane-live captures its
              monitor) and `quadout` (zelvane-live plays, parecord records its
              monitor), reached through PortAudio's ALSA `pulse` device
  pipewire    the same through pipewire-pulse, the graph clock at --rate
  jack        jackd's dummy driver at --rate, reached through PortAudio's JACK
              host API; zelvane-jack-io feeds zelvane-live's input ports and
              records its output ports
  twoclocks   capture from PulseAudio's `cd4in` as above, play to the
              `quadout` of a second PulseAudio whose clock runs --speed times
              the system's (libfaketime), reached as the ALSA device
              `otherclock`: the two devices really run on different clocks;
              parecord records the output there, in that clock's frames

What is checked:
  (default)             identical output (on JACK, but for stretches of
                        jackd's own late cycles: see compare()), and with
                        --load zero xruns
  --expect-warning      the band-limit warning appears on stderr (a server
                        whose clock runs at 48000 Hz resamples the stream)
  --expect-start-failure  zelvane-live refuses to start with one clear line
                        (a JACK server at 48000 Hz cannot run the stream)
  --settings, --profile  the same decoder options for zelvane-live and the
                        reference decode (--profile: a calibration profile
                        written into the work folder, with a trim)
  twoclocks             zero xruns; the output's front-left tone runs
                        without a jump in phase (a re-step moves the output
                        by thousands of frames at once), and the drift
                        zelvane-live reports is within 5 % of the drift
                        measured here from the tone's rate in the output
                        (recorded in the playback clock's frames) against
                        the decode of the recorded input

Exit status: 0 pass, 1 fail, 77 skipped (the server cannot start at all).
"""

import argparse
import array
import glob
import math
import os
import random
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "servers"))
import soundservers  # noqa: E402
from soundservers import die_with_parent, stop_process  # noqa: E402

SKIP = 77
RATE = 96000
CAPTURE_FRAME = 6    # 2 channels x 3 bytes
PLAYBACK_FRAME = 12  # 4 channels x 3 bytes
SCHED_FIFO = os.SCHED_FIFO
LEAD_SECONDS = 1.0   # zelvane-live runs this long after its start line before the signal comes
TAIL_SECONDS = 2.5   # after the signal: the output lags by half a second plus the servers' buffering
WINDOW_FRAMES = 64   # frames of one output searched for in the other
NOISE_SCALE = 2048   # the signal's noise, in LSB per step of a random byte
WARNING = "zelvane-live: warning: no audio above 24 kHz"
OTHER_CLOCK = "otherclock"  # the ALSA device of the server with the faked clock
# The decoder settings of both zelvane-live and the reference decode: the
# defaults (the CD-4 chain), as a listener gets them, unless --settings or
# --profile add to them; both programs always get the same.
SETTINGS = []
# A calibration profile for --profile: both sides corrected, one with a shelf,
# as zelvane-calibrate would write for a cartridge.
PROFILE = """# written by roundtrip.py
zelvane-calibration 1
left gain 1.08 delay-us -2.75
left shelf 760 890
right gain 0.93 delay-us 1.5
"""


class Failure(Exception):
    pass


def log(message):
    print(f"roundtrip: {message}", flush=True)


# ---------------------------------------------------------------- the signal

def cd4_signal(seconds):
    """Stereo packed 24-bit frames: each side a sum tone plus a 30 kHz carrier
    frequency-modulated by the side's difference tone, plus seeded noise of
    a few LSB so that no stretch of the signal (or its decode) repeats."""
    base = array.array("i")
    for i in range(RATE):  # every tone has a whole number of cycles per second
        t = i / RATE
        left = (0.30 * math.sin(2 * math.pi * 440 * t)
                + 0.15 * math.cos(2 * math.pi * 30000 * t + 3.0 * math.sin(2 * math.pi * 1000 * t)))
        right = (0.25 * math.sin(2 * math.pi * 2500 * t + 0.3)
                 + 0.08 * math.cos(2 * math.pi * 30000 * t + 4.0 * math.sin(2 * math.pi * 300 * t)))
        base.append(int(left * 8388607))
        base.append(int(right * 8388607))
    samples = 2 * int(seconds * RATE)
    periodic = (base * (samples // len(base) + 1))[:samples]
    noise = array.array("b", random.Random(4).randbytes(samples))
    # Each sample shifted into the top three bytes of a 32-bit word, whose
    # little-endian bytes 1..3 are then the packed 24-bit sample. The noise
    # (up to 262144 LSB, -30 dBFS) is what makes every stretch of the output
    # its own: the tones alone repeat every 25 ms, and a search for where a
    # stretch of the output sits in the decode would find it there too.
    words = array.array("i", [(s + NOISE_SCALE * n) * 256 for s, n in zip(periodic, noise)]).tobytes()
    packed = bytearray(3 * samples)
    packed[0::3] = words[1::4]
    packed[1::3] = words[2::4]
    packed[2::3] = words[3::4]
    return bytes(packed)


# ---------------------------------------------------------------- files

def wav_data(path, channels):
    """The data chunk of a 96000 Hz 24-bit RIFF WAV file (plain or
    extensible header) with `channels` channels."""
    with open(path, "rb") as f:
        content = f.read()
    if content[:4] != b"RIFF" or content[8:12] != b"WAVE":
        raise Failure(f"{path}: not a WAV file")
    pos, fmt = 12, None
    while pos + 8 <= len(content):
        cid, size = struct.unpack_from("<4sI", content, pos)
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", content, pos + 8)
        elif cid == b"data":
            if fmt is None or fmt[1] != channels or fmt[2] != RATE or fmt[5] != 24:
                raise Failure(f"{path}: expected {channels} channels, {RATE} Hz, 24-bit; the header says {fmt}")
            return content[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise Failure(f"{path}: no data chunk")


def decode(decoder, source, target):
    result = subprocess.run([decoder, "--quiet", "--force"] + SETTINGS + [source, target], capture_output=True,
                            text=True, timeout=300)
    if result.returncode != 0:
        raise Failure(f"zelvane-decode {source} failed ({result.returncode}): {result.stderr.strip()}")
    return wav_data(target, 4)


# ---------------------------------------------------------------- comparison

def find_frames(haystack, needle, framebytes):
    """Index of the first frame-aligned occurrence of needle, or None."""
    pos = haystack.find(needle)
    while pos >= 0 and pos % framebytes != 0:
        pos = haystack.find(needle, pos + 1)
    return None if pos < 0 else pos // framebytes


def locate_signal(captured, signal_frames):
    """The capture frame where the signal's first frame sits, found from a
    stretch of the signal that arrived sample for sample; None when no
    stretch did (the server changed the samples)."""
    total = len(signal_frames) // CAPTURE_FRAME
    for start in range(RATE // 10, total - 4096, RATE // 4):
        window = signal_frames[start * CAPTURE_FRAME:(start + 4096) * CAPTURE_FRAME]
        found = find_frames(captured, window, CAPTURE_FRAME)
        if found is not None:
            return found - start
    return None


def first_difference(a, b, framebytes):
    """First frame where two equally long byte strings differ, and how many
    frames differ in all; (None, 0) when equal."""
    if a == b:
        return None, 0
    first, count, chunk = None, 0, 4096 * framebytes
    for pos in range(0, len(a), chunk):
        if a[pos:pos + chunk] == b[pos:pos + chunk]:
            continue
        for f in range(pos, min(pos + chunk, len(a)), framebytes):
            if a[f:f + framebytes] != b[f:f + framebytes]:
                count += 1
                if first is None:
                    first = f // framebytes
    return first, count


def frame_text(data, frame, framebytes):
    raw = data[frame * framebytes:(frame + 1) * framebytes]
    return "[" + ", ".join(str(int.from_bytes(raw[k:k + 3], "little", signed=True))
                           for k in range(0, len(raw), 3)) + "]"


def silence_gaps(live_output, reference, offset, frame, last):
    """Where the output left the decode at recorded input frame `frame`:
    if from there on it is the decode with only stretches of silence put in
    (a server that ran dry plays silence and goes on where it was, the
    timeline shifted that much later), those stretches as (recorded input
    frame, frames); else None."""
    gaps = []
    shift = offset
    while frame is not None and len(gaps) < 100:
        at = (shift + frame) * PLAYBACK_FRAME
        silent = 0
        while at + silent < len(live_output) and live_output[at + silent] == 0:
            silent += 1
        silent -= silent % PLAYBACK_FRAME
        if silent == 0:
            return None
        gaps.append((frame, silent // PLAYBACK_FRAME))
        shift += silent // PLAYBACK_FRAME
        end = min(last, len(live_output) // PLAYBACK_FRAME - shift)
        differs, _ = first_difference(live_output[(shift + frame) * PLAYBACK_FRAME:(shift + end) * PLAYBACK_FRAME],
                                      reference[frame * PLAYBACK_FRAME:end * PLAYBACK_FRAME], PLAYBACK_FRAME)
        frame = None if differs is None else frame + differs
    return gaps if frame is None else None


def compare(live_output, reference, signal_start, signal_frames, xruns, server_late=None, stalls=None):
    """live_output (recorded from the server) against reference (the decode
    of the engine's recorded input, frame 0 = the first processed frame).

    server_late: (cycles, period), given where the server logs its own late
    cycles (jackd) and zelvane-live counted a dropout: a cycle the server
    itself ran late leaves one period of every client's ports stale, in the
    output as in any other. Up to `cycles` stretches of at most `period`
    frames that came out changed in place, with the timeline held, are then
    the server's and pass, said. Anything else still fails: a stretch
    longer than a period, one more than the server logged, a frame lost or
    repeated."""
    playback_frames = len(live_output) // PLAYBACK_FRAME
    reference_frames = len(reference) // PLAYBACK_FRAME
    # Where the reference starts in the live output: a stretch from inside
    # the signal, where the output cannot be silence, tried at a few places
    # so that one damaged stretch does not hide the others.
    offset = None
    for start in range(signal_start + RATE // 10, signal_start + signal_frames - WINDOW_FRAMES, RATE // 2):
        window = reference[start * PLAYBACK_FRAME:(start + WINDOW_FRAMES) * PLAYBACK_FRAME]
        found = find_frames(live_output, window, PLAYBACK_FRAME)
        if found is not None:
            offset = found - start
            break
    if offset is None:
        raise Failure(f"no stretch of zelvane-decode's output of the recorded input occurs in the live output "
                      f"({playback_frames} frames recorded); {xruns}")
    log(f"aligned: live output frame {offset} = recorded input frame 0 "
        f"({offset / RATE * 1000:.1f} ms after the output recording began)")

    # Before the first processed block zelvane-live plays silence; anything
    # else there means the recorded input lacks blocks at its start.
    if offset > 0 and live_output[:offset * PLAYBACK_FRAME].count(0) != offset * PLAYBACK_FRAME:
        raise Failure("the live output is not silent before the first block of the recorded input: "
                      "the recording does not start with the first processed block")

    first = max(0, -offset)
    last = min(reference_frames, playback_frames - offset)
    if first > signal_start or last < signal_start + signal_frames:
        raise Failure(f"the compared stretch (recorded input frames {first}..{last}) does not cover the whole "
                      f"signal (frames {signal_start}..{signal_start + signal_frames}); {xruns}")
    differs, count = first_difference(live_output[(offset + first) * PLAYBACK_FRAME:(offset + last) * PLAYBACK_FRAME],
                                      reference[first * PLAYBACK_FRAME:last * PLAYBACK_FRAME], PLAYBACK_FRAME)
    if differs is not None:
        frame = first + differs
        stretches, departed = in_place_stretches(live_output, reference, offset, frame, last)
        if stretches:
            log(f"stretches changed in place: {len(stretches)}: " +
                "; ".join(f"at {f / RATE:.3f} s: {text}" for f, _, text in stretches))
        gaps = silence_gaps(live_output, reference, offset, frame, last) if stalls else None
        if gaps:
            log(f"the server put in {len(gaps)} stretches of silence after the engine ("
                + ", ".join(f"{n} frames at {f / RATE:.3f} s" for f, n in gaps)
                + f"), nothing lost or changed otherwise, while the machine stalled (a process beside it woke up "
                f"to {max(st[1] for st in stalls) * 1000:.0f} ms late): the server missed its schedule, the engine "
                f"did not; {xruns}")
            return offset
        if server_late is not None and departed is None and the_servers(stretches, server_late):
            cycles, period = server_late
            log(f"the {len(stretches)} stretches changed in place, each at most one {period}-frame period, are the "
                f"server's: jackd logged {cycles} late cycles of its own (its driver woke late, or the test's own "
                f"client had not run), and zelvane-live counted the dropout: {xruns}")
            return offset
        raise Failure(f"the live output differs from zelvane-decode of the recorded input from frame {frame} of "
                      f"the recorded input ({frame / RATE:.3f} s; live output frame {offset + frame}) on: "
                      f"{count} of {last - first} frames differ; there the live output has "
                      f"{frame_text(live_output, offset + frame, PLAYBACK_FRAME)}, the decode "
                      f"{frame_text(reference, frame, PLAYBACK_FRAME)}; "
                      f"{departure(live_output, reference, offset, frame, last)}; {xruns}")
    log(f"identical: {last - first} frames (recorded input frames {first}..{last}, "
        f"the signal at {signal_start}..{signal_start + signal_frames})")
    return offset


def changed_in_place(live_output, reference, offset, frame, limit):
    """(frames, channels that differed, those of them that were silent) from
    `frame` until the output is the decode again at the same place, for
    WINDOW_FRAMES frames running; None when it is not within `limit` frames.
    A sound server whose graph misses a cycle for some of a stream's ports
    plays those channels as silence and the others as they were."""
    channels = PLAYBACK_FRAME // 3
    differed, sounding = set(), set()
    run = 0
    for k in range(limit):
        o = live_output[(offset + frame + k) * PLAYBACK_FRAME:(offset + frame + k + 1) * PLAYBACK_FRAME]
        r = reference[(frame + k) * PLAYBACK_FRAME:(frame + k + 1) * PLAYBACK_FRAME]
        if len(o) < PLAYBACK_FRAME or len(r) < PLAYBACK_FRAME:
            return None
        if o == r:
            run += 1
            if run == WINDOW_FRAMES:
                return k + 1 - run, sorted(differed), sorted(differed - sounding)
            continue
        run = 0
        for c in range(channels):
            if o[3 * c:3 * c + 3] != r[3 * c:3 * c + 3]:
                differed.add(c)
                if o[3 * c:3 * c + 3] != b"\0\0\0":
                    sounding.add(c)
    return None


def in_place_stretches(live_output, reference, offset, frame, last):
    """Every stretch from `frame` on that came out changed in place, as
    (recorded input frame, frames, text), and the recorded input frame of
    the first departure of another kind (None when the output is the decode
    from the last stretch to the end)."""
    found = []
    while frame is not None and len(found) < 100:
        stretch = changed_in_place(live_output, reference, offset, frame, min(2 * RATE, last - frame))
        if stretch is None:
            break
        found.append((frame, stretch[0], in_place_text(*stretch)))
        resume = frame + stretch[0]
        differs, _ = first_difference(live_output[(offset + resume) * PLAYBACK_FRAME:(offset + last) * PLAYBACK_FRAME],
                                      reference[resume * PLAYBACK_FRAME:last * PLAYBACK_FRAME], PLAYBACK_FRAME)
        frame = None if differs is None else resume + differs
    return found, frame


def the_servers(stretches, server_late):
    """Whether stretches changed in place can all be the server's own late
    cycles: no more than it logged, none longer than its period."""
    cycles, period = server_late
    return 0 < len(stretches) <= cycles and all(length <= period for _, length, _ in stretches)


def in_place_text(length, differed, silent):
    channels = PLAYBACK_FRAME // 3
    names = lambda cs: "all channels" if len(cs) == channels else "channels " + ", ".join(str(c + 1) for c in cs)  # noqa: E731
    what = f"{names(silent)} silent" if silent == differed else f"{names(differed)} changed"
    if len(differed) < channels:
        what += ", the others as the decode"
    return f"{length} frames came out changed in place ({what})"


def departure(live_output, reference, offset, frame, last):
    """What became of the output where it left the decode at recorded input
    frame `frame`: silence put in, then the decode again at the same place
    (a stretch changed), a little earlier or later (frames lost or repeated
    after the engine wrote them), or not the decode at all nearby."""
    at = (offset + frame) * PLAYBACK_FRAME
    silent = 0
    while at + silent < len(live_output) and live_output[at + silent] == 0:
        silent += 1
    silent -= silent % PLAYBACK_FRAME
    silence = f"{silent // PLAYBACK_FRAME} frames of silence there, then " if silent else ""
    # Where the output goes on in the decode, up to 2 s either way.
    resume = at + silent
    window = live_output[resume:resume + WINDOW_FRAMES * PLAYBACK_FRAME]
    near = max(0, frame - 2 * RATE)
    found = find_frames(reference[near * PLAYBACK_FRAME:(frame + 2 * RATE) * PLAYBACK_FRAME], window, PLAYBACK_FRAME)
    if len(window) < WINDOW_FRAMES * PLAYBACK_FRAME or found is None:
        stretch = changed_in_place(live_output, reference, offset, frame, min(2 * RATE, last - frame))
        if stretch is not None:
            return f"{in_place_text(*stretch)}, then the decode again at the same place: the timeline held, nothing shifted"
        return f"{silence}the output is not the decode again within 2 s either way"
    skipped = near + found - frame  # decoded frames the output passed over
    rest = min(len(live_output) - resume, len(reference) - (near + found) * PLAYBACK_FRAME, last * PLAYBACK_FRAME)
    rest -= rest % PLAYBACK_FRAME
    same, _ = first_difference(live_output[resume:resume + rest],
                               reference[(near + found) * PLAYBACK_FRAME:(near + found) * PLAYBACK_FRAME + rest],
                               PLAYBACK_FRAME)
    held = "to the end" if same is None else f"for {same} frames"
    gap = silent // PLAYBACK_FRAME
    if skipped == gap:
        what = "a stretch came out changed in place, nothing lost or repeated"
    elif skipped == 0:
        what = f"the output is {gap} frames late from there: silence was put in after the engine, nothing lost"
    elif skipped > 0:
        what = f"{skipped} decoded frames were lost after the engine wrote them"
    else:
        what = f"{-skipped} decoded frames were repeated after the engine wrote them"
    return f"{silence}it goes on as the decode {held}: {what}"


def xrun_report(stderr):
    """The closing summary's "N xruns" (count, line), or (None, text): the
    last line that counts them (the rate-limited lines while running come
    first)."""
    for line in reversed(stderr.splitlines()):
        m = re.search(r"\b(\d+) xruns?\b", line)
        if m:
            return int(m.group(1)), line.strip()
    return None, "zelvane-live reported no xrun count"


# ---------------------------------------------------------------- zelvane-live

def find_devices(live, env, capture, playback):
    """The --capture and --playback indexes of the first listed devices with
    these descriptions ("host API: device name")."""
    listing = subprocess.run([live, "--list-devices"], env=env, capture_output=True, text=True, timeout=60)
    if listing.returncode != 0:
        raise Failure(f"zelvane-live --list-devices failed ({listing.returncode}): {listing.stderr.strip()}")
    wanted = {"capture": capture, "playback": playback}
    found = {}
    for line in listing.stdout.splitlines():
        m = re.match(r"\s*(\d+)\s+(playback|capture)\s+(.*?)\s*$", line)
        if m and m.group(3) == wanted[m.group(2)] and m.group(2) not in found:
            found[m.group(2)] = int(m.group(1))
    if len(found) != 2:
        raise Failure(f"zelvane-live lists no '{capture}' capture or no '{playback}' playback device:\n"
                      f"{listing.stdout}{listing.stderr}")
    log(f"capture '{capture}': {found['capture']}, playback '{playback}': {found['playback']}")
    return found["capture"], found["playback"]


class Live:
    """zelvane-live running with its stderr in a file."""

    def __init__(self, args, root, env, options):
        self.errpath = os.path.join(root, "live.err")
        with open(self.errpath, "w") as err:
            self.process = subprocess.Popen([args.live] + options, env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=err, preexec_fn=die_with_parent)

    def stderr(self):
        with open(self.errpath, errors="replace") as f:
            return f.read()

    def wait_started(self, seconds=30):
        """Until the start line comes (the streams run), so that a slow start
        (a sanitizer build, a busy machine) cannot miss the signal's start."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.check_running()
            if "zelvane-live: decoding from" in self.stderr():
                return
            time.sleep(0.05)
        raise Failure(f"zelvane-live did not start within {seconds} s: {self.stderr().strip()}")

    def threads(self):
        """(name, scheduling policy) of each of zelvane-live's threads."""
        found = []
        for task in glob.glob(f"/proc/{self.process.pid}/task/*"):
            try:
                with open(os.path.join(task, "comm")) as f:
                    name = f.read().strip()
                with open(os.path.join(task, "stat")) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue  # a thread that just ended
            found.append((name, int(fields[38])))  # field 41 of stat, counted after the name
        return found

    def check_sample_threads_realtime(self):
        """libpulse's main loop, which ALSA's pulse plugin starts for each
        stream, writes the playback data to the server, which plays silence
        without a word when it is not fed in time: it must share the
        callbacks' real-time class wherever the callbacks have it."""
        threads = self.threads()
        realtime = any(policy == SCHED_FIFO for name, policy in threads if name.startswith("zelvane-live"))
        carriers = [policy for name, policy in threads if name == "threaded-ml"]
        log(f"libpulse threads: {len(carriers)}, real-time: {sum(p == SCHED_FIFO for p in carriers)}")
        if realtime and any(policy != SCHED_FIFO for policy in carriers):
            raise Failure("libpulse's threads, which carry the samples to the server, run at normal priority "
                          "while the callbacks run in the real-time class")

    def check_running(self):
        if self.process.poll() is not None:
            raise Failure(f"zelvane-live ended early ({self.process.returncode}): {self.stderr().strip()}")

    def stop(self):
        """Ctrl-C, as a user stops it: the Stop sequence runs and it exits 0."""
        status = stop_process(self.process, signal.SIGINT, 30)
        text = self.stderr()
        sys.stdout.write(text)
        if status != 0:
            raise Failure(f"zelvane-live did not stop cleanly on SIGINT (status {status})")
        return text


def start_load():
    """One busy loop and one loop that keeps starting a short process, both
    at nice 5: what a desktop does beside the decoder."""
    loads = []
    for body in ("while :; do :; done", "while :; do /bin/true; done"):
        loads.append(subprocess.Popen(["nice", "-n", "5", "sh", "-c", body], stdin=subprocess.DEVNULL,
                                      start_new_session=True, preexec_fn=die_with_parent))
    return loads


def stop_load(loads):
    for process in loads:
        try:
            os.killpg(process.pid, signal.SIGKILL)  # the loop and the /bin/true it may be running
        except ProcessLookupError:
            pass
        process.wait()


# ---------------------------------------------------------------- the runs

def feed_and_record_pulse(args, server, root, signal_frames, live_options, playback_server=None, watch=False):
    """Plays the signal into `cd4in` while zelvane-live runs and parecord
    records `quadout` (or, on a loop server, `loop`: input and output side by
    side); returns (live stderr, recorded output). With playback_server,
    zelvane-live plays into that server's `quadout` instead, reached as the
    ALSA device OTHER_CLOCK, and parecord records it there, in the frames of
    that server's clock."""
    env = server.env
    if playback_server is None:
        capture, playback = find_devices(args.live, env, "ALSA: pulse", "ALSA: pulse")
        recorder_env = env
    else:
        playback_server.reach_as_alsa_device(env, OTHER_CLOCK)
        capture, playback = find_devices(args.live, env, "ALSA: pulse", f"ALSA: {OTHER_CLOCK}")
        recorder_env = playback_server.env
    raw_input = os.path.join(root, "input.raw")
    with open(raw_input, "wb") as f:
        f.write(signal_frames)
    seconds = len(signal_frames) / CAPTURE_FRAME / RATE
    output_path = os.path.join(root, "output.raw")
    if getattr(server, "loop", False):
        monitor = ["--device=loop.monitor", "--channels=6", "--channel-map=aux0,aux1,aux2,aux3,aux4,aux5"]
    else:
        monitor = ["--device=quadout.monitor", "--channels=4",
                   "--channel-map=front-left,front-right,rear-left,rear-right"]
    recorder = live = watcher = None
    try:
        with open(output_path, "wb") as out:
            recorder = subprocess.Popen(
                ["parecord", "--raw", "--format=s24le", "--rate=96000", "--latency-msec=10"] + monitor,
                env=recorder_env, stdout=out, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        live = Live(args, root, dict(env, PULSE_SOURCE="cd4in.monitor", PULSE_SINK="quadout"),
                    ["--capture", str(capture), "--playback", str(playback)] + live_options)
        if watch:
            watcher = Watch(live)
        live.wait_started()
        live.check_sample_threads_realtime()
        time.sleep(LEAD_SECONDS)
        live.check_running()
        player = subprocess.run(["pacat", "--playback", "--raw", "--device=cd4in", "--format=s24le",
                                 "--rate=96000", "--channels=2", "--channel-map=front-left,front-right",
                                 raw_input], env=env, capture_output=True, text=True, timeout=seconds + 60,
                                preexec_fn=die_with_parent)
        if player.returncode != 0:
            raise Failure(f"pacat failed ({player.returncode}): {player.stderr.strip()}")
        time.sleep(TAIL_SECONDS)
        live.check_running()
        # The recording ends while zelvane-live still plays, so every frame
        # recorded is one it played (or a gap it left).
        stop_process(recorder, signal.SIGINT, 10)
        stderr = live.stop()
    finally:
        if watcher is not None:
            watcher.stop()
        stop_process(recorder, signal.SIGKILL, 5)
        if live is not None:
            stop_process(live.process, signal.SIGKILL, 5)
    with open(output_path, "rb") as f:
        if watch:
            return stderr, f.read(), watcher.times
        return stderr, f.read()


def wait_for_ports(server, pattern, count, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ports = sorted(p for p in server.ports() if re.fullmatch(pattern, p))
        if len(ports) >= count:
            return ports
        time.sleep(0.05)
    raise Failure(f"zelvane-live's JACK ports ({pattern}) did not appear within {seconds} s: {server.ports()}")


def feed_and_record_jack(args, server, root, signal_frames, live_options):
    """zelvane-live on PortAudio's JACK device; zelvane-jack-io plays the
    signal into its input ports and records its output ports."""
    env = server.env
    capture, playback = find_devices(args.live, env, "JACK Audio Connection Kit: system",
                                     "JACK Audio Connection Kit: system")
    raw_input = os.path.join(root, "input.raw")
    with open(raw_input, "wb") as f:
        f.write(signal_frames)
    seconds = len(signal_frames) / CAPTURE_FRAME / RATE
    output_path = os.path.join(root, "output.raw")
    live = None
    try:
        live = Live(args, root, env, ["--capture", str(capture), "--playback", str(playback)] + live_options)
        live.wait_started()
        inputs = wait_for_ports(server, r"PortAudio[^:]*:in_\d+", 2)
        outputs = wait_for_ports(server, r"PortAudio[^:]*:out_\d+", 4)
        outputs.sort(key=lambda p: int(p.rsplit("_", 1)[1]))
        inputs.sort(key=lambda p: int(p.rsplit("_", 1)[1]))
        # PortAudio connects its inputs to the dummy driver's (silent)
        # capture ports; only the test's signal must arrive.
        for n, port in enumerate(inputs):
            subprocess.run(["jack_disconnect", f"system:capture_{n + 1}", port], env=env, capture_output=True,
                           timeout=10)
        io = subprocess.run([args.jack_io, raw_input, ",".join(inputs), output_path, ",".join(outputs),
                             str(LEAD_SECONDS + seconds + TAIL_SECONDS), str(LEAD_SECONDS)],
                            env=env, capture_output=True, text=True, timeout=seconds + 60,
                            preexec_fn=die_with_parent)
        if io.returncode != 0:
            raise Failure(f"zelvane-jack-io failed ({io.returncode}): {io.stderr.strip()}")
        log(io.stdout.strip())
        live.check_running()
        stderr = live.stop()
    finally:
        if live is not None:
            stop_process(live.process, signal.SIGKILL, 5)
    with open(output_path, "rb") as f:
        return stderr, f.read()


# ---------------------------------------------------------------- two clocks

def numpy():
    """numpy (Debian's python3-numpy), also where the interpreter running
    the test is not Debian's own Python 3.11 but one beside it."""
    try:
        import numpy
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import numpy
    return numpy


def samples24(data, channels, channel):
    """One channel of packed 24-bit frames as floats."""
    np = numpy()
    raw = np.frombuffer(data[:len(data) // (3 * channels) * 3 * channels], dtype=np.uint8).reshape(-1, channels, 3)
    words = (raw[:, channel, 0].astype(np.int32) | (raw[:, channel, 1].astype(np.int32) << 8)
             | (raw[:, channel, 2].astype(np.int32) << 16))
    return ((words ^ 0x800000) - 0x800000).astype(np.float64)


STEP = 4800          # frames of the decode located in the output at a time (50 ms; 5 to a block)
BLOCK = 24000        # the engine's block: the resampling ratio holds within one
SEARCH = 48          # frames either side of where the output is expected
WIDE = 30000         # ... and when it is not there: a re-step moves it by up to 100 ms
STEADY = 0.5         # frames the output's place may move beyond its line before it is a jump
NOISE = 0.05         # ... and the least move counted towards one (the place is known within 0.01)
MATCH = 0.9995       # the least normalised correlation of a stretch found (the tones alone give 0.993
                     # a whole number of 25 ms off; the noise makes the difference)
SLOPES = [k * 2.5e-4 for k in range(-16, 17)]  # the ratio's changes tried where it changed at once


def channel_ints(data, channels, channel):
    """One channel of packed 24-bit frames as int32, converted in pieces so
    that ten minutes of four channels fit beside it."""
    np = numpy()
    frames = len(data) // (3 * channels)
    out = np.empty(frames, dtype=np.int32)
    piece = 1 << 21
    for start in range(0, frames, piece):
        end = min(frames, start + piece)
        raw = np.frombuffer(data, dtype=np.uint8, count=(end - start) * 3 * channels,
                            offset=start * 3 * channels).reshape(-1, channels, 3)
        words = (raw[:, channel, 0].astype(np.int32) | (raw[:, channel, 1].astype(np.int32) << 8)
                 | (raw[:, channel, 2].astype(np.int32) << 16))
        out[start:end] = (words ^ 0x800000) - 0x800000
    return out


def find_stretch(output, reference, start, expected, slope, search):
    """Where the decode's frames start..start+STEP sit in `output`, near
    output frame `expected`, the output running 1 + slope times as fast as
    the decode there (the stretch of the decode is resampled to that rate
    first, or it would smear against the output's over its length): (output
    frame of its first frame, with the fraction, the normalised correlation,
    and the rate), or None when the search runs off either end."""
    np = numpy()
    length = int(STEP * (1 + slope))
    at = start + np.arange(length) / (1 + slope)
    if start < 0 or int(at[-1]) + 2 > len(reference):
        return None
    w = np.interp(at, np.arange(start, int(at[-1]) + 2), reference[start:int(at[-1]) + 2].astype(np.float64))
    lo = int(round(expected)) - search
    hi = lo + length + 2 * search
    if lo < 0 or hi > len(output):
        return None
    segment = output[lo:hi].astype(np.float64)
    if search > 256:
        n = 1 << int(np.ceil(np.log2(len(segment) + len(w))))
        corr = np.fft.irfft(np.fft.rfft(segment, n) * np.conj(np.fft.rfft(w, n)), n)[:2 * search + 1]
    else:
        corr = np.correlate(segment, w, "valid")
    energy = np.concatenate(([0.0], np.cumsum(segment * segment)))
    norms = np.sqrt(np.maximum(energy[len(w):len(w) + 2 * search + 1] - energy[:2 * search + 1], 1e-9))
    ncc = corr / (norms * max(np.sqrt(np.dot(w, w)), 1e-9))
    j = int(np.argmax(ncc))
    fraction = 0.0
    if 0 < j < len(ncc) - 1:
        # The peak between frames, from a parabola through the three around it.
        a, b, c = corr[j - 1], corr[j], corr[j + 1]
        bend = a - 2 * b + c
        if bend < 0:
            fraction = 0.5 * (a - c) / bend
    return lo + j + fraction, float(ncc[j]), 1 + slope


def locate(out, ref, start, expected, slope):
    """find_stretch near where the output is expected at the rate it had;
    else at the rates it may have changed to at the start of a block; else
    anywhere within WIDE (a re-step), and there at those rates again."""
    def near(expected):
        best = find_stretch(out, ref, start, expected, slope, SEARCH)
        if best is not None and best[1] >= MATCH:
            return best
        for changes in (SLOPES, [k * 1e-5 for k in range(-25, 26)]):
            centre = best[2] - 1 if best is not None else slope
            for change in changes:
                found = find_stretch(out, ref, start, expected, centre + change, SEARCH)
                if found is not None and (best is None or found[1] > best[1]):
                    best = found
        return best

    best = near(expected)
    if best is not None and best[1] >= MATCH:
        return best
    # Not near: where the stretch went is clear at the rate it had, even
    # where its rate changed a little too.
    wide = find_stretch(out, ref, start, expected, slope, WIDE)
    return None if wide is None else near(wide[0])


def follow_output(live_output, reference, offset, first, last):
    """Locates every STEP frames of the decode (recorded input frames
    first..last) in the live output by cross-correlation, starting from the
    place `offset` where the output is the decode frame for frame. Returns
    (places, jumps): places a list of (recorded input frame at a stretch's
    middle, output frame minus that), jumps the stretches lost or repeated
    as (recorded input frame, frames: < 0 lost, > 0 repeated, text).

    Within one block the resampling ratio holds, so the output's place is a
    straight line there; from one block to the next the ratio changes but
    the output goes on from where it was. A stretch of one frame or more
    lost or repeated anywhere breaks one or the other: there is no place it
    could hide."""
    out = channel_ints(live_output, 4, 0)
    ref = channel_ints(reference, 4, 0)
    start = first + (-first) % BLOCK  # whole blocks, as the engine resampled them
    blocks = []  # per block: [(middle, lag or None)]
    missing = []
    lag, slope = float(offset), 0.0  # at the middle of the next stretch, and how it moves
    for block in range(start, last - BLOCK + 1, BLOCK):
        found_here = []
        for k in range(BLOCK // STEP):
            r = block + k * STEP
            middle = r + STEP / 2
            # Each stretch is placed by its middle, which a rate a little
            # off smears about evenly on both sides.
            found = locate(out, ref, r, r + lag - slope * STEP / 2, slope)
            if found is None or found[1] < MATCH:
                missing.append(r)
                found_here.append((middle, None))
                lag += slope * STEP
                continue
            at = found[0] + found[2] * STEP / 2 - middle  # found[2]: the rate it was placed at
            previous = found_here[-1] if found_here else (None, None)
            if previous[1] is None:
                slope = found[2] - 1
            elif abs(at - previous[1] - slope * STEP) <= STEADY:  # not across a jump
                slope = (at - previous[1]) / STEP
            found_here.append((middle, at))
            lag = at + slope * STEP
        blocks.append((block, found_here))

    places, steps = [], []  # steps: (frame, moved) between two stretches found
    end = None  # (block end, lag there, rate) of the last block with a line
    for block, found_here in blocks:
        known = [(m, l) for m, l in found_here if l is not None]
        places.extend(known)
        # The block's rate from neighbouring stretches (a pair with a lost
        # one between may hold the jump itself); a jump spoils one or two of
        # them (a stretch that straddles it is placed between its sides), the
        # others agree. Without a pair, the last block's rate stands in.
        rates = sorted((b[1] - a[1]) / STEP for a, b in zip(known, known[1:]) if b[0] - a[0] == STEP)
        if rates:
            line = max(rates, key=lambda r: sum(abs(q - r) * STEP <= NOISE for q in rates))
        elif not known or end is None:
            end = None
            continue
        else:
            line = end[2]
        for a, b in zip(known, known[1:]):
            moved = b[1] - a[1] - line * (b[0] - a[0])
            if abs(moved) > NOISE:
                steps.append((a[0], moved))
        begins = known[0][1] - line * (known[0][0] - block)
        if end is not None and end[0] == block and abs(begins - end[1]) > NOISE:
            steps.append((block, begins - end[1]))
        end = (block + BLOCK, known[-1][1] + line * (block + BLOCK - known[-1][0]), line)
    # A stretch that straddles a jump is placed between the two sides: the
    # steps either side of it are one jump.
    jumps = []
    for frame, moved in sorted(steps):
        if jumps and frame - jumps[-1][0] <= 2 * STEP + BLOCK // 2 and jumps[-1][1] is not None:
            jumps[-1] = (jumps[-1][0], jumps[-1][1] + moved)
        else:
            jumps.append((frame, moved))
    named = [(f, m, jump_text(f, m)) for f, m in jumps if abs(m) > STEADY]
    if missing and not named:
        named.append((missing[0], None, f"the decode's frames {missing[0]}..{missing[0] + STEP} are not in the live "
                                        f"output within {WIDE} frames of where they belong"))
    return places, named


def jump_text(frame, moved):
    """A jump of the output's place against the decode's, named: later
    decode frames coming earlier in the output were lost on the way."""
    n = round(abs(moved))
    what = "lost" if moved < 0 else "repeated"
    where = f"about recorded input frame {frame:.0f} ({frame / RATE:.3f} s)"
    if n == 0:
        return f"the output's place moved by {moved:+.2f} frames {where}"
    return f"{n} frame{'s' if n != 1 else ''} {what} {where}"


def self_test():
    """The jump finder against an output made here: a decode-like signal
    resampled block by block at ratios that change as the engine's do
    (exactly 1 at first, then a drift with a pull), with a stretch lost or
    repeated at one place (a table of places and lengths, a whole number of
    the tones' 25 ms among them). Each must be found and named, the clean
    output must show none. Seconds, no server."""
    np = numpy()
    rng = np.random.default_rng(4)
    seconds = 12
    n = seconds * RATE
    t = np.arange(n) / RATE
    # Tones as the decode's front left has them, and noise kept below
    # 16 kHz, so that linear interpolation resamples it closely enough.
    spectrum = np.fft.rfft(rng.standard_normal(n))
    spectrum[int(16000 * n / RATE):] = 0
    noise = np.fft.irfft(spectrum, n)
    x = 0.3 * np.sin(2 * np.pi * 440 * t) + 0.1 * np.sin(2 * np.pi * 1000 * t) + 0.02 * noise / np.std(noise)
    ratios = [1.0] * 16 + [1.0023 + 0.0001 * (k % 3) for k in range(n // BLOCK)]
    # Output frame positions of every decode frame, block by block, the
    # ratio changing only between blocks.
    frames = np.zeros(n)
    position = 0.0
    for b in range(n // BLOCK):
        frames[b * BLOCK:(b + 1) * BLOCK] = position + np.arange(BLOCK) * ratios[b]
        position += BLOCK * ratios[b]
    lead = 5000  # the output begins this much earlier than the decode's frame 0
    outputframes = np.arange(int(position))
    played = np.interp(outputframes, frames, x)

    def packed(samples):
        words = np.round(samples * 8388607).astype(np.int32)
        data = np.zeros((len(words), 4, 3), dtype=np.uint8)
        for k in range(3):
            data[:, :, k] = ((words >> (8 * k)) & 0xFF)[:, None]
        return data.tobytes()

    reference = packed(x)
    output = packed(np.concatenate((np.zeros(lead), played)))
    cases = [("clean", 0, 0), ("one frame lost", 300000, 1), ("one frame repeated", 500000, -1),
             ("one frame lost at a block's edge", 16 * BLOCK + lead, 1),
             ("25 ms lost", 700000, 2400), ("50 ms repeated", 800000, -4800), ("a re-step", 900000, 9600),
             ("37 frames lost before resampling", 200037, 37)]
    failures = []
    for name, at, count in cases:
        o = output
        if count > 0:
            o = output[:at * PLAYBACK_FRAME] + output[(at + count) * PLAYBACK_FRAME:]
        elif count < 0:
            o = output[:at * PLAYBACK_FRAME] + output[(at + count) * PLAYBACK_FRAME:at * PLAYBACK_FRAME] + \
                output[at * PLAYBACK_FRAME:]
        _, jumps = follow_output(o, reference, lead, RATE // 10, n - RATE // 2)
        named = [text for _, _, text in jumps]
        # Named to the frame, or (where whole stretches went, and the rate
        # across them is the last one's) within a thousandth.
        if count == 0:
            ok = not jumps
        else:
            size = jumps[0][1] if len(jumps) == 1 else None
            ok = size is not None and (size < 0) == (count > 0) and \
                abs(abs(size) - abs(count)) <= max(0.5, 0.001 * abs(count))
        log(f"{name}: {'; '.join(named) if named else 'no jump'}{'' if ok else '  <-- wrong'}")
        if not ok:
            failures.append(name)
    if failures:
        log(f"FAIL: the jump finder missed or misnamed: {', '.join(failures)}")
        return 1
    log("PASS")
    return 0


class FakedClock:
    """A process under the same faked clock as the playback server: its own
    clock readings, against this process's, give the speed the server's
    clock really runs at."""

    def __init__(self, env):
        self.process = subprocess.Popen(
            [sys.executable, "-c", "import sys, time\nfor _ in sys.stdin:\n    print(repr(time.monotonic()), flush=True)"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
        self.first = self.reading()

    def reading(self):
        """(real, faked) seconds: of 20 round trips, the one that took least."""
        best = None
        for _ in range(20):
            before = time.monotonic()
            self.process.stdin.write("\n")
            self.process.stdin.flush()
            faked = float(self.process.stdout.readline())
            after = time.monotonic()
            if best is None or after - before < best[0]:
                best = (after - before, (before + after) / 2, faked)
        return best[1], best[2]

    def ppm(self):
        real, faked = self.reading()
        return ((faked - self.first[1]) / (real - self.first[0]) - 1) * 1e6

    def stop(self):
        stop_process(self.process, signal.SIGKILL, 5)


class WakeProbe:
    """Sleeps 5 ms at a time beside the test, at the servers' own priority,
    and notes every wake-up that came more than STALL_SECONDS late: a
    machine too busy (or paused) to run the servers on time."""

    STALL_SECONDS = 0.05

    def __init__(self, root):
        self.path = os.path.join(root, "stalls.txt")
        body = ("import time, sys\n"
                "out = open(sys.argv[1], 'w', buffering=1)\n"
                "t = time.monotonic()\n"
                "while True:\n"
                "    time.sleep(0.005)\n"
                "    now = time.monotonic()\n"
                f"    if now - t > 0.005 + {self.STALL_SECONDS}:\n"
                "        out.write(f'{t!r} {now - t - 0.005!r}\\n')\n"
                "    t = now\n")
        self.process = subprocess.Popen([sys.executable, "-c", body, self.path], stdin=subprocess.DEVNULL,
                                        preexec_fn=die_with_parent)

    def stalls(self):
        """(monotonic time, seconds late) of each late wake-up so far."""
        try:
            with open(self.path) as f:
                return [tuple(float(x) for x in line.split()) for line in f if len(line.split()) == 2]
        except OSError:
            return []

    def stop(self):
        stop_process(self.process, signal.SIGKILL, 5)


def drift_lines(stderr):
    """What zelvane-live told of the drift: the "about" line as following
    began, the line once the figure was sure, and the summary (each a ppm
    figure, > 0 fast, or None), and the summary's lead and start figures."""
    def figure(pattern):
        m = re.search(pattern, stderr)
        return None if not m else float(m.group(1)) * (1 if m.group(2) == "fast" else -1)
    about = figure(r"the playback clock runs about ([\d.]+) ppm (fast|slow) against the capture clock: following")
    sure = figure(r"the playback clock runs ([\d.]+) ppm (fast|slow) against the capture clock \(the rate played")
    summary = figure(r"followed the playback clock at (?:about )?([\d.]+) ppm (fast|slow)")
    lead = re.search(r"the lead stayed within (\d+) frames", stderr)
    began = re.search(r"following began (\d+) s after the start", stderr)
    return about, sure, summary, (int(lead.group(1)) if lead else None), (int(began.group(1)) if began else None)


class Watch:
    """Reads zelvane-live's stderr while it runs: when (monotonic) the start
    line, the "about" line and the sure line came."""

    def __init__(self, live):
        self.live = live
        self.times = {}
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        marks = {"start": "zelvane-live: decoding from", "about": "the playback clock runs about",
                 "sure": "(the rate played over"}
        while not self.done.is_set():
            text = self.live.stderr()
            now = time.monotonic()
            for name, mark in marks.items():
                if name not in self.times and mark in text:
                    self.times[name] = now
            time.sleep(0.1)

    def stop(self):
        self.done.set()
        self.thread.join()


def two_clocks(args, root):
    pulse = soundservers.PulseAudio(os.path.join(root, "pulse"))
    other = soundservers.PulseAudio(os.path.join(root, "other"), speed=args.speed)
    other.name = f"PulseAudio with its clock x{args.speed}"
    try:
        for server in (pulse, other):
            if not server.start():
                log(f"SKIPPED: {server.name} cannot start: {server.reason}\n{server.log_tail()}")
                return SKIP
        log(f"PulseAudio and {other.name} are up in {root}")
        try:
            check_two_clocks(args, pulse, other, root)
        except Failure:
            for server in (pulse, other):
                log(f"{server.name} logs:\n{server.log_tail()}")
            raise
    finally:
        other.stop()
        pulse.stop()
    log("PASS")
    return 0


def check_two_clocks(args, pulse, other, root):
    signal_frames = cd4_signal(args.seconds)
    recorded_input = os.path.join(root, "recorded-input.wav")
    clock = FakedClock(other.faked_clock(other.env, args.speed))
    probe = WakeProbe(root)
    loads = start_load() if args.load else []
    try:
        stderr, live_output, watch = feed_and_record_pulse(args, pulse, root, signal_frames,
                                                           SETTINGS + ["--record-input", recorded_input],
                                                           playback_server=other, watch=True)
        truth = clock.ppm()
        stalls = probe.stalls()
    finally:
        stop_load(loads)
        probe.stop()
        clock.stop()
    count, xruns = xrun_report(stderr)
    log(f"zelvane-live said:\n{stderr.strip()}")
    log(f"the playback server's clock, read by a process under the same faked clock: {truth:+.2f} ppm "
        f"(asked for {(args.speed - 1) * 1e6:+.2f})")
    if stalls:
        log(f"the machine was too busy to wake a process on time {len(stalls)} times (longest "
            f"{max(s[1] for s in stalls) * 1000:.0f} ms late)")
    captured = wav_data(recorded_input, 2)
    signal_start = locate_signal(captured, signal_frames)
    if signal_start is None:
        raise Failure("the recorded input does not hold the signal played sample for sample")
    reference = decode(args.decode, recorded_input, os.path.join(root, "reference.wav"))
    signal_count = len(signal_frames) // CAPTURE_FRAME
    # The output is the decode frame for frame until following begins,
    # which is where the search starts from.
    offset = None
    for start in range(signal_start + RATE // 10, signal_start + signal_count - WINDOW_FRAMES, RATE // 2):
        window = reference[start * PLAYBACK_FRAME:(start + WINDOW_FRAMES) * PLAYBACK_FRAME]
        found = find_frames(live_output, window, PLAYBACK_FRAME)
        if found is not None:
            offset = found - start
            break
    if offset is None:
        raise Failure(f"no stretch of the decode of the recorded input is in the live output as it is; {xruns}")
    first = signal_start + RATE // 10
    last = min(signal_start + signal_count, len(live_output) // PLAYBACK_FRAME - offset - 2 * WIDE) - RATE // 10
    places, jumps = follow_output(live_output, reference, offset, first, last)
    if not places:
        raise Failure(f"the decode was not found in the live output anywhere; {xruns}")
    # What the output says was played: its place against the decode's moves
    # by the ratio less 1, over the second half.
    half = places[len(places) // 2:]
    played = (half[-1][1] - half[0][1]) / (half[-1][0] - half[0][0]) * 1e6
    log(f"located {len(places)} stretches of {STEP} frames of the decode in the live output; "
        f"its rate over the second half {played:+.2f} ppm; {len(jumps)} jumps")
    for _, _, text in jumps[:20]:
        log(f"jump: {text}")

    about, sure, summary, lead, began = drift_lines(stderr)
    told_after = None
    if "about" in watch and "start" in watch and began is not None:
        told_after = watch["about"] - watch["start"] - began
    sure_after = watch["sure"] - watch["start"] if "sure" in watch and "start" in watch else None
    tolerance = max(0.02 * abs(truth), 1.0)
    log(f"figures: clock {truth:+.2f} ppm; told about {about} ppm "
        f"{'%.1f s' % told_after if told_after is not None else 'never'} after following began "
        f"({began} s after the start), then {sure} ppm "
        f"{'%.0f s after the start' % sure_after if sure_after is not None else '(never sure)'}; "
        f"summary {summary} ppm; lead within {lead} frames once locked; {xruns}")

    problems = []
    summary_sure = summary is not None and not re.search(r"followed the playback clock at about", stderr)
    if about is None or summary is None:
        problems.append("zelvane-live never told the drift it follows")
    elif told_after is None or told_after > 5:
        problems.append(f"the drift was told {told_after} s after following began (at most 5 s)")
    # A stall before the figure was sure moved the lead while it was
    # measured; the summary, minutes later, is still held to it.
    stalled_before_sure = "sure" in watch and any(at < watch["sure"] for at, _ in stalls)
    if sure is not None and abs(sure - truth) > tolerance:
        if stalled_before_sure:
            log(f"zelvane-live tells {sure:+.1f} ppm once sure, measured across a stall of the machine")
        else:
            problems.append(f"zelvane-live tells {sure:+.1f} ppm once sure; the clock runs {truth:+.2f} ppm")
    if summary_sure and abs(summary - truth) > tolerance:
        problems.append(f"zelvane-live's summary says {summary:+.1f} ppm; the clock runs {truth:+.2f} ppm")
    if args.seconds >= 300:
        # Long enough for the figures a listener is promised.
        if began is None or began > 180:
            problems.append(f"following began {began} s after the start (at most 180 s)")
        if sure is None:
            problems.append("the drift was never told as sure")
    if stalls:
        # The machine held the servers up (as a host pauses a virtual
        # machine, or as a busy one fails to run them): what they did then
        # is theirs. A stall that moved a server's position beyond the
        # margin is put right by a re-step, counted, which moves the output
        # once; within the margin the lead jumps and is played off. So the
        # engine is held to telling each jump it made and to the drift.
        log(f"the servers missed their schedule (a process beside them woke up to "
            f"{max(st[1] for st in stalls) * 1000:.0f} ms late, {len(stalls)} times): only what the engine did "
            f"is judged")
        # A re-step is one jump, named once or, where a stretch straddles
        # it, as two.
        if len(jumps) > 2 * count:
            problems.append(f"{len(jumps)} jumps in the output for {count} dropouts counted: the engine did not "
                            f"tell every one; the first: {jumps[0][2]}")
    else:
        if lead is None or lead > 96:
            problems.append(f"the lead strayed {lead} frames once locked (at most 96, 1 ms)")
        if count != 0 or jumps:
            problems.append(f"{len(jumps)} jumps in the output and {xruns}"
                            + (f"; the first: {jumps[0][2]}" if jumps else ""))
    if problems:
        raise Failure("; ".join(problems))


def roundtrip(args, server, root):
    seconds = args.seconds
    signal_frames = cd4_signal(seconds)
    recorded_input = os.path.join(root, "recorded-input.wav")
    loads = start_load() if args.load else []
    probe = WakeProbe(root) if args.load else None
    if loads:
        log("load: a busy loop and a /bin/true loop at nice 5")
    try:
        feed = feed_and_record_jack if args.server == "jack" else feed_and_record_pulse
        stderr, live_output = feed(args, server, root, signal_frames, SETTINGS + ["--record-input", recorded_input])
        stalls = probe.stalls() if probe else []
    finally:
        stop_load(loads)
        if probe:
            probe.stop()
    count, xruns = xrun_report(stderr)
    log(f"zelvane-live said:\n{stderr.strip()}")
    if WARNING in stderr:
        raise Failure("zelvane-live warns of a band-limited server although this one passes the 30 kHz carrier")
    loop_input = None
    if getattr(server, "loop", False):
        # Channels 1-2 of the loop are what played into cd4in, 3-6 what
        # zelvane-live played into quadout, on one time line.
        frames = len(live_output) // 18
        loop_input, output = bytearray(frames * CAPTURE_FRAME), bytearray(frames * PLAYBACK_FRAME)
        for k in range(CAPTURE_FRAME):
            loop_input[k::CAPTURE_FRAME] = live_output[k:frames * 18:18]
        for k in range(PLAYBACK_FRAME):
            output[k::PLAYBACK_FRAME] = live_output[CAPTURE_FRAME + k:frames * 18:18]
        live_output = bytes(output)

    captured = wav_data(recorded_input, 2)
    log(f"recorded input: {len(captured) // CAPTURE_FRAME} frames; live output: "
        f"{len(live_output) // PLAYBACK_FRAME} frames")
    signal_start = locate_signal(captured, signal_frames)
    if signal_start is None:
        raise Failure("the recorded input does not hold the signal played sample for sample: the server changed "
                      "the samples (resampled or converted them)")
    reference = decode(args.decode, recorded_input, os.path.join(root, "reference.wav"))
    # A dropout zelvane-live counted on JACK may be one of jackd's own late
    # cycles (a busy or paused machine); compare() tells those apart.
    late = server.late_cycles("zelvane-jack-io") if args.server == "jack" else 0
    server_late = (late, server.period) if late and count else None
    offset = compare(live_output, reference, signal_start, len(signal_frames) // CAPTURE_FRAME, xruns, server_late,
                     stalls)
    if loop_input is not None:
        played = locate_signal(bytes(loop_input), signal_frames)
        if played is None:
            raise Failure("the signal is not in the loop's input channels")
        latency = offset + signal_start - played
        log(f"latency from capture to playback: {latency} frames = {latency / RATE * 1000:.1f} ms "
            f"(the signal's first frame went into cd4in at loop frame {played}, its decode came out of "
            f"quadout at loop frame {offset + signal_start})")
    if args.load and count != 0:
        if stalls:
            log(f"xruns under load while the machine stalled (a process beside it woke up to "
                f"{max(st[1] for st in stalls) * 1000:.0f} ms late): the servers missed their schedule; the output "
                f"is judged, not the count; {xruns}")
        else:
            raise Failure(f"xruns under load: {xruns}")


def expect_warning(args, server, root):
    stderr, _ = feed_and_record_pulse(args, server, root, cd4_signal(args.seconds), [])
    lines = [line for line in stderr.splitlines() if line.startswith(WARNING)]
    if len(lines) != 1:
        raise Failure(f"expected one line starting '{WARNING}' on stderr, found {len(lines)}")
    log(f"the warning: {lines[0]}")


def expect_start_failure(args, server, root):
    """A server that cannot run 96000 Hz offers no usable device, and the
    default devices refuse to start with one line saying why."""
    listing = subprocess.run([args.live, "--list-devices"], env=server.env, capture_output=True, text=True,
                             timeout=60)
    log(f"--list-devices ({listing.returncode}):\n{listing.stdout}{listing.stderr}")
    if re.search(r"^\s*\d+\s+(playback|capture)\s+JACK", listing.stdout, re.M):
        raise Failure("a JACK device is listed although the server cannot run 96000 Hz")
    started = subprocess.run([args.live, "--seconds", "2"], env=server.env, capture_output=True, text=True,
                             timeout=60)
    lines = started.stderr.strip().splitlines()
    log(f"zelvane-live exited {started.returncode}: {started.stderr.strip()}")
    failure = [line for line in lines if line.startswith("zelvane-live: cannot start")]
    if started.returncode != 1 or len(failure) != 1 or "96000" not in failure[0]:
        raise Failure("expected exit status 1 and one 'zelvane-live: cannot start' line naming 96000 Hz")


def run(args, root):
    if args.server == "twoclocks":
        return two_clocks(args, root)
    if args.server == "pulseaudio":
        server = soundservers.PulseAudio(root, loop=args.measure_latency)
    elif args.server == "pipewire":
        server = soundservers.PipeWire(root, args.rate, [args.rate])
    else:
        server = soundservers.Jack(root, args.rate)
    try:
        if not server.start():
            log(f"SKIPPED: {server.name} cannot start: {server.reason}\n{server.log_tail()}")
            return SKIP
        log(f"{server.name} is up in {root}")
        try:
            if args.expect_warning:
                expect_warning(args, server, root)
            elif args.expect_start_failure:
                expect_start_failure(args, server, root)
            else:
                roundtrip(args, server, root)
        except Failure:
            log(f"{server.name} logs:\n{server.log_tail()}")
            raise
    finally:
        server.stop()
    log("PASS")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", choices=("pulseaudio", "pipewire", "jack", "twoclocks"))
    parser.add_argument("--self-test", action="store_true", help="check the jump finder on an output made here")
    parser.add_argument("--rate", type=int, default=RATE, help="the server's clock (PipeWire, JACK)")
    parser.add_argument("--seconds", type=float, default=3.0, help="length of the signal played")
    parser.add_argument("--speed", type=float, default=1.002,
                        help="twoclocks: the playback server's clock against the system's")
    parser.add_argument("--load", action="store_true", help="run a busy loop and a fork loop beside it; "
                                                            "any xrun fails")
    parser.add_argument("--measure-latency", action="store_true",
                        help="PulseAudio: also measure the delay from capture to playback")
    parser.add_argument("--expect-warning", action="store_true")
    parser.add_argument("--expect-start-failure", action="store_true")
    parser.add_argument("--live", help="zelvane-live")
    parser.add_argument("--decode", help="zelvane-decode")
    parser.add_argument("--jack-io", help="zelvane-jack-io")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--settings", default="",
                        help="decoder options for both zelvane-live and the reference decode, e.g. '--standard'")
    parser.add_argument("--profile", action="store_true",
                        help="decode with a calibration profile and a trim, in both")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.server is None or args.live is None:
        parser.error("--server and --live are needed")
    root = tempfile.mkdtemp(prefix=f"zelvane-{args.server}-")
    SETTINGS[:] = shlex.split(args.settings)
    if args.profile:
        profile = os.path.join(root, "cartridge.zcal")
        with open(profile, "w") as f:
            f.write(PROFILE)
        SETTINGS.extend(["--calibration", profile, "--trim-left", "0.4:1.5"])
    if SETTINGS:
        log(f"decoder settings for both: {' '.join(SETTINGS)}")
    try:
        return run(args, root)
    except (Failure, subprocess.TimeoutExpired, OSError, RuntimeError) as e:
        log(f"FAIL: {e}")
        return 1
    finally:
        if args.keep:
            log(f"work folder kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

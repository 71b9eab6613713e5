#!/usr/bin/env python3
"""zelvane-live end to end through a private PulseAudio server.

A CD-4-like signal is played into the null sink `cd4in`; zelvane-live captures
`cd4in.monitor` and plays into the four-channel null sink `quadout` through
PortAudio's ALSA `pulse` device; parecord records `quadout.monitor`. The
recording, aligned, must equal zelvane-decode's output for the same input
block for block.

Why the alignment needs a pad: the live engine starts from a fresh processing
state and captures exact digital silence until the signal comes, which leaves
the state untouched, so its output from the signal's first frame on equals a
decode of the signal alone, except that the 16-sample carrier oscillator
restarts with every block and so meets the signal's first frame at the
capture position modulo 16. A decode of the signal after p silent frames,
p = 0..15, reproduces that; the p whose output occurs in the recording is the
one.

Exit status: 0 pass, 1 fail, 77 skipped (the PulseAudio daemon cannot start).
"""

import argparse
import ctypes
import math
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
RATE = 96000
BLOCK = 24000
CAPTURE_FRAME = 6
PLAYBACK_FRAME = 12
SIGNAL_SECONDS = 3.0
LEAD_SECONDS = 1.0   # silence zelvane-live captures before the signal
TAIL_SECONDS = 1.5   # time for the last blocks to come out (output lags by 0.5 s)
WINDOW_FRAMES = 64   # frames of reference output searched for in the recording

def die_with_parent():
    """Child setup: the daemon must not outlive a test runner killed on timeout."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def log(message):
    print(f"pulse_roundtrip: {message}", flush=True)


def cd4_signal(seconds):
    """Stereo 24-bit frames: each side a sum tone plus a 30 kHz carrier
    frequency-modulated by the side's difference tone, with a little seeded
    noise so that no stretch of output repeats."""
    rng = random.Random(4)
    frames = bytearray()
    for i in range(int(seconds * RATE)):
        t = i / RATE
        left = (0.30 * math.sin(2 * math.pi * 440 * t)
                + 0.15 * math.cos(2 * math.pi * 30000 * t + 3.0 * math.sin(2 * math.pi * 1000 * t))
                + 0.01 * rng.uniform(-1, 1))
        right = (0.25 * math.sin(2 * math.pi * 2500 * t + 0.3)
                 + 0.08 * math.cos(2 * math.pi * 30000 * t + 4.0 * math.sin(2 * math.pi * 300 * t))
                 + 0.01 * rng.uniform(-1, 1))
        for value in (left, right):
            frames += int(value * 8388607).to_bytes(3, "little", signed=True)
    return bytes(frames)


def write_wav(path, frames, channels):
    """24-bit PCM WAV."""
    block = 3 * channels
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(frames), b"WAVE", b"fmt ", 16, 1,
                         channels, RATE, RATE * block, block, 24, b"data", len(frames))
    with open(path, "wb") as f:
        f.write(header + frames)


def wav_data(path):
    """The data chunk of a RIFF WAV file (plain or extensible header)."""
    with open(path, "rb") as f:
        content = f.read()
    if content[:4] != b"RIFF" or content[8:12] != b"WAVE":
        raise RuntimeError(f"{path}: not a WAV file")
    pos = 12
    while pos + 8 <= len(content):
        cid, size = struct.unpack_from("<4sI", content, pos)
        if cid == b"data":
            return content[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise RuntimeError(f"{path}: no data chunk")


class Server:
    """A PulseAudio daemon in a private runtime folder, stopped by its PID."""

    def __init__(self, root):
        self.root = root
        run = os.path.join(root, "run")
        self.socket = os.path.join(run, "pulse", "native")
        for d in ("home", "run", "run/pulse", "state"):
            os.makedirs(os.path.join(root, d), mode=0o700, exist_ok=True)
        config = os.path.join(root, "daemon.conf")
        with open(config, "w") as f:
            f.write("default-sample-format = s24le\n"
                    "default-sample-rate = 96000\n"
                    "avoid-resampling = yes\n"
                    "exit-idle-time = -1\n")
        client = os.path.join(root, "client.conf")
        with open(client, "w") as f:
            f.write("autospawn = no\n")
        self.env = dict(os.environ,
                        HOME=os.path.join(root, "home"),
                        XDG_RUNTIME_DIR=run,
                        PULSE_RUNTIME_PATH=os.path.join(run, "pulse"),
                        PULSE_STATE_PATH=os.path.join(root, "state"),
                        PULSE_SERVER="unix:" + self.socket,
                        PULSE_CONFIG=config,
                        PULSE_CLIENTCONFIG=client)
        # In a sanitizer build the leak checker needs whole stacks to see that
        # a leak comes from a module ALSA loaded (and has unloaded by then).
        if "ASAN_OPTIONS" in os.environ:
            self.env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":fast_unwind_on_malloc=0"
        self.env.pop("PULSE_SINK", None)
        self.env.pop("PULSE_SOURCE", None)
        self.logpath = os.path.join(root, "pulseaudio.log")
        self.process = None

    def start(self):
        """True once the daemon answers; False if it cannot start at all."""
        if shutil.which("pulseaudio") is None:
            self.reason = "pulseaudio is not installed"
            return False
        # Without norewinds the monitors lose the first tens of milliseconds.
        command = ["pulseaudio", "--system=no", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--disable-shm", "--no-cpu-limit", "--realtime=no",
                   "--high-priority=no", "--log-target=stderr",
                   "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
                   "-L", "module-null-sink sink_name=cd4in channels=2 format=s24le rate=96000 norewinds=1",
                   "-L", "module-null-sink sink_name=quadout channels=4 format=s24le rate=96000 "
                         "channel_map=front-left,front-right,rear-left,rear-right norewinds=1"]
        with open(self.logpath, "w") as logfile:
            self.process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=logfile, stderr=subprocess.STDOUT,
                                            preexec_fn=die_with_parent)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.reason = f"the daemon exited with status {self.process.returncode}"
                return False
            probe = subprocess.run(["pactl", "list", "short", "sinks"], env=self.env, capture_output=True,
                                   text=True, timeout=10)
            if probe.returncode == 0 and "quadout" in probe.stdout and "cd4in" in probe.stdout:
                return True
            time.sleep(0.2)
        self.reason = "the daemon did not answer within 15 s"
        return False

    def log_tail(self):
        try:
            with open(self.logpath) as f:
                return "".join(f.readlines()[-15:])
        except OSError:
            return ""

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def stop_process(process, sig, timeout):
    """Signal a child and wait; kill it if it does not end in time."""
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return None
    return process.returncode


def find_pulse_devices(live, env):
    listing = subprocess.run([live, "--list-devices"], env=env, capture_output=True, text=True, timeout=60)
    if listing.returncode != 0:
        raise RuntimeError(f"zelvane-live --list-devices failed ({listing.returncode}): {listing.stderr.strip()}")
    found = {}
    for line in listing.stdout.splitlines():
        m = re.match(r"\s*(\d+)\s+(playback|capture)\s+(.*)$", line)
        if m and m.group(3).startswith("pulse (") and m.group(2) not in found:
            found[m.group(2)] = int(m.group(1))
    if len(found) != 2:
        raise RuntimeError("PortAudio lists no ALSA 'pulse' device of each kind:\n" + listing.stdout)
    return found["capture"], found["playback"]


def decode(decoder, frames, pad, root, name):
    """zelvane-decode output (4-channel 24-bit bytes) for `pad` silent frames
    followed by `frames`."""
    source = os.path.join(root, f"{name}.in.wav")
    target = os.path.join(root, f"{name}.out.wav")
    write_wav(source, bytes(pad * CAPTURE_FRAME) + frames, 2)
    result = subprocess.run([decoder, "--quiet", "--force", source, target], capture_output=True, text=True,
                            timeout=300)
    if result.returncode != 0:
        raise RuntimeError(f"zelvane-decode failed ({result.returncode}): {result.stderr.strip()}")
    return wav_data(target)


def find_window(recording, reference, start):
    """Frame offset o with recording[o + f] == reference[f] around frame
    `start`, or None."""
    window = reference[start * PLAYBACK_FRAME:(start + WINDOW_FRAMES) * PLAYBACK_FRAME]
    pos = recording.find(window)
    while pos >= 0 and pos % PLAYBACK_FRAME != 0:
        pos = recording.find(window, pos + 1)
    return None if pos < 0 else pos // PLAYBACK_FRAME - start


def compare_blocks(recording, reference, offset):
    """Per 24000-frame block of the reference (those wholly in the recording):
    identical or not."""
    results = []
    for b in range(len(reference) // PLAYBACK_FRAME // BLOCK):
        first = (offset + b * BLOCK) * PLAYBACK_FRAME
        length = BLOCK * PLAYBACK_FRAME
        if first < 0 or first + length > len(recording):
            continue
        results.append((b, recording[first:first + length] == reference[b * length:(b + 1) * length]))
    return results


def run(args, root):
    server = Server(root)
    if not server.start():
        server.stop()
        log(f"SKIPPED: the PulseAudio daemon cannot start: {server.reason}\n{server.log_tail()}")
        return SKIP
    processes = []
    try:
        env = server.env
        capture_index, playback_index = find_pulse_devices(args.live, env)
        log(f"PortAudio 'pulse' devices: capture {capture_index}, playback {playback_index}")

        signal_frames = cd4_signal(SIGNAL_SECONDS)
        raw_input = os.path.join(root, "input.raw")
        with open(raw_input, "wb") as f:
            f.write(signal_frames)

        recording_path = os.path.join(root, "quadout.raw")
        with open(recording_path, "wb") as out:
            recorder = subprocess.Popen(
                ["parecord", "--raw", "--device=quadout.monitor", "--format=s24le", "--rate=96000",
                 "--channels=4", "--channel-map=front-left,front-right,rear-left,rear-right", "--latency-msec=10"],
                env=env, stdout=out, stderr=subprocess.PIPE)
        processes.append(recorder)

        live_env = dict(env, PULSE_SOURCE="cd4in.monitor", PULSE_SINK="quadout")
        levels_path = os.path.join(root, "live-levels.csv")
        live = subprocess.Popen([args.live, "--capture", str(capture_index), "--playback", str(playback_index),
                                 "--levels", levels_path], env=live_env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        processes.append(live)
        time.sleep(LEAD_SECONDS)
        if live.poll() is not None:
            raise RuntimeError(f"zelvane-live ended early ({live.returncode}): {live.stderr.read().strip()}")

        player = subprocess.run(["pacat", "--playback", "--raw", "--device=cd4in", "--format=s24le",
                                 "--rate=96000", "--channels=2", "--channel-map=front-left,front-right",
                                 raw_input], env=env, capture_output=True, text=True, timeout=60)
        if player.returncode != 0:
            raise RuntimeError(f"pacat failed ({player.returncode}): {player.stderr.strip()}")
        time.sleep(TAIL_SECONDS)

        # Ctrl-C is how a user stops it: the Stop sequence runs and it exits 0.
        status = stop_process(live, signal.SIGINT, 20)
        live_err = live.stderr.read()
        sys.stdout.write(live_err)
        if status != 0:
            raise RuntimeError(f"zelvane-live did not stop cleanly on SIGINT (status {status})")
        time.sleep(0.3)
        stop_process(recorder, signal.SIGINT, 10)

        with open(levels_path) as f:
            rows = f.read().splitlines()
        if not rows or rows[0] != "block,front_left,back_left,front_right,back_right,carrier" or len(rows) < 2:
            raise RuntimeError(f"zelvane-live wrote no levels: {rows[:3]}")
        with open(recording_path, "rb") as f:
            recording = f.read()
        log(f"recorded {len(recording) // PLAYBACK_FRAME} frames; zelvane-live wrote {len(rows) - 1} level rows")

        # Which of the 16 oscillator phases met the signal: decode the first
        # half second for each and look for its output in the recording.
        probe_frames = RATE // 2
        start = RATE // 4
        candidates = []
        for pad in range(16):
            reference = decode(args.decode, signal_frames[:probe_frames * CAPTURE_FRAME], pad, root, f"probe{pad}")
            offset = find_window(recording, reference, start + pad)
            if offset is not None:
                candidates.append((pad, offset))
        log(f"oscillator phases whose output occurs in the recording (pad, offset): {candidates}")
        if not candidates:
            raise RuntimeError("no stretch of zelvane-decode's output occurs in the recording")

        best = None
        for pad, offset in candidates:
            reference = decode(args.decode, signal_frames, pad, root, "full")
            blocks = compare_blocks(recording, reference, offset)
            same = sum(1 for _, ok in blocks if ok)
            if best is None or same > best[3]:
                best = (pad, offset, blocks, same)
        pad, offset, blocks, same = best
        mismatched = [b for b, ok in blocks if not ok]
        log(f"aligned: recording frame {offset} = decode frame 0 (signal after {pad} silent frames); "
            f"{len(blocks)} blocks compared, {same} identical, mismatched blocks: {mismatched or 'none'}")

        expected_blocks = int(SIGNAL_SECONDS * RATE) // BLOCK
        if len(blocks) < expected_blocks:
            raise RuntimeError(f"only {len(blocks)} of {expected_blocks} blocks are in the recording")
        # The start may differ; every block after the first must be exact.
        if any(b > 0 for b in mismatched):
            raise RuntimeError(f"blocks {mismatched} differ from zelvane-decode")
        log("PASS")
        return 0
    finally:
        for process in processes:
            stop_process(process, signal.SIGKILL, 5)
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--live", required=True, help="zelvane-live")
    parser.add_argument("--decode", required=True, help="zelvane-decode")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="zelvane-pulse-")
    try:
        return run(args, root)
    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
        log(f"FAIL: {e}")
        return 1
    finally:
        if args.keep:
            log(f"work folder kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

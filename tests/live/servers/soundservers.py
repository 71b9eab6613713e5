"""Private sound servers for the end-to-end tests: PulseAudio, PipeWire (with
pipewire-pulse and WirePlumber) and JACK 2, each started in its own folder with
its own runtime directory, socket and configuration, reachable only through
the environment it hands out (`env`), and stopped by the PIDs of the daemons
it started, whatever happened in between.

Every server offers the same two ends to a test:
- PulseAudio and PipeWire: a 2-channel null sink `cd4in` (the test plays the
  record into it, zelvane-live captures its monitor) and a 4-channel null sink
  `quadout` (zelvane-live plays into it, the test records its monitor), both
  s24le at 96000 Hz; PortAudio reaches them through ALSA's `pulse` device,
  routed by PULSE_SOURCE / PULSE_SINK.
- JACK: the dummy driver with 2 capture and 4 playback ports; PortAudio's JACK
  host API shows one device `system`.

A PulseAudio may run on a clock of its own (`speed`, through libfaketime) and
be reached as an ALSA device of its own name (`reach_as_alsa_device`), so that
one process captures from one server and plays to another on another clock.

start() returns False, with `reason` set, only when the server cannot start
at all (not installed, exits, never answers); the test then skips. Anything
that goes wrong once it answers is a failure of the test.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import time

RATE = 96000
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


def die_with_parent():
    """Child setup: a daemon must not outlive a test runner killed on timeout."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def stop_process(process, sig=signal.SIGTERM, timeout=5):
    """Signal a child by its PID and wait; SIGKILL if it does not end in
    time. Returns its exit status (None when it had to be killed)."""
    if process is None:
        return None
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return None
    return process.returncode


def private_env(root, **extra):
    """The caller's environment cut off from any desktop session: its own
    home, runtime and state folders, no D-Bus, no inherited routing."""
    env = dict(os.environ)
    for name in ("DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE",
                 "JACK_DEFAULT_SERVER", "JACK_PROMISCUOUS_SERVER"):
        env.pop(name, None)
    run = os.path.join(root, "run")
    for d in ("home", "run", "state", "config"):
        os.makedirs(os.path.join(root, d), mode=0o700, exist_ok=True)
    env.update(HOME=os.path.join(root, "home"), XDG_RUNTIME_DIR=run, XDG_STATE_HOME=os.path.join(root, "state"),
               XDG_CONFIG_HOME=os.path.join(root, "config"),
               # A client must never start a server of its own behind the test's back.
               JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")
    # In a sanitizer build the leak checker needs whole stacks to see that a
    # leak comes from a module ALSA loaded (and has unloaded by then).
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + ":fast_unwind_on_malloc=0"
    env.update(extra)
    return env


class Server:
    """Daemons started by this object, stopped in reverse order by PID."""

    name = "sound server"

    def __init__(self, root):
        self.root = root
        self.processes = []   # (name, Popen, log path)
        self.reason = ""

    def spawn(self, name, command, env):
        logpath = os.path.join(self.root, f"{name}.log")
        with open(logpath, "w") as log:
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        self.processes.append((name, process, logpath))
        return process

    def exited(self):
        """The name and status of a daemon that has ended, or None."""
        for name, process, _ in self.processes:
            if process.poll() is not None:
                return f"{name} exited with status {process.returncode}"
        return None

    def wait_until(self, ready, seconds, what):
        """Polls ready() until it is true; False (reason set) when a daemon
        ends or the time runs out."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ended = self.exited()
            if ended:
                self.reason = ended
                return False
            if ready():
                return True
            time.sleep(0.05)
        self.reason = f"{what} within {seconds} s"
        return False

    def log_tail(self, lines=15):
        text = []
        for name, _, logpath in self.processes:
            try:
                with open(logpath, errors="replace") as f:
                    tail = f.readlines()[-lines:]
            except OSError:
                continue
            if tail:
                text.append(f"--- {name} log:\n" + "".join(tail))
        return "".join(text)

    def stop(self):
        for _, process, _ in reversed(self.processes):
            stop_process(process, signal.SIGTERM, 5)

    def faked_clock(self, env, speed):
        """env for a daemon whose clock runs `speed` times the system's
        (libfaketime), env itself without a speed; None (reason set) when
        libfaketime is missing."""
        if speed is None:
            return env
        if not os.path.exists(FAKETIME_LIBRARY):
            self.reason = f"{FAKETIME_LIBRARY} is missing (Debian package libfaketime)"
            return None
        return dict(env, LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME=f"+0 x{speed}", FAKETIME_DONT_RESET="1")

    def missing(self, *programs):
        absent = [p for p in programs if shutil.which(p) is None]
        if absent:
            self.reason = f"{', '.join(absent)} not installed"
            return True
        return False


def run_quiet(command, env, timeout=10):
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)


def pactl_has_sinks(env):
    try:
        probe = run_quiet(["pactl", "list", "short", "sinks"], env)
    except subprocess.TimeoutExpired:
        return False
    return probe.returncode == 0 and "quadout" in probe.stdout and "cd4in" in probe.stdout


class PulseAudio(Server):
    """A PulseAudio daemon as a desktop keeps it for this program: 24-bit,
    96000 Hz, no resampling."""

    name = "PulseAudio"

    def __init__(self, root, loop=False, speed=None):
        """loop: `cd4in` and `quadout` are not sinks of their own but two
        remapped parts of one 6-channel null sink `loop` (cd4in its channels
        1-2, quadout 3-6), so that one recording of `loop.monitor` shows what
        went in and what came out on one time line (how the latency is
        measured).

        speed (say 1.002): the daemon runs under libfaketime with its clock
        that much faster than the system's. A null sink paces itself by that
        clock alone, so it takes and plays its frames at that rate: a device
        with a crystal of its own. It stays steady on a busy or paused
        machine, since a sink that wakes late renders what is due since its
        last timestamp and keeps its schedule."""
        super().__init__(root)
        self.loop = loop
        self.speed = speed
        self.socket = os.path.join(root, "run", "pulse", "native")
        self.env = private_env(root)
        os.makedirs(os.path.dirname(self.socket), mode=0o700, exist_ok=True)
        config = os.path.join(root, "daemon.conf")
        with open(config, "w") as f:
            f.write("default-sample-format = s24le\n"
                    "default-sample-rate = 96000\n"
                    "avoid-resampling = yes\n"
                    "exit-idle-time = -1\n")
        client = os.path.join(root, "client.conf")
        with open(client, "w") as f:
            f.write("autospawn = no\n")
        self.env.update(PULSE_RUNTIME_PATH=os.path.dirname(self.socket), PULSE_STATE_PATH=self.env["XDG_STATE_HOME"],
                        PULSE_SERVER="unix:" + self.socket, PULSE_CONFIG=config, PULSE_CLIENTCONFIG=client)

    def start(self):
        if self.missing("pulseaudio", "pactl", "pacat", "parecord"):
            return False
        daemon_env = self.faked_clock(self.env, self.speed)
        if daemon_env is None:
            return False
        # Without norewinds the monitors lose the first tens of milliseconds.
        command = ["pulseaudio", "--system=no", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--disable-shm", "--no-cpu-limit", "--realtime=no",
                   "--high-priority=no", "--log-target=stderr",
                   "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"]
        if self.loop:
            command += ["-L", "module-null-sink sink_name=loop channels=6 format=s24le rate=96000 norewinds=1 "
                              "channel_map=aux0,aux1,aux2,aux3,aux4,aux5",
                        "-L", "module-remap-sink sink_name=cd4in master=loop channels=2 remix=no "
                              "channel_map=front-left,front-right master_channel_map=aux0,aux1",
                        "-L", "module-remap-sink sink_name=quadout master=loop channels=4 remix=no "
                              "channel_map=front-left,front-right,rear-left,rear-right "
                              "master_channel_map=aux2,aux3,aux4,aux5"]
        else:
            command += ["-L", "module-null-sink sink_name=cd4in channels=2 format=s24le rate=96000 norewinds=1",
                        "-L", "module-null-sink sink_name=quadout channels=4 format=s24le rate=96000 "
                              "channel_map=front-left,front-right,rear-left,rear-right norewinds=1"]
        self.spawn("pulseaudio", command, daemon_env)
        return self.wait_until(lambda: pactl_has_sinks(self.env), 15, "the daemon did not answer")

    def reach_as_alsa_device(self, client_env, name):
        """Makes this daemon's `quadout` an ALSA device `name` for clients
        run with client_env (which another daemon's PULSE_SERVER may route
        otherwise): one process then plays to this server and captures from
        that one, each through PortAudio's ALSA host API."""
        with open(os.path.join(client_env["HOME"], ".asoundrc"), "a") as f:
            f.write(f'pcm.{name} {{\n    type pulse\n    server "{self.env["PULSE_SERVER"]}"\n'
                    f'    device "quadout"\n}}\n')


class PipeWire(Server):
    """pipewire, WirePlumber and pipewire-pulse with the graph clock at
    `clock` Hz and only the `allowed` rates (a desktop's default is 48000
    alone; pinned at 96000 the samples pass unchanged)."""

    name = "PipeWire"

    def __init__(self, root, clock, allowed):
        super().__init__(root)
        self.env = private_env(root)
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(root, "run", "pulse", "native")
        config = self.env["XDG_CONFIG_HOME"]
        for d in ("pipewire/pipewire.conf.d", "pipewire/pipewire-pulse.conf.d", "wireplumber/main.lua.d",
                  "wireplumber/bluetooth.lua.d"):
            os.makedirs(os.path.join(config, d), exist_ok=True)
        rates = " ".join(str(r) for r in allowed)
        # A large quantum: under heavy fork load a small one now and then
        # loses or repeats a whole quantum with no error anywhere. The
        # minimum alone does nothing while the maximum stays at its default
        # (2048), so both are raised.
        with open(os.path.join(config, "pipewire/pipewire.conf.d/10-headless.conf"), "w") as f:
            f.write("context.properties = {\n"
                    "    support.dbus                = false\n"
                    f"    default.clock.rate          = {clock}\n"
                    f"    default.clock.allowed-rates = [ {rates} ]\n"
                    "    default.clock.min-quantum   = 4096\n"
                    "    default.clock.max-quantum   = 8192\n"
                    "}\n")
        with open(os.path.join(config, "pipewire/pipewire-pulse.conf.d/10-headless.conf"), "w") as f:
            f.write("context.properties = { support.dbus = false }\n")
        # Without a session bus WirePlumber exits ("Error acquiring bus
        # address") unless every monitor that wants one is off.
        with open(os.path.join(config, "wireplumber/main.lua.d/60-headless.lua"), "w") as f:
            f.write("alsa_monitor.enabled = false\n"
                    "v4l2_monitor.enabled = false\n"
                    "libcamera_monitor.enabled = false\n"
                    'default_access.properties["enable-flatpak-portal"] = false\n')
        with open(os.path.join(config, "wireplumber/bluetooth.lua.d/60-headless.lua"), "w") as f:
            f.write("bluez_monitor.enabled = false\n")

    def start(self):
        if self.missing("pipewire", "wireplumber", "pipewire-pulse", "pactl", "pw-cli"):
            return False
        self.spawn("pipewire", ["pipewire"], self.env)
        # WirePlumber and pipewire-pulse give up at once (status 69) when the
        # daemon's socket is not there yet.
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0")
        if not self.wait_until(lambda: os.path.exists(socket), 15, "pipewire made no socket"):
            return False
        self.spawn("wireplumber", ["wireplumber"], self.env)
        self.spawn("pipewire-pulse", ["pipewire-pulse"], self.env)

        def answers():
            try:
                return run_quiet(["pactl", "info"], self.env).returncode == 0
            except subprocess.TimeoutExpired:
                return False

        if not self.wait_until(answers, 15, "pipewire-pulse did not answer"):
            return False
        for args in (["sink_name=cd4in", "channels=2", "channel_map=front-left,front-right"],
                     ["sink_name=quadout", "channels=4", "channel_map=front-left,front-right,rear-left,rear-right"]):
            loaded = run_quiet(["pactl", "load-module", "module-null-sink", "format=s24le", "rate=96000"] + args,
                               self.env)
            if loaded.returncode != 0:
                raise RuntimeError(f"PipeWire: cannot make the null sink ({args[0]}): {loaded.stderr.strip()}")

        # Nothing is linked until WirePlumber's client is up.
        def session_manager():
            try:
                clients = run_quiet(["pw-cli", "ls", "Client"], self.env)
            except subprocess.TimeoutExpired:
                return False
            return 'application.name = "WirePlumber"' in clients.stdout

        if not self.wait_until(session_manager, 15, "WirePlumber did not connect"):
            return False
        if not pactl_has_sinks(self.env):
            raise RuntimeError("PipeWire: the null sinks are not listed")
        return True


class Jack(Server):
    """A jackd2 server under a name of its own, dummy driver at `rate` Hz
    with 2 capture and 4 playback ports."""

    name = "JACK"

    def __init__(self, root, rate, period=1024):
        super().__init__(root)
        self.rate = rate
        self.period = period
        self.servername = f"zelvane-test-{os.getpid()}"
        self.env = private_env(root, JACK_DEFAULT_SERVER=self.servername)

    def ports(self):
        try:
            listing = run_quiet(["jack_lsp"], self.env)
        except subprocess.TimeoutExpired:
            return []
        return listing.stdout.split() if listing.returncode == 0 else []

    def start(self):
        if self.missing("jackd", "jack_lsp", "jack_disconnect"):
            return False
        self.spawn("jackd", ["jackd", "-n", self.servername, "-d", "dummy", "-r", str(self.rate),
                             "-p", str(self.period), "-C", "2", "-P", "4"], self.env)
        # Up when its ports are listed (jack_wait -w polls only once a second).
        return self.wait_until(lambda: "system:playback_4" in self.ports(), 15, "jackd listed no ports")

    def late_cycles(self, own_client):
        """How many cycles jackd has run late so far for reasons of the
        machine's, not of the client under test: its dummy driver began the
        cycle late ("JackTimedDriver::Process XRun = N usec"), or the test's
        own client `own_client` had not run by the cycle's end."""
        return self.log_count("JackTimedDriver::Process XRun", f"client = {own_client} was not finished")

    def log_count(self, *texts):
        for name, _, logpath in self.processes:
            if name == "jackd":
                with open(logpath, errors="replace") as f:
                    return sum(any(text in line for text in texts) for line in f)
        return 0

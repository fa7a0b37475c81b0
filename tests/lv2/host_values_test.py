#!/usr/bin/env python3
"""Opening the plug-in's window never undoes what the host set, and a host's
value reads are answered: in Debian's LV2 host jalv, and for both formats in
ostrel-gui-host.

Everything runs under an X server, in a home and an LV2 folder of the test's
own. Every step is measured from the audio: a JACK client of the test's own
(jack_probe, built with the tests) plays a steady 1 kHz sine at -20 dBFS into
jalv and compares jalv's output with it sample by sample on a private JACK
server (dummy driver); ostrel-gui-host reports the peak of the output of its
own -40 dBFS tone. What the page shows is read the way a user finds out: a
wheel click on the knob moves the page's own value by 1 dB, a click on the AUTO
switch toggles the page's own state, and the host sees the result.

1. jalv.gtk3 (Debian's jalv 1.6.6 instantiates the plug-in's window once, when
   it starts, and ends when the window closes; with the plug-in's window it
   shows no controls of its own, so the host's patch:Set comes from --control,
   sent in its first cycle, and each case is a run of its own):
   a. a first launch: the host sets Gain -6 dB; the window asks for the
      language; choosing it starts the intro, which tells the plug-in "manual,
      powered": the sound stays at -6 dB;
   b. the window opened again before the setup was finished, over a loaded
      state of -6 dB and the host's -3 dB after it: the intro starts at once,
      the sound stays at -3 dB, and jalv's patch:Get at the opening is answered
      with -3 dB, Auto Gain off, Bypass off;
   c. a returning user: the host's -6 dB stays, the page's knob stands at -6
      (one wheel click down gives -7 dB, in the sound and in jalv's control);
   d. AUTO on from the host, five seconds of JACK transport and a stop: the
      learnt gain (+2 dB for the -20 dBFS tone) is handed over, reaches jalv's
      controls and the sound, and the page's switch follows to MANUAL (a click
      on it turns AUTO on again).
2. ostrel-gui-host, the LV2 (the framework's LV2 hosting) and the VST3, the
   same sequence: the host's -6 dB before the window opens (the intro starts
   with it), -3 dB with the window open, the window closed and opened again,
   then as a returning user: the knob shows the host's values, AUTO on from the
   host moves the page's switch.

jalv's dump of the messages between the plug-in and its controls and the
screenshots go to the artefacts folder.

  host_values_test.py --gui-host <ostrel-gui-host> --lv2 <OSTREL Brisko.lv2> --vst3 <OSTREL Brisko.vst3>
                      --probe <jack_probe> --artifacts <folder>
"""

import argparse
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "webview"))
from checks import Checks  # noqa: E402
from peers import PeerFailure, PrivateHome, bundle_folder, end_process_group, fresh_folder  # noqa: E402
from webview_test import AUTO_SWITCH, KNOB, GuiHost, Screen, TestFailure, Xvfb, reported, settings_file, wait_for  # noqa: E402

URI = "urn:kestrane-audio:ostrel-brisko"
# jalv names a property control after its URI's last segment, made a symbol.
SYMBOL = "kestrane_audio_ostrel_brisko_"
TONE_DB = -20.0           # jack_probe's sine
HANDOVER_DB = -18.0 - TONE_DB   # AUTO's target for that sine
GUI_HOST_TONE_DB = -40.0  # ostrel-gui-host's sine
LANGUAGE_ENGLISH = (0.546, 0.527)  # the first launch's language dialog, as a fraction of the window
GAIN_TOLERANCE_DB = 0.01
HANDOVER_TOLERANCE_DB = 0.5  # AUTO's learnt gain after 6.5 s of the tone, as in the Ardour test


class LineProcess:
    """A program in a process group of its own whose output lines are kept."""

    def __init__(self, args, env, log_path=None):
        self.process = subprocess.Popen(args, env=env, start_new_session=True, text=True, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.all = []
        self.log = open(log_path, "w") if log_path else None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            line = line.rstrip("\n")
            self.all.append(line)
            self.lines.put(line)
            if self.log:
                self.log.write(line + "\n")
                self.log.flush()

    def command(self, text, reply, timeout=30.0):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.expect(reply, timeout)

    def expect(self, prefix, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                if self.process.poll() is not None:
                    raise TestFailure(f"{self.process.args[0]} ended with {self.process.returncode}: {self.all[-10:]}")
                continue
            if line.startswith(prefix):
                return line
        raise TestFailure(f"no '{prefix}' from {self.process.args[0]} within {timeout:.0f} s")

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, sig)
                self.process.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        end_process_group(self.process)
        if self.log:
            self.log.close()
            self.log = None


class JackServer:
    """jackd with the dummy driver under a name of its own, so that parallel
    runs never meet; clients find it through JACK_DEFAULT_SERVER.

    The port table is kept small: the server maps its graph into /dev/shm,
    about 107 MB with the default table, more than a container's usual 64 MB
    /dev/shm holds (the server then dies of SIGBUS at its first write); with
    64 ports it is 40 MB. This test needs a dozen ports."""

    PORT_MAX = 64

    def __init__(self, log_path):
        self.name = f"ostrel-{os.getpid()}"
        self.log_path = log_path
        self.log = None
        self.cleared_stale_registry = False
        self.start()

    def start(self):
        if self.log:
            self.log.close()
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            ["jackd", "--no-realtime", "--port-max", str(self.PORT_MAX), "-n", self.name,
             "-d", "dummy", "-r", "48000", "-p", "512"],
            env=dict(os.environ, JACK_NO_AUDIO_RESERVATION="1"), start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)

    def said(self, lines=8):
        self.log.flush()
        with open(self.log_path, errors="replace") as log:
            return " | ".join(line.strip() for line in log.readlines()[-lines:] if line.strip())

    def probe(self, binary, env):
        """A probe on the server once it answers; a server that ended is a
        failure with what it said, not a wait."""
        if self.process.poll() is not None:
            if not self.cleared_stale_registry and "Failed to open server" in self.said() \
                    and clear_stale_jack_registry():
                self.cleared_stale_registry = True
                self.start()
                return None
            raise TestFailure(f"jackd ended with {self.process.returncode}: {self.said()}")
        return try_probe(binary, env)

    def stop(self):
        end_process_group(self.process)
        self.log.close()


def clear_stale_jack_registry():
    """JACK keeps the servers of a machine in a registry in /dev/shm with room
    for eight. Servers killed without a chance to end (a machine stopped in
    the middle of a test run) stay in it; once eight are left, no server can
    start: jackd says only "Failed to open server" (with -v also "Too many
    servers already active"). When no JACK server runs at all, everything
    JACK keeps there for this user is stale: it is removed so that the next
    server starts afresh. Says whether it removed anything."""
    if subprocess.run(["pgrep", "-x", "jackd|jackdbus"], stdout=subprocess.DEVNULL).returncode == 0:
        return False
    removed = []
    for name in os.listdir("/dev/shm"):
        path = os.path.join("/dev/shm", name)
        if not name.startswith("jack") or os.lstat(path).st_uid != os.getuid():
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)
        removed.append(name)
    if removed:
        print(f"JACK's registry was full of servers that no longer run: removed {len(removed)} stale entries from /dev/shm",
              flush=True)
    return bool(removed)


class Probe(LineProcess):
    """jack_probe: the tone into the host, the meter on its output."""

    def __init__(self, binary, env):
        self.name = "ostrel-probe"
        super().__init__([binary, self.name, str(TONE_DB)], env)
        self.expect("ready", timeout=15)

    def wire(self, client):
        def ports():
            found = self.command(f"ports {client}:.*", "ports").split()[2:]
            return found if f"{client}:audio_out_2" in found else None
        wait_for(f"{client}'s ports", ports, timeout=30)
        # The server connects the ports of a client only once it is active.
        for n in (1, 2):
            for source, sink in ((f"{self.name}-tone:out_{n}", f"{client}:audio_in_{n}"),
                                 (f"{client}:audio_out_{n}", f"{self.name}-meter:in_{n}")):
                wait_for(f"{source} connected to {sink}",
                         lambda: self.command(f"connect {source} {sink}", "connect") == "connect ok", timeout=15)

    def measure(self, ms=500):
        line = self.command(f"measure {ms}", "measure")
        fields = dict(re.findall(r"(\w+)=(-?[\d.]+)", line))
        return float(fields["gain"]), int(fields["steady"]), int(fields["exact"]), int(fields["cycles"])


class Jalv(LineProcess):
    """jalv.gtk3 with the plug-in's window, its plug-in <=> UI messages dumped
    (line-buffered, so that they can be read as they come)."""

    def __init__(self, env, name, log_path, options=()):
        self.name = name
        args = ["stdbuf", "-oL", "jalv.gtk3", "--dump", "--jack-name", name, "--exact-jack-name", *options]
        if "--load" not in options:
            args.append(URI)
        super().__init__(args, env, log_path)

    def messages(self, direction):
        """(property, value) of every patch:Set sent that way so far
        ("Plugin => UI": the plug-in to jalv's controls)."""
        text = "\n".join(self.all)
        found = []
        for block in re.finditer(r"## (Plugin => UI|UI => Plugin) \(\d+ bytes\) ##\n(.*?)(?=\n##|\Z)", text, re.S):
            if block[1] != direction or "a patch:Set" not in block[2]:
                continue
            prop = re.search(r"patch:property <[^>]*:(\w+)>", block[2])
            # A float is a quoted typed literal, a switch's atom:Bool a bare true or false.
            value = re.search(r'patch:value (?:"([^"]+)"|(true|false)\b)', block[2])
            if prop and value:
                found.append((prop[1], float(value[1]) if value[1] is not None else float(value[2] == "true")))
        return found

    def sent_since(self, mark):
        return self.messages("Plugin => UI")[mark:]


def juce_base64(data):
    """The framework's own base-64 form of a memory block: "<size>.<digits>",
    six bits a digit, least significant bits first."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = int.from_bytes(data, "little")
    digits = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(table[(bits >> (6 * i)) & 63] for i in range(digits))


def write_lv2_state(folder, gain_db):
    """A saved jalv state (manifest.ttl and state.ttl) holding the plug-in's
    state chunk with this gain, AUTO and bypass off."""
    xml = ('<?xml version="1.0" encoding="UTF-8"?> <OSTREL_BRISKO_STATE editorWidth="1093" editorHeight="855">'
           '<PARAM id="auto_gain" value="0.0"/><PARAM id="bypass" value="0.0"/>'
           f'<PARAM id="gain_db" value="{gain_db:.1f}"/></OSTREL_BRISKO_STATE>').encode()
    chunk = b"VC2!" + len(xml).to_bytes(4, "little") + xml + b"\0"
    os.makedirs(folder, exist_ok=True)
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n")
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write(prefixes + f"<state.ttl> a pset:Preset ; lv2:appliesTo <{URI}> ; rdfs:seeAlso <state.ttl> .\n")
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write(prefixes + f'<> a pset:Preset ; lv2:appliesTo <{URI}> ;\n'
                f'    state:state [ <{URI}:StateString> "{juce_base64(chunk)}" ] .\n')
    return folder


class JalvSession:
    """What every jalv run shares: the JACK server, the probe, the screen, the
    home and the LV2 folder."""

    def __init__(self, args, checks, screen, home, env):
        self.args, self.checks, self.screen, self.home, self.env = args, checks, screen, home, env
        self.runs = 0

    def start(self, what, options):
        self.runs += 1
        print(f"1{chr(ord('a') + self.runs - 1)}. jalv: {what}", flush=True)
        jalv = Jalv(self.env, f"ostrel-jalv-{self.runs}",
                    os.path.join(self.args.artifacts, f"jalv-{self.runs}.log"), options)
        self.probe.wire(jalv.name)
        area = wait_for("jalv's window", lambda: self.window(), timeout=30)
        wait_for("the page to be drawn", lambda: self.screen.contrast(
            self.screen.shot("jalv-loading", numbered=False), area) > 0.03, timeout=60, interval=0.5)
        return jalv, area

    def window(self):
        """The plug-in's window in jalv's (below jalv's menu bar): the page's
        size, in jalv's embedding widget."""
        for _, name, w, h, x, y in self.screen.windows():
            if name.startswith('"jalv.gtk3"') and (w, h) == (1093, 855):
                return (x, y, w, h)
        return None

    def gain(self, what, expected, window_ms=500, tolerance=GAIN_TOLERANCE_DB):
        gain, steady, exact, cycles = self.probe.measure(window_ms)
        ok = steady >= cycles * 0.8 and abs(gain - expected) <= tolerance
        self.checks(f"{what}: the sound at {expected:+.1f} dB", ok,
                    f"{gain:+.4f} dB in {steady} of {cycles} steady cycles, {exact} bit-exact")
        return gain

    def settle(self, expected, timeout=10.0):
        """Waits until the sound holds a gain near the expected one (a glide
        of 30 ms, or AUTO's handing over, may still be under way)."""
        def near():
            gain, steady, _, cycles = self.probe.measure(200)
            return steady >= cycles * 0.8 and abs(gain - expected) <= 0.5
        try:
            wait_for(f"the sound near {expected:+.1f} dB", near, timeout=timeout, interval=0.0)
        except TestFailure:
            pass


def at(area, fraction):
    x, y, w, h = area
    return (x + w * fraction[0], y + h * fraction[1])


def answered(jalv, mark, expected):
    """The patch:Set messages the plug-in sent since mark hold the expected
    values (and at least one of each)."""
    sent = {}
    for prop, value in jalv.sent_since(mark):
        sent.setdefault(prop, []).append(value)
    ok = all(prop in sent and all(abs(v - value) < 1e-4 for v in sent[prop]) for prop, value in expected.items())
    return ok, sent


def run_jalv(args, checks, screen, home, env):
    session = JalvSession(args, checks, screen, home, env)
    jack = JackServer(os.path.join(args.artifacts, "jackd.log"))
    env["JACK_DEFAULT_SERVER"] = jack.name
    jalv = None
    try:
        try:
            session.probe = wait_for("the JACK server", lambda: jack.probe(args.probe, env), timeout=30, interval=0.5)
        except TestFailure as failure:
            if "jackd ended" in str(failure):
                raise
            raise TestFailure(f"{failure}; jackd said: {jack.said()}") from None

        # a. A first launch: the language dialog, then the intro.
        jalv, area = session.start("a first launch, the host's Gain -6 dB",
                                   ["--control", f"{SYMBOL}gain_db=-6"])
        session.gain("the window open at the language dialog", -6.0)
        ok, sent = answered(jalv, 0, {"gain_db": -6.0, "auto_gain": 0.0, "bypass": 0.0})
        checks("jalv's patch:Get at the opening is answered: Gain -6, Auto Gain off, Bypass off", ok, sent)
        mark = len(jalv.sent_since(0))
        screen.click(at(area, LANGUAGE_ENGLISH))
        time.sleep(3.0)  # the intro starts and tells the plug-in its mode
        screen.shot("jalv-first-launch-intro")
        session.gain("the intro started", -6.0)
        sent = jalv.sent_since(mark)
        checks("the intro sends no other gain to the host", all(v == -6.0 for p, v in sent if p == "gain_db"), sent)
        jalv.stop(signal.SIGINT)

        # b. Opened again before the setup was finished: the intro starts at
        # once, over a loaded state of -6 dB and the host's -3 dB after it.
        state = write_lv2_state(os.path.join(home, "saved-state"), -6.0)
        jalv, area = session.start("the intro at the opening, a loaded state of -6 dB, then the host's -3 dB",
                                   ["--load", state, "--control", f"{SYMBOL}gain_db=-3"])
        time.sleep(3.0)
        screen.shot("jalv-intro-at-opening")
        session.gain("the intro running", -3.0)
        ok, sent = answered(jalv, 0, {"gain_db": -3.0, "auto_gain": 0.0, "bypass": 0.0})
        checks("jalv's patch:Get is answered with the host's -3 dB, not the loaded -6 dB", ok, sent)
        jalv.stop(signal.SIGINT)

        # c. A returning user: the page shows the device at once.
        settings_file(home)
        jalv, area = session.start("a returning user, the host's Gain -6 dB", ["--control", f"{SYMBOL}gain_db=-6"])
        time.sleep(2.0)  # the start-up reveal
        session.gain("the window open", -6.0)
        mark = len(jalv.sent_since(0))
        screen.wheel(at(area, KNOB), 1)
        session.settle(-7.0)
        screen.shot("jalv-knob-after-a-wheel-click")
        session.gain("one wheel click down on the page's knob", -7.0)
        checks("the page's knob stood at -6 dB: the click sent -7 dB to jalv's control",
               ("gain_db", -7.0) in jalv.sent_since(mark), jalv.sent_since(mark))
        jalv.stop(signal.SIGINT)

        # d. AUTO on from the host, the hand-over at a stop.
        jalv, area = session.start("AUTO on from the host, the hand-over at a stop",
                                   ["--control", f"{SYMBOL}auto_gain=1", "--control", f"{SYMBOL}gain_db=-6"])
        time.sleep(2.0)
        screen.shot("jalv-auto-by-the-host")
        mark = len(jalv.sent_since(0))
        session.probe.command("transport play", "transport")
        time.sleep(6.5)
        session.gain("AUTO with the transport playing", HANDOVER_DB, window_ms=300, tolerance=HANDOVER_TOLERANCE_DB)
        session.probe.command("transport stop", "transport")
        wait_for("the hand-over", lambda: any(p == "auto_gain" and v == 0.0 for p, v in jalv.sent_since(mark)),
                 timeout=5)
        session.settle(HANDOVER_DB)
        handed = [v for p, v in jalv.sent_since(mark) if p == "gain_db"]
        checks(f"the hand-over reaches jalv's controls: Gain {HANDOVER_DB:+.1f} dB, Auto Gain off",
               handed and abs(handed[-1] - HANDOVER_DB) <= HANDOVER_TOLERANCE_DB, jalv.sent_since(mark))
        session.gain("MANUAL at the handed-over gain", handed[-1] if handed else HANDOVER_DB)
        time.sleep(1.0)
        screen.shot("jalv-after-the-hand-over")
        mark = len(jalv.sent_since(0))
        screen.click(at(area, AUTO_SWITCH))
        time.sleep(1.0)
        checks("the page's switch followed the hand-over to MANUAL: a click turns AUTO on",
               ("auto_gain", 1.0) in jalv.sent_since(mark), jalv.sent_since(mark))
        jalv.stop(signal.SIGINT)
        jalv = None
    finally:
        if jalv is not None:
            jalv.stop()
        if getattr(session, "probe", None) is not None:
            session.probe.stop()
        jack.stop()
        env.pop("JACK_DEFAULT_SERVER", None)


def try_probe(binary, env):
    try:
        return Probe(binary, env)
    except TestFailure:
        return None


def run_gui_host(args, checks, screen, home, env, fmt, bundle):
    """The opening sequence in ostrel-gui-host, measured on the host's output
    peak. The home's page has its language chosen and the setup not finished,
    so every opening starts the intro until the user is a returning one."""
    print(f"2. ostrel-gui-host, the {fmt}", flush=True)
    first_launch(home)

    def level(what, gain_db):
        reply = host.send("level")
        value = float(reply.split()[1])
        checks(f"{fmt}: {what}: the output at {GUI_HOST_TONE_DB + gain_db:.1f} dBFS",
               abs(value - (GUI_HOST_TONE_DB + gain_db)) <= 0.05, reply)

    def param(name, expected):
        value = host.params()[name]
        checks(f"{fmt}: the host's {name} is {expected}", abs(value - expected) < 0.005, value)

    def open_window():
        ready = host.expect("ready", timeout=60)
        x, y, w, h = (int(v) for v in ready.split()[2:6])
        area = (x, y, w, h)
        host.send("audio on")
        wait_for("the page to be drawn", lambda: screen.contrast(
            screen.shot("host-loading", numbered=False), area) > 0.03, timeout=60, interval=0.5)
        time.sleep(3.0)  # the intro or the start-up reveal
        return area

    host = GuiHost(args.gui_host, bundle, env, settings=["gain_db=-6"])
    try:
        open_window()
        screen.shot(f"{fmt}-opened-with-the-intro")
        level("the window opened, the intro started", -6.0)
        param("gain_db", -6.0)
        host.send("set gain_db -3", "set")
        time.sleep(0.5)
        level("the host set -3 dB with the window open", -3.0)
        host.send("close", "closed")
        host.post("open")
        open_window()
        level("the window closed and opened again", -3.0)
        checks(f"{fmt}: the host ends cleanly", host.quit() == 0, host.errors[-5:])
    finally:
        host.quit()

    # A returning user (a new host process: an instance reads the settings
    # once) with a project at -3 dB: the device at once, its knob and switch
    # usable.
    settings_file(home)
    host = GuiHost(args.gui_host, bundle, env, settings=["gain_db=-3"])
    try:
        area = open_window()
        level("opened as a returning user", -3.0)
        screen.wheel(at(area, KNOB), 1)
        time.sleep(0.5)
        param("gain_db", -4.0)  # the page's knob stood at -3 dB
        host.send("set gain_db -6", "set")
        time.sleep(0.5)
        screen.wheel(at(area, KNOB), 1)
        time.sleep(0.5)
        param("gain_db", -7.0)  # the page followed the host's -6 dB
        level("after the wheel click", -7.0)
        host.send("set auto_gain 1", "set")
        time.sleep(0.8)
        screen.shot(f"{fmt}-auto-by-the-host")
        screen.click(at(area, AUTO_SWITCH))
        time.sleep(0.8)
        param("auto_gain", 0.0)  # the page's switch showed AUTO: its click left it
        checks(f"{fmt}: the host ends cleanly", host.quit() == 0, host.errors[-5:])
    finally:
        host.quit()


def first_launch(home):
    """The settings of a user who has not finished the first-run setup."""
    settings_file(home, first_launch_done=False)


def run(args):
    for tool in ("jackd", "jalv.gtk3", "stdbuf", "Xvfb", "xdotool", "xwininfo", "import", "convert"):
        if not shutil.which(tool):
            raise TestFailure(f"{tool} is missing (scripts/setup.sh installs it)")
    fresh_folder(args.artifacts)
    checks = Checks()
    start = time.monotonic()
    xvfb = Xvfb((1280, 1000))
    try:
        with PrivateHome("ostrel-host-values-home-") as home:
            lv2_folder = os.path.join(home.path, "lv2")
            os.makedirs(lv2_folder)
            os.symlink(args.lv2, os.path.join(lv2_folder, os.path.basename(args.lv2)))
            env = home.env(xvfb.display, LV2_PATH=lv2_folder)
            screen = Screen(xvfb.display, args.artifacts)
            run_jalv(args, checks, screen, home.path, env)
            for fmt, bundle in (("LV2", args.lv2), ("VST3", args.vst3)):
                run_gui_host(args, checks, screen, home.path, env, fmt, bundle)
    finally:
        xvfb.stop()
    print(f"host values: {time.monotonic() - start:.1f} s; logs and screenshots in {args.artifacts}")
    if checks.failed:
        raise TestFailure(f"{len(checks.failed)} checks failed: " + "; ".join(checks.failed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gui-host", required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    def body():
        args.lv2 = bundle_folder(args.lv2)
        args.vst3 = bundle_folder(args.vst3)
        run(args)

    status = reported("host values", body, failures=(TestFailure, PeerFailure))
    if status:
        return status
    print("host values: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

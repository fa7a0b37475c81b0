#!/usr/bin/env python3
"""The built plug-in in a real DAW: Debian's Ardour 7, headless.

The VST3 (--format vst3, the default) or the LV2 (--format lv2). With a private
home (Ardour's configuration and caches), a private VST3 or LV2 folder holding
only a link to the built bundle (the LV2's also the LV2 core bundle,
which names plug-in classes), and an X server of its own (the plug-in's
framework connects to one when it is loaded):

1. VST3: Ardour's VST3 scanner scans the bundle as Ardour's GUI does: name,
   vendor, category, 2 in / 2 out, nothing blacklisted; Ardour's plug-in
   manager lists it from the scanner's cache. LV2: Ardour finds it through
   lilv, by its URI, as a utility.
2. ardour_session.lua (build) adds it to a stereo track in a session on the
   dummy audio backend, whose inputs are sines of -18 dBFS (the track's trim
   takes them to -28 dBFS): its parameters as Ardour sees them; MANUAL gain
   set through Ardour and measured on Ardour's meter; AUTO rolls of 3 s (no
   hand-over) and 6.5 s (Auto Gain off and Gain = -18 dB - the input's peak
   level within a second of the stop: in Ardour's controls for the VST3, in
   the state Ardour saves of the LV2, whose property controls Ardour 7 does
   not update from the plug-in); Ardour's plug-in disable against a
   polarity-inverted copy of the input (the master must be exactly silent);
   values set and the session saved and closed.
3. ardour_session.lua (reload) loads it again in a new Ardour process: the
   plug-in with its values, the plug-in applying the reloaded gain, a second
   instance on a second track removed while the transport rolls, the session
   closed without a crash.

Ardour's output, the scanner's cache and the saved session are kept in the
artefacts folder.

  ardour_test.py --bundle <OSTREL Brisko.vst3 / .lv2 or its .so> --artifacts <folder> [--format vst3|lv2]
"""

import argparse
import glob
import math
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402
from peers import OwnXServer, PeerFailure, PrivateHome, bundle_folder, fresh_folder  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION_SCRIPT = os.path.join(HERE, "ardour_session.lua")
ARDOUR_LIB = "/usr/lib/ardour7"
SCANNER = os.path.join(ARDOUR_LIB, "ardour-vst3-scanner")

NAME = "OSTREL Brisko"
VENDOR = "KESTRANE AUDIO"
CATEGORY = "Fx|Tools"
COMPONENT_UID = "5653544F4252316F737472656C206272"
LV2_URI = "urn:kestrane-audio:ostrel-brisko"
LV2_CATEGORY = "Utility Plugin"
LV2_CORE_BUNDLE = "/usr/lib/lv2/core.lv2"

# The dummy backend's sine (-18 dBFS) through the session script's -10 dB trim.
INPUT_DB = -28.0
TARGET_DB = -18.0
MANUAL_TOLERANCE_DB = 0.1
HANDOVER_TOLERANCE_DB = 0.5
SAVED_GAIN_DB = -7.3
# The VST3 parameter IDs a saved project refers to, and the values the
# session script saves (normalised).
SAVED_PORTS = {"1948451134": (SAVED_GAIN_DB + 24) / 48, "1660902415": 1.0, "773352680": 1.0}

# Ardour lets the user hide its dummy backend; a private configuration shows it.
ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
"""


class TestFailure(Exception):
    pass


def run(command, env, log_path, timeout):
    """Runs a command with its output kept in log_path; returns (status, text, seconds)."""
    start = time.monotonic()
    try:
        completed = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=timeout, start_new_session=True)
        status, output = completed.returncode, completed.stdout
    except subprocess.TimeoutExpired as expired:
        status, output = None, expired.stdout or b""
    text = output.decode("utf-8", "replace")
    with open(log_path, "w") as log:
        log.write(text)
    return status, text, time.monotonic() - start


def reports(text):
    """The session script's '@tag<TAB>fields' lines: tag -> list of field lists."""
    found = {}
    for line in text.splitlines():
        if line.startswith("@"):
            tag, *fields = line[1:].split("\t")
            found.setdefault(tag, []).append(fields)
    return found


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def keyed(found, tag):
    """Lines whose first field names them, e.g. @level<TAB>input<TAB>L<TAB>R."""
    return {fields[0]: [number(f) for f in fields[1:]] for fields in found.get(tag, [])}


def session_outcome(checks, phase, status, text):
    if status is None:
        checks(f"{phase}: Ardour finished in time", False, "timed out")
        return
    last = [line for line in text.splitlines() if line.startswith("@")][-1:] or ["nothing"]
    crashed = f"signal {-status}" if status < 0 else f"status {status}"
    checks(f"{phase}: Ardour ran the script to the end and exited cleanly", status == 0 and "@closed" in text,
           f"{crashed}, last report {last[0]!r}; errors: {re.findall(r'^Error: .*$', text, re.M)}")


def check_scan(checks, home, bundle_link, artifacts, env):
    status, text, took = run([SCANNER, bundle_link], env, os.path.join(artifacts, "scanner.log"), timeout=120)
    print(f"scanner: {took:.1f} s")
    checks("the scanner exits with status 0", status == 0, status)
    checks("the scanner finds the plug-in", f"Found Plugin: {NAME}" in text)
    caches = glob.glob(os.path.join(home.path, ".cache", "ardour7", "vst", "*.v3i"))
    if not checks("the scanner writes one cache file", len(caches) == 1, caches):
        return
    shutil.copy(caches[0], os.path.join(artifacts, "scanner-cache.v3i"))
    infos = ElementTree.parse(caches[0]).getroot().findall("VST3Info")
    if not checks("the cache lists one plug-in", len(infos) == 1, len(infos)):
        return
    info = infos[0].attrib
    for key, expected in [("name", NAME), ("vendor", VENDOR), ("category", CATEGORY), ("uid", COMPONENT_UID),
                          ("n_inputs", "2"), ("n_outputs", "2"), ("n_aux_inputs", "0"), ("n_aux_outputs", "0"),
                          ("n_midi_inputs", "0"), ("n_midi_outputs", "0")]:
        checks(f"scanned {key} = {expected}", info.get(key) == expected, info.get(key))


def check_not_blacklisted(checks, home, bundle_link):
    listed = []
    for path in glob.glob(os.path.join(home.path, "**", "*blacklist*"), recursive=True):
        with open(path, errors="replace") as f:
            text = f.read()
        if bundle_link in text or NAME in text:
            listed.append(path)
    checks("Ardour has not blacklisted the plug-in", not listed, listed)
    scan_log = os.path.join(home.path, ".config", "ardour7", "plugin_metadata", "scan_log")
    results = []
    if os.path.exists(scan_log):
        for entry in ElementTree.parse(scan_log).getroot().iter("PluginScanLogEntry"):
            if entry.get("type") == "VST3" and entry.get("path") == bundle_link:
                results.append(entry.get("scan-result"))
    # 0 is a clean scan; the other bits mean error, incompatible, blacklisted, timed out.
    checks("Ardour's scan log has the bundle with a clean result (0)", results == ["0"], results)


def check_inputs(checks, found):
    inputs = found.get("inputs", [])
    checks("the tracks listen to exactly the 1 kHz sine (left) and the 1.26 kHz sine (right)",
           inputs and all(f[1:] == ["system:capture_5", "system:capture_6"] for f in inputs), inputs)


def juce_base64(text):
    """The framework's own base-64 form of a memory block: "<size>.<digits>",
    six bits a digit, least significant bits first."""
    size, _, digits = text.partition(".")
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = sum(table.index(c) << (6 * i) for i, c in enumerate(digits))
    return bits.to_bytes((6 * len(digits) + 7) // 8, "little")[:int(size)]


def lv2_state(session_folder, snapshot):
    """The plug-in's state blob as Ardour saved it with a snapshot: the LV2
    insert's state folder (plugins/<insert id>/<state-dir>/state.ttl) holds it
    as the plug-in's StateString, in the framework's base-64 form. Returns the
    blob's parameter values (id -> float) and its framing, or None."""
    path = os.path.join(session_folder, snapshot + ".ardour")
    if not os.path.exists(path):
        return None
    for processor in ElementTree.parse(path).getroot().iter("Processor"):
        node = processor.find("lv2")
        if processor.get("type") != "lv2" or node is None:
            continue
        state = os.path.join(session_folder, "plugins", processor.get("id"), node.get("state-dir", ""), "state.ttl")
        if not os.path.exists(state):
            return None
        with open(state) as f:
            match = re.search(rf'<{re.escape(LV2_URI)}:StateString>\s+"([^"]*)"', f.read())
        if not match:
            return None
        blob = juce_base64(match[1])
        length = int.from_bytes(blob[4:8], "little")
        framed = blob[:4] == b"VC2!" and length == len(blob) - 9 and blob[-1:] == b"\0"
        root = ElementTree.fromstring(blob[8:8 + length].decode("utf-8"))
        values = {param.get("id"): float(param.get("value")) for param in root.iter("PARAM")}
        return {"framed": framed, "tag": root.tag, **values}
    return None


def check_listing_and_parameters(checks, found, fmt):
    listed = found.get("listed", [])
    uid, category = (LV2_URI, LV2_CATEGORY) if fmt == "lv2" else (COMPONENT_UID, CATEGORY)
    checks("Ardour's plug-in manager lists exactly the plug-in, 2 in / 2 out",
           [[f[0], f[1], f[2], number(f[3]), number(f[4]), f[5]] for f in listed]
           == [[NAME, VENDOR, category, 2, 2, uid]], listed)
    plugin = found.get("plugin", [[]])[0]
    checks("the insert on the stereo track is the plug-in, 2 in / 2 out",
           plugin[:3] == [NAME, VENDOR, uid] and [number(v) for v in plugin[3:]] == [2, 2], plugin)

    if fmt == "lv2":
        # Ports: stereo audio, the atom ports for parameters and transport,
        # latency, free-wheeling and the enabled port Ardour bypasses with.
        ports = [[number(f[0]), f[1], f[2], f[3]] for f in found.get("port", [])]
        checks("LV2 ports (index, name, input, control)", ports == [
            [0, "Audio In 1", "true", "false"], [1, "Audio In 2", "true", "false"],
            [2, "Audio Out 1", "false", "false"], [3, "Audio Out 2", "false", "false"],
            [4, "In", "true", "false"], [5, "Out", "false", "false"], [6, "Latency", "false", "true"],
            [7, "Free Wheeling", "true", "true"], [8, "Enabled", "true", "true"]], ports)
        # The parameters are property controls in their own units.
        params = [[f[1]] + [number(v) for v in f[2:5]] + [number(f[6])] for f in found.get("param", [])]
        expected = [[f"property-{LV2_URI}:{p}", low, high, 0, 0]
                    for p, low, high in [("gain_db", -24, 24), ("auto_gain", 0, 1), ("bypass", 0, 1)]]
        checks("parameters (property, lower, upper, default, value)", params == expected, params)
        return

    # Ardour's VST3 parameters are normalised: Gain's 0 dB default sits in the
    # middle of its linear -24..+24 dB range; the switches are toggles.
    params = [[f[1], f[2]] + [number(v) for v in f[3:6]] + [f[6], number(f[7])] for f in found.get("param", [])]
    expected = [["Gain", "true", 0, 1, 0.5, "false", 0.5],
                ["Auto Gain", "true", 0, 1, 0, "true", 0],
                ["Bypass", "true", 0, 1, 0, "true", 0]]
    checks("parameters (name, input, lower, upper, default, toggled, value)", params == expected, params)


def check_build(checks, found, fmt, session_folder):
    check_inputs(checks, found)
    check_listing_and_parameters(checks, found, fmt)

    levels = keyed(found, "level")
    input_left, input_right = (levels.get("input") or [None, None])[:2]
    checks.near("input level on the track, left (dBFS)", input_left, INPUT_DB, 0.05)
    checks.near("input level on the track, right (dBFS)", input_right, INPUT_DB, 0.05)
    if input_left is None or input_right is None:
        return
    for db, readback, left, right in ([number(v) for v in f] for f in found.get("manual", [])):
        checks.near(f"Gain {db:+.1f} dB as Ardour reads it back", readback, db, 0.001)
        checks.near(f"Gain {db:+.1f} dB: output change, left", left - input_left, db, MANUAL_TOLERANCE_DB)
        checks.near(f"Gain {db:+.1f} dB: output change, right", right - input_right, db, MANUAL_TOLERANCE_DB)
    checks("MANUAL measured from -24 to +24 dB",
           [number(f[0]) for f in found.get("manual", [])] == [-24, -12.5, -6, 6, 12.5, 24])

    rolled, auto, gain = ([number(v) for v in found.get("short_roll", [[None] * 3])[0]] + [None] * 3)[:3]
    if fmt == "lv2":
        state = lv2_state(session_folder, "short_roll") or {}
        auto, gain = state.get("auto_gain"), state.get("gain_db")
    checks("a roll of 3 s of audio: Auto Gain stays on and Gain stays 0 dB after the stop",
           rolled is not None and 2.9 <= rolled < 5 and auto == 1 and gain == 0,
           f"rolled {rolled} s, Auto Gain {auto}, Gain {gain}")

    rolled, seconds, auto, gain = ([number(v) for v in found.get("handover", [[None] * 4])[0]] + [None] * 4)[:4]
    input_level = max(input_left, input_right)
    if fmt == "lv2":
        # What the plug-in holds a second after the stop, as Ardour saves it.
        state = lv2_state(session_folder, "handover") or {}
        auto, gain = state.get("auto_gain"), state.get("gain_db")
        checks("a roll of 6.5 s of audio: Auto Gain off a second after the stop, in the state Ardour saves",
               rolled is not None and rolled >= 6.4 and auto == 0, f"rolled {rolled} s, state {state}")
    else:
        checks("a roll of 6.5 s of audio: Auto Gain off within a second of the stop",
               rolled is not None and rolled >= 6.4 and auto == 0 and seconds is not None and 0 <= seconds <= 1.0,
               f"rolled {rolled} s, after {seconds} s, Auto Gain {auto}")
    checks.near(f"handed-over Gain = {TARGET_DB:.0f} dB - input level ({input_level:.2f} dBFS)",
                gain, TARGET_DB - input_level, HANDOVER_TOLERANCE_DB)
    after = levels.get("after_handover") or [None]
    if gain is not None and after[0] is not None:
        checks.near("output after the hand-over = input + handed-over Gain", after[0] - input_left, gain,
                    MANUAL_TOLERANCE_DB)

    nulls = keyed(found, "null")
    active = nulls.get("active_at_6dB") or [None, None, None]
    checks("with the plug-in active at +6 dB the polarity-inverted copy leaves a residual on the master",
           active[0] == 0 and all(v is not None and math.isfinite(v) and v > -60 for v in active[1:]), active)
    disabled = nulls.get("disabled") or [None, None, None]
    if fmt != "lv2":  # the LV2's Bypass follows Ardour's enabled port; Ardour's control does not show it
        checks("Ardour's plug-in disable sets the plug-in's Bypass", disabled[0] == 1, disabled[0])
    checks("disabled: output equals input exactly (the master is digital silence)",
           disabled[1:] == [-math.inf, -math.inf], disabled[1:])
    checks("Ardour shows the plug-in disabled", found.get("disabled") == [["0.0000"]], found.get("disabled"))
    again = nulls.get("enabled_again") or [None, None, None]
    checks("enabled again: Bypass off and the gain back",
           again[0] == 0 and all(v is not None and math.isfinite(v) for v in again[1:]), again)

    saving = [number(v) for v in found.get("saving", [[None] * 3])[0]]
    checks("values set before saving: Gain -7.3 dB, Auto Gain on, Bypass on",
           saving[1:] == [1, 1] and saving[0] is not None and abs(saving[0] - SAVED_GAIN_DB) < 0.001, saving)
    checks("Ardour saves the session", found.get("saved") == [["0.0000"]], found.get("saved"))


def check_saved_file(checks, session_file, fmt):
    """The saved project refers to the plug-in's class and parameter IDs (VST3),
    or to its URI, with its state blob holding the values (LV2)."""
    root = ElementTree.parse(session_file).getroot()
    if fmt == "lv2":
        processors = [p for p in root.iter("Processor") if p.get("type") == "lv2"]
        checks("the saved session holds one LV2 insert with the plug-in's URI",
               [p.get("unique-id") for p in processors] == [LV2_URI], [p.get("unique-id") for p in processors])
        state = lv2_state(os.path.dirname(session_file), os.path.basename(session_file)[:-len(".ardour")]) or {}
        checks("its state is the plug-in's state blob (framed, OSTREL_BRISKO_STATE) with the values set",
               state.get("framed") and state.get("tag") == "OSTREL_BRISKO_STATE"
               and abs(state.get("gain_db", 99) - SAVED_GAIN_DB) < 1e-4
               and state.get("auto_gain") == 1 and state.get("bypass") == 1, state)
        return
    processors = [p for p in root.iter("Processor") if p.get("type") == "vst3"]
    checks("the saved session holds one VST3 insert with the component's class ID",
           [p.get("unique-id") for p in processors] == [COMPONENT_UID], [p.get("unique-id") for p in processors])
    ports = {port.get("id"): float(port.get("value")) for p in processors for port in p.iter("Port")}
    checks("its parameters are saved under their VST3 IDs with their values",
           ports.keys() == SAVED_PORTS.keys()
           and all(abs(ports[k] - v) < 1e-6 for k, v in SAVED_PORTS.items()), ports)


def check_reload(checks, found, fmt, session_folder):
    check_inputs(checks, found)
    checks("the reloaded session has the plug-in on its track", found.get("reloaded") == [[NAME]],
           found.get("reloaded"))
    values = [number(v) for v in found.get("values", [[None] * 3])[0]]
    if fmt == "lv2":
        # Ardour keeps the LV2's values in the plug-in's state, not in its controls.
        state = lv2_state(session_folder, "reloaded") or {}
        values = [state.get("gain_db"), state.get("auto_gain"), state.get("bypass")]
    checks("reloaded values: Gain -7.3 dB, Auto Gain on, Bypass on",
           values[1:] == [1, 1] and values[0] is not None and abs(values[0] - SAVED_GAIN_DB) < 0.001, values)
    nulls = keyed(found, "null")
    bypassed = nulls.get("reloaded_bypassed") or [None, None, None]
    checks("reloaded bypassed: output equals input exactly", bypassed[1:] == [-math.inf, -math.inf], bypassed)

    levels = keyed(found, "level")
    reference = levels.get("reference") or [None, None]
    if reference[0] is None:
        checks("the reference track's level was measured", False)
        return
    for label, key, change in [("reloaded, MANUAL: output = input - 7.3 dB", "reloaded_manual", SAVED_GAIN_DB),
                               ("second instance at +6 dB on the second track", "second_instance", 6.0),
                               ("second track after its instance was removed while rolling",
                                "reference_after_removal", 0.0),
                               ("first instance still at -7.3 dB after the removal", "brisko_after_removal",
                                SAVED_GAIN_DB)]:
        level = (levels.get(key) or [None])[0]
        checks.near(label, None if level is None else level - reference[0], change, MANUAL_TOLERANCE_DB)
    checks("Ardour removes the second instance while the engine runs", found.get("removed") == [["0.0000"]],
           found.get("removed"))


def run_test(args):
    fmt = args.format
    ardour_lua = shutil.which("ardour7-lua")
    if not ardour_lua or not os.access(SCANNER, os.X_OK):
        raise TestFailure("Ardour 7 is missing (scripts/setup.sh installs Debian's ardour)")
    if fmt == "lv2" and not os.path.isdir(LV2_CORE_BUNDLE):
        raise TestFailure(f"{LV2_CORE_BUNDLE} is missing (scripts/setup.sh installs Debian's lv2-dev)")
    artifacts = fresh_folder(args.artifacts)
    checks = Checks()
    start = time.monotonic()

    with OwnXServer() as xserver, PrivateHome("ostrel-ardour-home-") as home:
        os.makedirs(os.path.join(home.path, ".config", "ardour7"))
        with open(os.path.join(home.path, ".config", "ardour7", "config"), "w") as f:
            f.write(ARDOUR_CONFIG)
        plugin_folder = os.path.join(home.path, fmt)
        os.makedirs(plugin_folder)
        bundle_link = os.path.join(plugin_folder, os.path.basename(args.bundle))
        os.symlink(args.bundle, bundle_link)
        if fmt == "lv2":
            os.symlink(LV2_CORE_BUNDLE, os.path.join(plugin_folder, os.path.basename(LV2_CORE_BUNDLE)))
            env = home.env(xserver.display, LV2_PATH=plugin_folder)
        else:
            env = home.env(xserver.display, VST3_PATH=plugin_folder)
            scanner_env = dict(env, LD_LIBRARY_PATH=ARDOUR_LIB)  # as Ardour's launcher sets it
            print(f"1. scanning {bundle_link} on {xserver.display}", flush=True)
            check_scan(checks, home, bundle_link, artifacts, scanner_env)

        session_folder = os.path.join(home.path, "session")
        for phase, check in [("build", check_build), ("reload", check_reload)]:
            print(f"{'2' if phase == 'build' else '3'}. session: {phase}", flush=True)
            status, text, took = run([ardour_lua, SESSION_SCRIPT, phase, session_folder, "ostrel", fmt], env,
                                     os.path.join(artifacts, f"ardour-{phase}.log"), timeout=180)
            print(f"   Ardour ran {took:.1f} s", flush=True)
            found = reports(text)
            check(checks, found, fmt, session_folder)
            session_outcome(checks, phase, status, text)
            session_file = os.path.join(session_folder, "ostrel.ardour")
            if phase == "build":
                if fmt == "vst3":
                    check_not_blacklisted(checks, home, bundle_link)
                if checks("the session file exists", os.path.exists(session_file)):
                    shutil.copy(session_file, os.path.join(artifacts, "ostrel-saved.ardour"))
                    check_saved_file(checks, session_file, fmt)
            if status != 0:
                break

    print(f"Ardour test: {time.monotonic() - start:.1f} s in all; logs in {artifacts}")
    if checks.failed:
        raise TestFailure(f"{len(checks.failed)} checks failed: " + "; ".join(checks.failed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--format", choices=["vst3", "lv2"], default="vst3")
    args = parser.parse_args()
    try:
        args.bundle = bundle_folder(args.bundle)
        run_test(args)
    except (TestFailure, PeerFailure) as failure:
        print("Ardour test FAILED:", failure, file=sys.stderr)
        return 1
    print("Ardour test: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

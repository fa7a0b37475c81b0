#!/usr/bin/env python3
"""The built LV2 bundle as Debian's LV2 tools read it (lilv's lv2ls and lv2info,
serd's serdi for the Turtle files lilv loads), in a private LV2 folder holding
only the bundle and the LV2 core bundle (so that lilv can name the
plug-in's class):

  - lv2ls lists exactly the plug-in's URI;
  - lv2info: name, class, maker and homepage, binary, required and optional
    features, extension data, no presets, the X11 UI, and the ports: stereo
    audio in and out, the atom ports for parameters and transport, latency,
    free-wheeling and the enabled port the host bypasses with;
  - the three parameters (patch:writable and readable) with their labels,
    types, ranges, defaults and units: the switches atom:Bool (which hosts'
    generic controls show as switches), the gain atom:Float in dB;
  - the UI's required features (the host's parent window, instance access);
  - with --helper, the framework's juce_lv2_helper, which writes the Turtle
    files at build time, writes the same files again from a copy of the
    binary and leaves the home of whoever builds as it was (the plug-in makes
    its editor to describe its UI, and an editor keeps settings).

  lv2_tools_test.py --bundle <OSTREL Brisko.lv2 or its binary> [--helper <juce_lv2_helper>]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402

URI = "urn:kestrane-audio:ostrel-brisko"
SPEC_FOLDER = "/usr/lib/lv2"

LV2 = "http://lv2plug.in/ns/lv2core#"
ATOM = "http://lv2plug.in/ns/ext/atom#"
UI = "http://lv2plug.in/ns/extensions/ui#"
PATCH = "http://lv2plug.in/ns/ext/patch#"
RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
RDF_VALUE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value"
RDFS_LABEL = "http://www.w3.org/2000/01/rdf-schema#label"
RDFS_RANGE = "http://www.w3.org/2000/01/rdf-schema#range"

AUDIO_IN = {LV2 + "AudioPort", LV2 + "InputPort"}
AUDIO_OUT = {LV2 + "AudioPort", LV2 + "OutputPort"}
LEFT = "http://lv2plug.in/ns/ext/port-groups#left"
RIGHT = "http://lv2plug.in/ns/ext/port-groups#right"

# index: (types, symbol, designation, (minimum, maximum, default) or None)
PORTS = {
    0: (AUDIO_IN, "audio_in_1", LEFT, None),
    1: (AUDIO_IN, "audio_in_2", RIGHT, None),
    2: (AUDIO_OUT, "audio_out_1", LEFT, None),
    3: (AUDIO_OUT, "audio_out_2", RIGHT, None),
    4: ({ATOM + "AtomPort", LV2 + "InputPort"}, "in", LV2 + "control", None),
    5: ({ATOM + "AtomPort", LV2 + "OutputPort"}, "out", LV2 + "control", None),
    6: ({LV2 + "ControlPort", LV2 + "OutputPort"}, "latency", LV2 + "latency", None),
    7: ({LV2 + "ControlPort", LV2 + "InputPort"}, "freeWheeling", LV2 + "freeWheeling", (0.0, 1.0, 0.0)),
    8: ({LV2 + "ControlPort", LV2 + "InputPort"}, "enabled", LV2 + "enabled", (0.0, 1.0, 1.0)),
}

UNITS = "http://lv2plug.in/ns/extensions/units#"

# id: (label, type, minimum, maximum, default, unit or None)
PARAMETERS = {
    "gain_db": ("Gain", ATOM + "Float", -24.0, 24.0, 0.0, UNITS + "db"),
    "auto_gain": ("Auto Gain", ATOM + "Bool", 0.0, 1.0, 0.0, None),
    "bypass": ("Bypass", ATOM + "Bool", 0.0, 1.0, 0.0, None),
}


def tool(*command, env):
    completed = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    if completed.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({completed.returncode}): {completed.stderr}")
    return completed.stdout


def lv2info_sections(text):
    """lv2info's report as the plug-in's fields, its UIs' fields and its ports'
    fields (name -> list of values): 'Field:   value' lines, with the lines
    under a field that name no field of their own as its further values."""
    plugin, uis, ports = {}, {}, {}
    section, last = plugin, None
    for line in text.splitlines():
        body = line.strip()
        depth = len(line) - len(line.lstrip("\t"))
        if not body or depth == 0:
            continue
        port = re.fullmatch(r"Port (\d+):", body)
        field = re.fullmatch(r"([A-Z][A-Za-z ]*):(?:\s+(.*))?", body)
        if port:
            section, last = ports.setdefault(int(port[1]), {}), None
        elif depth == 1 and field:
            section, last = plugin, field[1]
            plugin[last] = [field[2]] if field[2] else []
        elif depth == 2 and last == "UIs" and section is plugin and not field:
            section = uis.setdefault(body, {})
        elif field:
            last = field[1]
            section[last] = [field[2]] if field[2] else []
        elif last is not None:
            section.setdefault(last, []).append(body)
    return plugin, uis, ports


def triples(path):
    """The Turtle file's statements as (subject, predicate, object) with URIs
    bare and literals as their lexical form."""
    out = subprocess.run(["serdi", "-i", "turtle", "-o", "ntriples", path], capture_output=True, text=True,
                         check=True).stdout
    found = []
    term = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@\S+)?)'
    for line in out.splitlines():
        match = re.fullmatch(rf"{term} {term} {term} \.", line.strip())
        if match:
            found.append(tuple(re.sub(r'^<(.*)>$|^"(.*)"(?:\^\^<.*>|@\S+)?$',
                                      lambda m: m[1] if m[1] is not None else m[2], t) for t in match.groups()))
    return found


def objects(statements, subject, predicate):
    return [o for s, p, o in statements if s == subject and p == predicate]


def check_lv2info(checks, text, binary):
    plugin, uis, ports = lv2info_sections(text)
    first = lambda key: (plugin.get(key) or [""])[0]  # noqa: E731
    checks("name", first("Name") == "OSTREL Brisko", first("Name"))
    checks("class: utility (as the VST3's Fx|Tools)", first("Class") == "Utility Plugin", first("Class"))
    checks("author", first("Author") == "KESTRANE AUDIO", first("Author"))
    checks("author's homepage, an absolute address", first("Author Homepage") == "https://www.kestrane-audio.com",
           first("Author Homepage"))
    checks("binary: the bundle's shared object",
           urllib.parse.unquote(first("Binary")).endswith("/" + os.path.basename(binary)), first("Binary"))
    checks("required features: URID map, options, bounded block length",
           set(plugin.get("Required Features", [])) == {"http://lv2plug.in/ns/ext/urid#map",
                                                         "http://lv2plug.in/ns/ext/options#options",
                                                         "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength"},
           plugin.get("Required Features"))
    checks("optional features: hard real-time capable",
           plugin.get("Optional Features") == [LV2 + "hardRTCapable"], plugin.get("Optional Features"))
    checks("extension data: state (the session keeps the plug-in's state)",
           plugin.get("Extension Data") == ["http://lv2plug.in/ns/ext/state#interface"], plugin.get("Extension Data"))
    checks("no presets (no nameless factory preset)", not plugin.get("Presets"), plugin.get("Presets"))
    ui = uis.get(URI + ":UI", {})
    checks("one UI, an X11 UI in the same binary",
           list(uis) == [URI + ":UI"] and ui.get("Class") == [UI + "X11UI"]
           and urllib.parse.unquote((ui.get("Binary") or [""])[0]).endswith("/" + os.path.basename(binary)),
           uis)

    checks("ports 0 to 8", sorted(ports) == list(range(9)), sorted(ports))
    for index, (types, symbol, designation, ranges) in PORTS.items():
        port = ports.get(index, {})
        seen = {"types": set(port.get("Type", [])), "symbol": (port.get("Symbol") or [""])[0],
                "designation": (port.get("Designation") or [""])[0]}
        ok = seen == {"types": types, "symbol": symbol, "designation": designation}
        if ranges is not None:
            values = tuple(float((port.get(k) or ["nan"])[0]) for k in ("Minimum", "Maximum", "Default"))
            seen["range"] = values
            ok = ok and values == ranges
        checks(f"port {index}: {symbol}", ok, seen)
    return plugin.get("Data URIs", [])


def check_parameters(checks, statements):
    plugin_writable = set(objects(statements, URI, PATCH + "writable"))
    plugin_readable = set(objects(statements, URI, PATCH + "readable"))
    expected = {f"{URI}:{p}" for p in PARAMETERS}
    checks("the three parameters are writable and readable (patch:writable/readable)",
           plugin_writable == expected and plugin_readable == expected, (plugin_writable, plugin_readable))
    for parameter, (label, kind, low, high, default, unit) in PARAMETERS.items():
        subject = f"{URI}:{parameter}"
        number = lambda p: [float(v) for v in objects(statements, subject, LV2 + p)]  # noqa: E731
        seen = (objects(statements, subject, RDF_TYPE), objects(statements, subject, RDFS_LABEL),
                objects(statements, subject, RDFS_RANGE), number("minimum"), number("maximum"), number("default"))
        checks(f"{parameter}: an LV2 parameter \"{label}\", {kind.split('#')[1]}, {low:g}..{high:g}, "
               f"default {default:g}", seen == ([LV2 + "Parameter"], [label], [kind], [low], [high], [default]), seen)
        units = objects(statements, subject, UNITS + "unit")
        checks(f"{parameter}: " + (f"its unit is {unit.split('#')[1]}" if unit else "no unit"),
               units == ([unit] if unit else []), units)
        extras = (objects(statements, subject, LV2 + "portProperty"), objects(statements, subject, LV2 + "scalePoint"))
        checks(f"{parameter}: no port properties or scale points (a parameter is no port)", extras == ([], []), extras)


def check_ui(checks, statements):
    required = set(objects(statements, URI + ":UI", LV2 + "requiredFeature"))
    checks("the UI asks for the host's parent window, instance access, the URID map and idle calls",
           required == {UI + "parent", "http://lv2plug.in/ns/ext/instance-access",
                        "http://lv2plug.in/ns/ext/urid#map", UI + "idleInterface"}, required)


def check_helper(checks, helper, bundle, binary):
    work = tempfile.mkdtemp(prefix="ostrel-lv2-helper-")
    try:
        home = os.path.join(work, "home")
        settings = os.path.join(home, ".config", "KESTRANE_AUDIO", "OstrelBrisko.xml")
        os.makedirs(os.path.dirname(settings))
        saved = ('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="isFirstLaunch" val="0"/>\n'
                 '  <VALUE name="windowWidth" val="1500"/>\n  <VALUE name="windowHeight" val="1173"/>\n</PROPERTIES>\n')
        with open(settings, "w") as f:
            f.write(saved)
        copy = os.path.join(work, "bundle")
        os.makedirs(copy)
        shutil.copy(os.path.join(bundle, binary), copy)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": work}
        status = subprocess.run([helper, os.path.join(copy, binary)], env=env, capture_output=True, timeout=60)
        written = sorted(n for n in os.listdir(copy) if n.endswith(".ttl"))
        same = all(open(os.path.join(copy, n), "rb").read() == open(os.path.join(bundle, n), "rb").read()
                   for n in written)
        checks("juce_lv2_helper writes the bundle's three Turtle files again, the same",
               status.returncode == 0 and written == ["dsp.ttl", "manifest.ttl", "ui.ttl"] and same,
               (status.returncode, written, same))
        left = sorted(os.path.relpath(os.path.join(d, n), home)
                      for d, folders, names in os.walk(home) for n in folders + names)
        with open(settings) as f:
            kept = f.read() == saved
        leftovers = sorted(set(os.listdir(work)) - {"home", "bundle"})
        checks("... and leaves the builder's home as it was (the saved window size kept, nothing added)",
               kept and left == [".config", ".config/KESTRANE_AUDIO", ".config/KESTRANE_AUDIO/OstrelBrisko.xml"] and not leftovers, (kept, left, leftovers))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(args):
    bundle = os.path.abspath(args.bundle)
    if not bundle.endswith(".lv2"):
        bundle = os.path.dirname(bundle)
    binaries = [n for n in os.listdir(bundle) if n.endswith(".so")]
    if len(binaries) != 1:
        raise RuntimeError(f"expected one shared object in {bundle}, found {binaries}")
    core = os.path.join(SPEC_FOLDER, "core.lv2")
    if not os.path.isdir(core):
        raise RuntimeError(f"{core} is missing (scripts/setup.sh installs Debian's lv2-dev)")

    checks = Checks()
    folder = tempfile.mkdtemp(prefix="ostrel-lv2-path-")
    try:
        os.symlink(bundle, os.path.join(folder, os.path.basename(bundle)))
        os.symlink(core, os.path.join(folder, "core.lv2"))
        env = dict(os.environ, LV2_PATH=folder)

        listed = tool("lv2ls", env=env).split()
        checks("lv2ls lists exactly the plug-in's URI", listed == [URI], listed)

        text = tool("lv2info", URI, env=env)
        data = check_lv2info(checks, text, binaries[0])
        files = [urllib.parse.unquote(urllib.parse.urlparse(u).path) for u in data]
        checks("lilv reads the manifest and the plug-in's description",
               sorted(os.path.basename(f) for f in files) == ["dsp.ttl", "manifest.ttl"], data)
        statements = [t for f in files + [os.path.join(bundle, "ui.ttl")] for t in triples(f)]
        check_parameters(checks, statements)
        check_ui(checks, statements)
        if args.helper:
            check_helper(checks, args.helper, bundle, binaries[0])
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    if checks.failed:
        print(f"lv2 tools: {len(checks.failed)} checks FAILED: " + "; ".join(checks.failed), file=sys.stderr)
        return 1
    print("lv2 tools: all checks passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--helper")
    try:
        return run(parser.parse_args())
    except (RuntimeError, subprocess.SubprocessError, OSError) as failure:
        print("lv2 tools test FAILED:", failure, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())

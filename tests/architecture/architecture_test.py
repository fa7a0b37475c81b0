#!/usr/bin/env python3
"""The map in the README, checked against the code:

  - every file in src/ belongs to one layer: engine, processor or editor; a
    file includes only files of its own layer or of the layers below it
    (editor -> processor -> engine), and the includes of src/ form no circle;
  - the processor reaches its editor only through EditorSeam.h;
  - src/ includes nothing from tools/, tests/ or benchmarks/;
  - the page talks to native code only through its bridge: one function reads
    the framework's page object (sendToJuce), and native code calls only the
    page's two entry functions;
  - ostrel-stage links no editor, page or web-view code, and no browser
    library (with --stage).

  architecture_test.py --root <checkout> [--stage <ostrel-stage>]
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402

ENGINE, PROCESSOR, EDITOR = 0, 1, 2
LAYER_NAMES = {ENGINE: "engine", PROCESSOR: "processor", EDITOR: "editor"}

# file name without extension -> layer
LAYERS = {
    "Levels": ENGINE,
    "AdaptiveRmsCalculator": ENGINE,
    "GainComputer": ENGINE,
    "LevelMeter": ENGINE,
    "PeakIntervals": ENGINE,
    "PluginProcessor": PROCESSOR,
    "StateCodec": PROCESSOR,
    "OstrelSettings": PROCESSOR,
    "EditorSizing": PROCESSOR,
    "EditorSeam": PROCESSOR,
    "PluginEditor": EDITOR,
    "PageBridge": EDITOR,
    "PageResources": EDITOR,
    "WebViewKit": EDITOR,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)

# What ostrel-stage must not contain or load.
EDITOR_SYMBOLS = re.compile(r"OstrelBriskoEditor|BinaryData::|WebBrowserComponent|ostrel::bridge::|ostrel::webview::|ostrel::resources::")
BROWSER_LIBRARIES = re.compile(r"webkit|javascriptcore|libgtk|libgdk|libsoup", re.IGNORECASE)


def quoted_includes(path):
    with open(path, encoding="utf-8") as source:
        return INCLUDE.findall(source.read())


def check_src(check, root):
    src = os.path.join(root, "src")
    files = sorted(f for f in os.listdir(src) if f.endswith((".h", ".cpp")))
    graph = {}
    for name in files:
        stem = os.path.splitext(name)[0]
        if not check(f"src/{name} has a layer", stem in LAYERS):
            continue
        layer = LAYERS[stem]
        graph[name] = []
        for included in quoted_includes(os.path.join(src, name)):
            target = os.path.basename(included)
            if not os.path.isfile(os.path.join(src, included)):
                check(f"src/{name} includes only src/ files", False, included)
                continue
            graph[name].append(target)
            target_layer = LAYERS.get(os.path.splitext(target)[0])
            if target_layer is not None and target_layer > layer:
                check(f"src/{name} ({LAYER_NAMES[layer]}) includes no {LAYER_NAMES[target_layer]} file", False, target)

    # The processor's .cpp reaches the editor only through the seam.
    check("the processor names its editor only through EditorSeam.h",
          "EditorSeam.h" in graph.get("PluginProcessor.cpp", [])
          and not re.search(r"OstrelBriskoEditor", open(os.path.join(src, "PluginProcessor.cpp"), encoding="utf-8").read()))

    # No circle: depth-first search over the include graph.
    state = {}
    circle = []

    def visit(node, path):
        state[node] = "open"
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                circle.append(" -> ".join(path + [nxt]))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = "done"

    for node in graph:
        if node not in state:
            visit(node, [node])
    check("the includes of src/ form no circle", not circle, "; ".join(circle))


def check_directions(check, root):
    bad = []
    for name in os.listdir(os.path.join(root, "src")):
        for included in quoted_includes(os.path.join(root, "src", name)):
            if re.search(r"(^|/)(tools|tests|benchmarks)/", included) or included.startswith(".."):
                bad.append(f"src/{name}: {included}")
    check("src/ includes nothing from tools/, tests/ or benchmarks/", not bad, ", ".join(bad))


def check_page(check, root):
    with open(os.path.join(root, "ui", "index.html"), encoding="utf-8") as page:
        text = page.read()
    readers = [m.start() for m in re.finditer(r"__JUCE__", text)]
    bridge = re.search(r"function sendToJuce\s*\([^)]*\)\s*\{", text)
    inside = bridge is not None and all(bridge.end() <= at < text.index("\n}\n", bridge.end()) for at in readers)
    check("the page reads the framework's page object only in sendToJuce", bool(readers) and inside,
          f"{len(readers)} use(s)")

    calls = set()
    for folder in ("src",):
        for name in os.listdir(os.path.join(root, folder)):
            with open(os.path.join(root, folder, name), encoding="utf-8") as source:
                calls.update(re.findall(r'"([A-Za-z_]\w*)\(', source.read()))
    check("native code calls only the page's entry functions", calls <= {"updateDsp", "onNativeGainInputResult"},
          ", ".join(sorted(calls)))


def check_stage(check, stage):
    symbols = subprocess.run(["nm", "-C", stage], capture_output=True, text=True, check=True).stdout
    found = sorted({m.group(0) for m in EDITOR_SYMBOLS.finditer(symbols)})
    check("ostrel-stage holds no editor, page or web-view code", not found, ", ".join(found))
    libraries = subprocess.run(["ldd", stage], capture_output=True, text=True, check=True).stdout
    loaded = sorted({line.split()[0] for line in libraries.splitlines() if BROWSER_LIBRARIES.search(line)})
    check("ostrel-stage loads no browser library", not loaded, ", ".join(loaded))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--stage")
    args = parser.parse_args()

    check = Checks()
    check_src(check, args.root)
    check_directions(check, args.root)
    check_page(check, args.root)
    if args.stage:
        check_stage(check, args.stage)
    return check.exit_status()


if __name__ == "__main__":
    sys.exit(main())

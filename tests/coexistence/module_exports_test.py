#!/usr/bin/env python3
"""What the built modules show the process they are loaded into.

A module's dynamic symbol table is the only thing of it another library in
the process can bind to, or bind it to: a name defined there (the resource
table BinaryData::..., a framework class, a standard-library template made for
one) is taken from whichever library defines it first in the host's global
scope. Each format may export only the functions its hosts look up, and the
one the framework's web-view helper process looks up by name after loading
the module (tables below); anything more fails. And no symbol may be
process-unique (STB_GNU_UNIQUE): glibc shares those between modules loaded
apart and marks a module that defines one as never unloadable; the module is
not marked so either (DF_1_NODELETE), since it unloads when the host unloads it.

  module_exports_test.py --vst3 <module .so> --lv2 <module .so>

Either may be left out; the release script runs it on the stripped modules it
packages.
"""

import argparse
import subprocess
import sys

sys.path.insert(0, __file__.rsplit("/", 2)[0] + "/support")
from checks import Checks  # noqa: E402

WEB_VIEW_HELPER = "juce_gtkWebkitMain"

# Format -> the functions it may (and must) export.
EXPORTS = {
    "vst3": {"GetPluginFactory", "ModuleEntry", "ModuleExit", WEB_VIEW_HELPER},
    "lv2": {"lv2_descriptor", "lv2ui_descriptor", WEB_VIEW_HELPER},
}


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def symbols(module, table):
    """(name, type, binding, defined) of every symbol of one table, '.dynsym'
    or '.symtab' (an empty list when the module has none, as when stripped)."""
    found, current = [], None
    for line in readelf("--syms", module).splitlines():
        if line.startswith("Symbol table"):
            current = line.split("'")[1]
            continue
        fields = line.split()
        if current != table or len(fields) < 7 or not fields[0][:-1].isdigit():
            continue
        name = fields[7].split("@")[0] if len(fields) > 7 else ""
        found.append((name, fields[3], fields[4], fields[6] != "UND"))
    return found


def demangled(names):
    text = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return text.splitlines()


def check_module(checks, fmt, module):
    allowed = EXPORTS[fmt]
    exported = {name: (kind, bind) for name, kind, bind, defined in symbols(module, ".dynsym")
                if defined and name}
    extra = sorted(set(exported) - allowed)
    print(f"{fmt.upper()}: {module}\n  exports {len(exported)} symbols: {', '.join(sorted(exported))}", flush=True)
    checks(f"{fmt.upper()} exports nothing but {', '.join(sorted(allowed))}", not extra,
           f"{len(extra)} more: " + "; ".join(demangled(extra[:25])) + (" ..." if len(extra) > 25 else ""))
    for name in sorted(allowed):
        checks(f"{fmt.upper()} exports {name} as a global function", exported.get(name) == ("FUNC", "GLOBAL"),
               exported.get(name, "missing"))

    unique = sorted({name for table in (".dynsym", ".symtab")
                     for name, _, bind, _ in symbols(module, table) if bind == "UNIQUE"})
    checks(f"{fmt.upper()} has no process-unique (STB_GNU_UNIQUE) symbol", not unique,
           "; ".join(demangled(unique[:10])))

    flags = [line for line in readelf("--dynamic", module).splitlines() if "FLAGS_1" in line]
    checks(f"{fmt.upper()} is not marked never to be unloaded (DF_1_NODELETE)",
           not any("NODELETE" in line for line in flags), flags)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vst3")
    parser.add_argument("--lv2")
    args = parser.parse_args()
    checks = Checks()
    for fmt in EXPORTS:
        module = getattr(args, fmt)
        if module:
            check_module(checks, fmt, module)
    if checks.failed:
        print(f"module exports: {len(checks.failed)} checks FAILED", file=sys.stderr)
        return 1
    print("module exports: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What software centres and desktops read of the package, with Debian's own
validators: the AppStream metadata (as packaging/linux/metainfo.sh writes it
for this version) passes appstreamcli validate --pedantic without a word, and
the desktop entry passes desktop-file-validate. Its id, launchable and
provided commands agree with the files the package installs. The installed
package is checked again, with lintian, by scripts/install-test.sh.

  metadata_test.py --version <project version>
"""

import argparse
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402

PACKAGING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "linux")
APPSTREAM_ID = "com.kestrane_audio.ostrel_brisko"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    checks = Checks()

    with tempfile.TemporaryDirectory(prefix="ostrel-metainfo-") as work:
        metainfo = os.path.join(work, f"{APPSTREAM_ID}.metainfo.xml")
        with open(metainfo, "w") as out:
            subprocess.run([os.path.join(PACKAGING, "metainfo.sh"), args.version, "2026-12-14"], stdout=out, check=True)

        result = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", metainfo],
                                capture_output=True, text=True)
        said = (result.stdout + result.stderr).strip()
        checks("appstreamcli validate --pedantic: valid, with no warning, info or hint",
               result.returncode == 0 and said.splitlines() == ["✔ Validation was successful."], said)

        component = ET.parse(metainfo).getroot()
        checks("its id is the file's name", component.findtext("id") == APPSTREAM_ID, component.findtext("id"))
        checks("it launches the desktop entry the package installs",
               component.findtext("launchable") == "ostrel-brisko.desktop", component.findtext("launchable"))
        checks("it names both commands",
               sorted(b.text for b in component.iter("binary")) == ["ostrel-brisko", "ostrel-stage"],
               [b.text for b in component.iter("binary")])
        release = component.find("releases/release")
        checks("its release is this version", release is not None and release.get("version") == args.version,
               None if release is None else release.attrib)
        description = ET.tostring(component.find("description"), encoding="unicode")
        checks("its description names the VST3 and LV2 plug-ins and ostrel-stage",
               all(word in description for word in ("VST3", "LV2", "ostrel-stage")), description)

    desktop = os.path.join(PACKAGING, "ostrel-brisko.desktop")
    result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    said = (result.stdout + result.stderr).strip()
    checks("desktop-file-validate: valid, with nothing to say", result.returncode == 0 and not said, said)

    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())

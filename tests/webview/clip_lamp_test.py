#!/usr/bin/env python3
"""The clip lamp in the real web view (WebKitGTK) catches clips that last one
small block, as a snare hit that clips does in a host with a short buffer.

Opens the built plug-in's editor in ostrel-gui-host under an Xvfb of its own,
as a returning user in MANUAL with +6 dB of gain, and plays a tone whose
output stays well below full scale in 64-sample blocks (about 25 blocks
between two telemetry calls), the transport playing. Then, one at a time:

  - ten single blocks whose output peaks at +1 dBFS: the lamp lights after
    each, and a click on it puts it out again;
  - PIRKET says the clip line once in that playback: a speech bubble comes
    with the first clip and none with the nine after it; when the audio has
    stopped and starts again, the next clip brings the line again;
  - a clip, then bypass: the lamp goes out.

The input's own peaks stay below what the crest-factor advice looks for, and
the transport plays (no idle chatter), so the only line that can come is the
clip line.

  clip_lamp_test.py --host <ostrel-gui-host> --bundle <OSTREL Brisko.vst3> --artifacts <folder>
"""

import argparse
import subprocess
import sys
import time

from webview_test import GuiHost, bundle_folder, check, reported, returning_user_screen, step, wait_for

BLOCK_SAMPLES = 64
GAIN_DB = 6
TONE_DB = -14      # input; output -8 dBFS, the crest-factor threshold at about -1 dBFS input
CLIP_DB = -5       # input of the clip block; output +1 dBFS
CLIPS = 10

# Design pixels (x, y, width, height).
CLIP_LAMP = (926, 259, 20, 20)
CLIP_LAMP_CENTRE = (936, 269)
BUBBLE = (420, 690, 560, 40)    # inside the speech bubble's box, below the mascot's reach
AWAY = (1060, 60)               # where the pointer rests between clicks


def mean_rgb(screen, origin, area, name):
    x, y, w, h = area
    shot = screen.shot(name)
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{origin[0] + x}+{origin[1] + y}", "+repage",
                          "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    n = len(raw) // 3
    return tuple(sum(raw[c::3]) / n for c in range(3))


class Device:
    def __init__(self, host, screen, origin):
        self.host, self.screen, self.origin = host, screen, origin
        self.shots = 0
        self.dark = None

    def _name(self, what):
        self.shots += 1
        return f"{self.shots:03d}-{what}"

    def redness(self, what):
        r, g, b = mean_rgb(self.screen, self.origin, CLIP_LAMP, self._name(what))
        return r - (g + b) / 2

    def lamp_lit(self, what):
        return self.redness(what) > self.dark + 40

    def bubble_shown(self, what):
        return sum(mean_rgb(self.screen, self.origin, BUBBLE, self._name(what))) / 3 > 200

    def click_lamp(self):
        x, y = self.origin
        self.screen.click((x + CLIP_LAMP_CENTRE[0], y + CLIP_LAMP_CENTRE[1]))
        self.screen.move((x + AWAY[0], y + AWAY[1]))

    def clip(self):
        self.host.send(f"audio clip {CLIP_DB}", "audio clip")


def run(args):
    with returning_user_screen(args.artifacts, "ostrel-clip-home-") as (home, screen, env):
        host = GuiHost(args.host, bundle_folder(args.bundle), env, settings=[f"gain_db={GAIN_DB}"])
        try:
            check_clips(host, screen)
            check(host.quit() == 0, "the host did not end cleanly")
        finally:
            if host.process.poll() is None:
                host.quit()


def check_clips(host, screen):
    ready = host.expect("ready", timeout=60)
    x, y, w, h = (int(v) for v in ready.split()[2:6])
    check((w, h) == (1093, 855), f"the editor opens at 1093 x 855, not {w} x {h}")
    device = Device(host, screen, (x, y))

    host.send(f"audio blocks {BLOCK_SAMPLES}", "audio blocks")
    host.send(f"audio level {TONE_DB}", "audio level")
    host.send("transport play", "transport")
    # The curtain opens and the mascot greets the returning user; then the
    # bubble goes and the lamp is dark.
    time.sleep(4.0)
    wait_for("the greeting to end", lambda: not device.bubble_shown("greeting"), timeout=30, interval=0.5)
    device.dark = device.redness("dark")
    check(not device.lamp_lit("before any clip"), "the clip lamp is lit before any clip")
    step(f"dark clip lamp: redness {device.dark:.0f}")

    lit = 0
    bubbles = []
    for n in range(1, CLIPS + 1):
        device.clip()
        time.sleep(0.4)
        if device.lamp_lit(f"clip-{n}"):
            lit += 1
        bubbles.append(device.bubble_shown(f"clip-{n}-bubble"))
        if n == 1 and bubbles[0]:
            # The line stays a few seconds; the lamp is tried again once it has gone.
            wait_for("the clip line to end", lambda: not device.bubble_shown("clip-line"), timeout=30, interval=0.5)
        device.click_lamp()
        time.sleep(0.4)
        check(not device.lamp_lit(f"clip-{n}-put-out"), f"a click did not put the clip lamp out after clip {n}")
    step(f"{lit} of {CLIPS} single-block clips at {BLOCK_SAMPLES}-sample blocks lit the lamp; "
         f"speech bubble after each: {''.join('B' if b else '.' for b in bubbles)}")
    check(lit == CLIPS, f"only {lit} of {CLIPS} single-block clips lit the clip lamp")
    check(bubbles[0], "PIRKET said nothing at the first clip")
    check(not any(bubbles[1:]), "PIRKET spoke again at a later clip of the same playback")

    # The audio stops (the plug-in sees no blocks) and starts again: a new
    # playback, and the line comes again at its first clip.
    host.send("audio off", "audio")
    time.sleep(1.0)
    host.send(f"audio level {TONE_DB}", "audio level")
    time.sleep(1.0)
    device.clip()
    wait_for("the clip line in the next playback", lambda: device.bubble_shown("next-playback"), timeout=3,
             interval=0.2)
    step("the clip line came again in the next playback")
    wait_for("the clip line to end", lambda: not device.bubble_shown("next-playback-end"), timeout=30, interval=0.5)

    # Bypass puts the lamp out.
    device.clip()
    time.sleep(0.4)
    check(device.lamp_lit("before-bypass"), "the clip before bypass did not light the lamp")
    host.send("set bypass 1", "set")
    time.sleep(1.0)
    check(not device.lamp_lit("bypassed"), "bypass left the clip lamp lit")
    step("bypass put the clip lamp out")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    status = reported("clip lamp", lambda: run(args))
    if status == 0:
        print("clip lamp: every single-block clip lit the lamp")
    return status


if __name__ == "__main__":
    sys.exit(main())

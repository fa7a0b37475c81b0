#!/usr/bin/env python3
"""Renders every image and the intro sound into ui/assets/.

SVG comes from art/device.py and art/pirket.py, is rasterised by rsvg-convert,
and the WebP files are encoded by cwebp / img2webp. Usage:
    build.py [--out DIR] [--keep DIR]
--keep leaves the intermediate SVG and PNG frames in DIR for inspection.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "art"))

import device  # noqa: E402
import pirket as P  # noqa: E402
import intro_sound  # noqa: E402
import lamp  # noqa: E402
import raster  # noqa: E402
from svgkit import doc, W, H  # noqa: E402

FRAME = P.BOX
WEBP_Q = "90"


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


class Builder:
    def __init__(self, out, work):
        self.out = Path(out)
        self.work = Path(work)
        self.out.mkdir(parents=True, exist_ok=True)
        self.work.mkdir(parents=True, exist_ok=True)

    def png(self, name, svg):
        """Rasterise an SVG document to work/name.png and return its path."""
        src = self.work / f"{name}.svg"
        dst = self.work / f"{name}.png"
        src.write_text(svg)
        run("rsvg-convert", "-o", str(dst), str(src))
        return dst

    def ship_png(self, asset, svg, then=None):
        """The SVG rasterised; then, when given, a step on its pixels."""
        src = self.png(Path(asset).stem, svg)
        if then is None:
            shutil.copyfile(src, self.out / asset)
        else:
            raster.write_png(self.out / asset, then(raster.read_png(src)))

    def ship_webp(self, asset, svg):
        src = self.png(Path(asset).stem, svg)
        run("cwebp", "-quiet", "-q", WEBP_Q, "-alpha_q", "100", "-m", "6", "-sharp_yuv",
            str(src), "-o", str(self.out / asset))

    def ship_animated_webp(self, asset, frame_svgs, frame_ms):
        frames = [self.png(f"{Path(asset).stem}_{i:02d}", s) for i, s in enumerate(frame_svgs)]
        cmd = ["img2webp", "-loop", "0", "-lossy", "-q", WEBP_Q, "-m", "6"]
        for fr in frames:
            cmd += ["-d", str(frame_ms), str(fr)]
        cmd += ["-o", str(self.out / asset)]
        run(*cmd)


def box(content):
    return doc(content, FRAME, FRAME, P.defs())


def sheet(frames_svg, cols, rows):
    """Frames laid out left to right, top to bottom, 400 px each."""
    body = []
    for i, content in enumerate(frames_svg):
        x, y = (i % cols) * FRAME, (i // cols) * FRAME
        body.append(f'<svg x="{x}" y="{y}" width="{FRAME}" height="{FRAME}" '
                    f'viewBox="0 0 {FRAME} {FRAME}">{content}</svg>')
    return doc("".join(body), cols * FRAME, rows * FRAME, P.defs())


INTRO_SHEETS = [("PIRKET_IntroAnimeCSS_1.webp", 0, 16, 4, 4),
                ("PIRKET_IntroAnimeCSS_2.webp", 16, 16, 4, 4),
                ("PIRKET_IntroAnimeCSS_3.webp", 32, 16, 4, 4),
                ("PIRKET_IntroAnimeCSS_4.webp", 48, 9, 4, 3)]


def jobs(b):
    """Every asset as a zero-argument callable."""
    j = []
    add = j.append
    # device layers
    add(lambda: b.ship_png("OSTREL_Brisko_Body_ver5.png", device.body_svg()))
    add(lambda: b.ship_png("OSTREL_Brisko_Mater_Back4.png", device.meter_face_svg(False)))
    add(lambda: b.ship_png("OSTREL_Brisko_Mater_Back_Ligh2t.png", device.meter_face_svg(True)))
    add(lambda: b.ship_png("OSTREL_Brisko_MaterNeedle2.png", device.needle_svg(), device.bake_needle_shadow))
    add(lambda: b.ship_png("OSTREL_Brisko_UI_Switch.png", device.switch_svg()))
    add(lambda: b.ship_png("OSTRELBrisko_Shadow.png", device.shadow_svg()))
    add(lambda: b.ship_png("OSTREL_Brisko_PowerSwitchBetween.png", device.power_overlay_svg("between")))
    add(lambda: b.ship_png("OSTREL_Brisko_PowerSwitchOff2.png", device.power_overlay_svg("off")))
    add(lambda: b.ship_png("OSTREL_Brisko_PowerSwitchOff.png", device.power_overlay_svg("off")))
    add(lambda: b.ship_png("OSTREL_Brisko_Drug_Handle.png", device.drag_handle_svg()))
    # mascot poses
    add(lambda: b.ship_png("PIRKET.png", box(P.draw(P.MANUAL))))
    add(lambda: b.ship_png("PIRKET_Sleep.png", box(P.draw(P.SLEEP))))
    add(lambda: b.ship_webp("PIRKET_Bypass.webp", box(P.draw(P.BYPASS))))
    auto = P.auto_loop_frames()
    add(lambda: b.ship_webp("AUTO_MODO_Freeze.webp", box(P.draw(auto[0]))))
    add(lambda: b.ship_animated_webp("PIRKET_Remort_Auto.webp", [box(P.draw(p)) for p in auto], 90))
    add(lambda: b.ship_webp("PIRKET_MouthOpen.webp", box(P.draw_mouth_open(P.MANUAL))))
    add(lambda: b.ship_webp("PIRKET_MouthOpen_AUTO.webp", box(P.draw_mouth_open(auto[0]))))
    add(lambda: b.ship_webp("PIRKET_EyeBlink.webp",
                            sheet([P.draw_lids(P.MANUAL, s) for s in P.blink_states()], 4, 1)))
    # transition sheets
    add(lambda: b.ship_webp("Start_Sprite.webp", sheet([P.draw(p) for p in P.start_frames()], 6, 1)))
    add(lambda: b.ship_webp("End_Sprite.webp", sheet([P.draw(p) for p in P.end_frames()], 6, 1)))
    add(lambda: b.ship_webp("Manual_to_Bypass.webp", sheet([P.draw(p) for p in P.to_bypass_frames(False)], 4, 1)))
    add(lambda: b.ship_webp("AUTO_to_Bypass.webp", sheet([P.draw(p) for p in P.to_bypass_frames(True)], 4, 1)))
    add(lambda: b.ship_webp("Bypass_to_Manual.webp", sheet([P.draw(p) for p in P.from_bypass_frames(False)], 4, 1)))
    add(lambda: b.ship_webp("Bypass_to_AUTO.webp", sheet([P.draw(p) for p in P.from_bypass_frames(True)], 4, 1)))
    # the wake-up animation
    intro = P.intro_frames()
    for name, first, count, cols, rows in INTRO_SHEETS:
        add(lambda name=name, first=first, count=count, cols=cols, rows=rows:
            b.ship_webp(name, sheet([P.draw(p) for p in intro[first:first + count]], cols, rows)))
    # the sound
    add(lambda: intro_sound.render(b.out / "se_intro_sequence.wav"))
    return j


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=str(ROOT / "ui" / "assets"))
    ap.add_argument("--keep", default=None)
    args = ap.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="ostrel-art-")
    b = Builder(args.out, work)
    try:
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for fut in [pool.submit(job) for job in jobs(b)]:
                fut.result()
        # the colour lamp's pictures lie over the body just made
        raster.write_png(b.out / "OSTREL_Brisko_Lamp.png", lamp.sheet(b.out / "OSTREL_Brisko_Body_ver5.png"))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

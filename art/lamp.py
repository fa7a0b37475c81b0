"""The colour lamp as pictures: the body around the lens with the lamp's light
on it, at the levels the page crossfades between.

The lamp is a 75 px black lens whose light, for a colour C and glow g of the
page's calibration table (LAMP_CAL), is
  background-image: radial-gradient(circle at 50% 50%, rgba(C, g) 0%, rgba(C, 0.8 g) 40%, rgba(C, 0) 75%)
  box-shadow: inset 0 0 8px rgba(C, 0.6 g), 0 0 15px rgba(C, g), 0 0 30px rgba(C, 0.8 g), 0 0 50px rgba(C, 0.4 g)
  filter: brightness(1.5) saturate(1.2)
screen-blended over the device. Here every such layer is composed pixel by
pixel as the web view draws it (the shadows blurred as it blurs them, see
raster.gaussian_blur; alphas as a style holds them), and the light is
screen-blended over the body's pixels: an opaque picture of the 187 px square
about the lens's centre, beyond which the light stays below half a level.

While the level moves, the page shows a level between two pictures by laying
the upper one over the lower at an opacity, which mixes their pixels
linearly. The light does not change linearly along the table (alphas
multiply, the filter clamps where a channel saturates), so the pictures stand
at the table's key points and as many points between them as keep that mix
within MIX_TOLERANCE of the light itself at every level; at rest the page
paints the light exactly.
"""

import math
import re
from pathlib import Path

import numpy as np

import raster

ROOT = Path(__file__).resolve().parents[1]

BOX = 187                       # the picture: a square about the lens's centre
ORIGIN = (764, 463)             # its top left on the 1093 x 855 device
CENTRE = 93                     # the pixel whose centre is the lens's centre
LENS_RADIUS = 37.4              # the disc the web view draws for a 75 px circle
GRADIENT_RAY = 37.5 * math.sqrt(2)
SHADOWS = [(8, 0.6), (15, 1.0), (30, 0.8), (50, 0.4)]   # inset first: blur px, alpha per glow
REACH = 110                     # the widest shadow's blur ends before
SATURATE = 1.2

MIX_TOLERANCE = 10.0            # levels in 255, largest channel difference anywhere, before the pictures' rounding


PAGE = ROOT / "ui" / "index.html"


def calibration(page=PAGE):
    """LAMP_CAL as the page defines it: rows of [dBFS, R, G, B, glow]."""
    text = Path(page).read_text(encoding="utf-8")
    block = re.search(r"const LAMP_CAL = \[(.*?)\n\];", text, re.S)
    if not block:
        raise SystemExit(f"{page}: no LAMP_CAL table")
    rows = [[float(v) for v in row.split(",")] for row in re.findall(r"\[([-\d.,\s]+)\]", block.group(1))]
    if len(rows) < 2 or any(len(r) != 5 for r in rows):
        raise SystemExit(f"{page}: LAMP_CAL rows are not [dBFS, R, G, B, glow]")
    return rows


def picture_parts(page=PAGE):
    """LAMP_PICTURE_PARTS as the page defines it: pictures per segment of LAMP_CAL."""
    text = Path(page).read_text(encoding="utf-8")
    found = re.search(r"const LAMP_PICTURE_PARTS = \[([\d,\s]*)\];", text)
    if not found:
        raise SystemExit(f"{page}: no LAMP_PICTURE_PARTS list")
    return [int(v) for v in found.group(1).split(",")]


def colour_at(cal, db, rounded=True):
    """The page's lampColorAt: (r, g, b) rounded halves up (unless not
    rounded), glow unrounded."""
    if not db > cal[0][0]:
        row = cal[0]
    elif db >= cal[-1][0]:
        row = cal[-1]
    else:
        for a, b in zip(cal, cal[1:]):
            if a[0] <= db <= b[0]:
                t = (db - a[0]) / (b[0] - a[0])
                mix = [a[k] + (b[k] - a[k]) * t for k in range(1, 5)]
                return tuple(math.floor(v + 0.5) if rounded else v for v in mix[:3]), mix[3]
    return tuple(int(v) for v in row[1:4]), row[4]


def style_alpha(v, rounded=True):
    """An alpha as a style holds it: three decimals, clamped, in 8 bits
    (unless not rounded)."""
    v = min(1.0, max(0.0, v))
    return round(round(v, 3) * 255) / 255 if rounded else v


class Lens:
    """What does not depend on the colour: the lens's coverage of every
    pixel, the blurred discs of the shadows and the gradient's ray."""

    def __init__(self):
        n = 2 * REACH + 1
        d = np.arange(n) - REACH
        dx, dy = np.meshgrid(d, d)
        disc = (np.hypot(dx, dy) <= LENS_RADIUS - 0.75).astype(np.float64)
        edge = np.abs(np.hypot(dx, dy) - LENS_RADIUS) < 0.75
        sub = (np.arange(8) + 0.5) / 8 - 0.5
        for y, x in zip(*np.nonzero(edge)):
            px = dx[y, x] + sub[:, None]
            py = dy[y, x] + sub[None, :]
            disc[y, x] = np.count_nonzero(px * px + py * py <= LENS_RADIUS ** 2) / 64
        crop = slice(REACH - CENTRE, REACH - CENTRE + BOX)
        self.cover = disc[crop, crop]
        self.blurred = [raster.gaussian_blur(disc, blur / 2)[crop, crop] for blur, _ in SHADOWS]
        self.ray = np.hypot(dx, dy)[crop, crop] / GRADIENT_RAY

    def light(self, rgb, glow, rounded=True):
        """The light, premultiplied, 0..1: an (h, w, 3) colour and (h, w) alpha."""
        c = np.array(rgb, dtype=np.float64) / 255
        alphas = [style_alpha(glow * k, rounded) for _, k in SHADOWS]
        cover = self.cover
        p = np.zeros(cover.shape + (3,))
        a = np.zeros(cover.shape)
        for i in range(len(SHADOWS) - 1, 0, -1):         # the outer shadows, the widest below
            al = alphas[i] * self.blurred[i]
            p = c * al[..., None] + p * (1 - al[..., None])
            a = al + a * (1 - al)
        p *= (1 - cover)[..., None]                       # cut out of the lens
        a *= 1 - cover
        # the lens: black, the gradient, the inset shadow
        p *= (1 - cover)[..., None]
        a = cover + a * (1 - cover)
        a0, a40 = style_alpha(glow, rounded), style_alpha(glow * 0.8, rounded)
        t = self.ray
        ag = np.where(t <= 0.4, a0 + (a40 - a0) * t / 0.4, np.where(t < 0.75, a40 * (1 - (t - 0.4) / 0.35), 0.0)) * cover
        p = c * ag[..., None] + p * (1 - ag[..., None])
        a = ag + a * (1 - ag)
        ai = alphas[0] * (1 - self.blurred[0]) * cover
        p = c * ai[..., None] + p * (1 - ai[..., None])
        a = ai + a * (1 - ai)
        # brightness(1.5) then saturate(1.2), each clamped, on the straight colour
        lit = a > 0
        straight = np.zeros_like(p)
        straight[lit] = p[lit] / a[lit, None]
        s = np.clip(1.5 * straight, 0, 1)
        m = SATURATE
        sat = np.array([[0.213 + 0.787 * m, 0.715 - 0.715 * m, 0.072 - 0.072 * m],
                        [0.213 - 0.213 * m, 0.715 + 0.285 * m, 0.072 - 0.072 * m],
                        [0.213 - 0.213 * m, 0.715 - 0.715 * m, 0.072 + 0.928 * m]])
        f = np.clip(s @ sat.T, 0, 1)
        return f * a[..., None], a


def body_square(body_png):
    """The body's opaque pixels under the picture, 0..1 RGB."""
    body = raster.read_png(body_png)[ORIGIN[1]:ORIGIN[1] + BOX, ORIGIN[0]:ORIGIN[0] + BOX]
    alpha = body[..., 3:4] / 255
    return body[..., :3] / 255 * alpha


class Pictures:
    """Pictures of the lamp over the body at any level, unrounded (0..255)."""

    def __init__(self, body_png, page=PAGE):
        self.cal = calibration(page)
        self.body = body_square(body_png)
        self.lens = Lens()

    def at(self, db):
        """The picture at a level, its colour and alphas not rounded (a style
        rounds them to within half a level of these; between key points the
        pictures are mixed anyway)."""
        rgb, glow = colour_at(self.cal, db, rounded=False)
        light, _ = self.lens.light(rgb, glow, rounded=False)
        return (self.body + light * (1 - self.body)) * 255

    def levels(self, parts_per_segment=None):
        """The levels to draw: every key point, and between two of them as
        many evenly spaced as keep the mix of neighbours within
        MIX_TOLERANCE of the light at every tenth of a dB (the telemetry's
        resolution). With parts_per_segment given, those counts are checked
        instead of found; a count too small stops the build."""
        keys = [row[0] for row in self.cal]
        levels = [keys[0]]
        for n, (lo, hi) in enumerate(zip(keys, keys[1:])):
            steps = max(1, int(round((hi - lo) / 0.1)))
            grid = [lo + (hi - lo) * k / steps for k in range(steps + 1)]
            exact = [self.at(db).astype(np.float32) for db in grid]

            def worst(parts):
                edges = [lo + (hi - lo) * k / parts for k in range(parts + 1)]
                pics = [self.at(db).astype(np.float32) for db in edges]
                err = 0.0
                for db, want in zip(grid, exact):
                    i = min(int((db - lo) / (hi - lo) * parts), parts - 1)
                    t = (db - edges[i]) / (edges[i + 1] - edges[i])
                    err = max(err, float(np.abs(pics[i] + (pics[i + 1] - pics[i]) * t - want).max()))
                return err

            if parts_per_segment is None:
                hi_parts = 1
                while worst(hi_parts) > MIX_TOLERANCE:
                    hi_parts *= 2
                    if hi_parts > 256:
                        raise SystemExit(f"lamp: no count of pictures from {lo} to {hi} dBFS mixes within the tolerance")
                lo_parts = hi_parts // 2         # too few, or none
                while hi_parts - lo_parts > 1:
                    mid = (lo_parts + hi_parts) // 2
                    if worst(mid) > MIX_TOLERANCE:
                        lo_parts = mid
                    else:
                        hi_parts = mid
                parts = hi_parts
                print(f"lamp: {parts} from {lo} to {hi} dBFS", flush=True)
            else:
                parts = parts_per_segment[n]
                err = worst(parts)
                if err > MIX_TOLERANCE:
                    raise SystemExit(f"lamp: {parts} pictures from {lo} to {hi} dBFS mix up to {err:.2f} levels "
                                     f"from the light, more than {MIX_TOLERANCE}")
            levels += [round(lo + (hi - lo) * k / parts, 4) for k in range(1, parts + 1)]
        return levels


def sheet(body_png, page=PAGE):
    """The pictures at the page's levels (its LAMP_PICTURE_PARTS, checked),
    one below the other, as an opaque RGBA image."""
    p = Pictures(body_png, page)
    levels = p.levels(picture_parts(page))
    rows = [np.clip(np.rint(p.at(db)), 0, 255).astype(np.uint8) for db in levels]
    rgb = np.concatenate(rows, axis=0)
    return np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 255, np.uint8)], axis=2)


if __name__ == "__main__":
    # The fewest pictures per segment of the table that keep the mix within
    # the tolerance, for LAMP_PICTURE_PARTS.
    import sys
    found = Pictures(sys.argv[1] if len(sys.argv) > 1 else ROOT / "ui" / "assets" / "OSTREL_Brisko_Body_ver5.png")
    levels = found.levels()
    keys = [row[0] for row in found.cal]
    print([sum(1 for db in levels if lo < db <= hi) for lo, hi in zip(keys, keys[1:])])

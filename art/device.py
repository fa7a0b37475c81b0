"""The device: every full-size layer of the 1093 x 855 canvas, as SVG.

Light comes from the upper left (a warm desk lamp); shadows fall to the
lower right. All geometry is in design pixels.
"""

import math

from svgkit import W, H, doc, f, polar, arc_path, band_path, lin, rad, text, mix

# ---- geometry the page relies on -------------------------------------------
METER_HOLE = (380, 212, 1000, 412)          # x0, y0, x1, y1: window in the body
NEEDLE_PIVOT = (684, 602)
NEEDLE_REST_DEG, NEEDLE_MAX_DEG = -37.0, 35.5
VU_CAL = [(-20, -37), (-10, -29.5), (-7, -22.5), (-6, -19), (-5, -15), (-4, -11),
          (-3, -7), (-2, -3), (-1, 1), (-0.5, 4.5), (0, 8.5), (1, 18), (2, 27), (3, 35.5)]
NEEDLE_SHADOW = (7, 7, 5.0, 0.35)          # dx, dy, blur (standard deviation), opacity of its drop shadow
PEAK_LAMP = (936, 269)
COLOUR_LAMP = (857.5, 556.5, 37.5)           # centre and radius of the lens
KNOB = (561, 569)
KNOB_DOT_RADIUS = 83                         # the page's red dot runs on this circle
SWITCH_SLOT = (315, 294, 343, 366)           # AUTO switch slot (hole in the body)
SWITCH_CAP_MANUAL_Y = 320                    # cap top in MANUAL; AUTO lifts it 18 px
SWITCH_CAP = (317, 41)                       # cap x, height (width 24)
POWER_PLATE = (1029, 238, 1075, 398)
POWER_PIVOT = (1052, 320)
PILOT = (1052, 421)

CABINET = (244, 96, 1091, 714)
PANEL = (260, 112, 1080, 698)
DESK_Y = 652

# ---- palette -----------------------------------------------------------------
INK = "#231d18"          # engraving ink
INK_SOFT = "#4a3f35"
RED = "#b3262b"
PANEL_HI, PANEL_MID, PANEL_LO = "#efe4cc", "#d6c6a3", "#b9a57f"   # champagne aluminium
WALNUT_HI, WALNUT, WALNUT_LO = "#8a5634", "#6b3f24", "#40230f"

SANS_N = "Nimbus Sans Narrow"
SANS = "Nimbus Sans"
DISPLAY = "Bebas Neue"
SCRIPT = "Z003"
SERIF = "C059"


def vu_angle(vu):
    if vu <= VU_CAL[0][0]:
        return VU_CAL[0][1]
    for (v0, a0), (v1, a1) in zip(VU_CAL, VU_CAL[1:]):
        if v0 <= vu <= v1:
            return a0 + (a1 - a0) * (vu - v0) / (v1 - v0)
    return VU_CAL[-1][1]


# ---- shared filters ------------------------------------------------------------
def common_defs():
    return "".join([
        # horizontal brushing streaks, as alpha noise
        '<filter id="brush" x="0" y="0" width="1" height="1" color-interpolation-filters="sRGB">'
        '<feTurbulence type="fractalNoise" baseFrequency="0.002 1.3" numOctaves="2" seed="11"/>'
        '<feColorMatrix type="matrix" values="0 0 0 0 1  0 0 0 0 1  0 0 0 0 1  0 0 1.6 0 -0.62"/>'
        '<feComposite in2="SourceGraphic" operator="in"/></filter>',
        '<filter id="brushdark" x="0" y="0" width="1" height="1" color-interpolation-filters="sRGB">'
        '<feTurbulence type="fractalNoise" baseFrequency="0.0018 1.1" numOctaves="2" seed="23"/>'
        '<feColorMatrix type="matrix" values="0 0 0 0 0.2  0 0 0 0 0.15  0 0 0 0 0.08  0 1.8 0 0 -0.78"/>'
        '<feComposite in2="SourceGraphic" operator="in"/></filter>',
        # walnut grain (horizontal), coloured streaks as alpha
        '<filter id="grainH" x="0" y="0" width="1" height="1" color-interpolation-filters="sRGB">'
        '<feTurbulence type="fractalNoise" baseFrequency="0.004 0.09" numOctaves="4" seed="5"/>'
        '<feColorMatrix type="matrix" values="0 0 0 0 0.13  0 0 0 0 0.06  0 0 0 0 0.02  2.4 0 0 0 -0.95"/>'
        '<feComposite in2="SourceGraphic" operator="in"/></filter>',
        '<filter id="grainV" x="0" y="0" width="1" height="1" color-interpolation-filters="sRGB">'
        '<feTurbulence type="fractalNoise" baseFrequency="0.09 0.004" numOctaves="4" seed="9"/>'
        '<feColorMatrix type="matrix" values="0 0 0 0 0.13  0 0 0 0 0.06  0 0 0 0 0.02  2.4 0 0 0 -0.95"/>'
        '<feComposite in2="SourceGraphic" operator="in"/></filter>',
        # fine paper grain for the meter face
        '<filter id="paper" x="0" y="0" width="1" height="1" color-interpolation-filters="sRGB">'
        '<feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="2" seed="3"/>'
        '<feColorMatrix type="matrix" values="0 0 0 0 0.35  0 0 0 0 0.28  0 0 0 0 0.18  0 0 0 0.9 -0.38"/>'
        '<feComposite in2="SourceGraphic" operator="in"/></filter>',
        '<filter id="blur2" x="-20%" y="-20%" width="140%" height="140%"><feGaussianBlur stdDeviation="2"/></filter>',
        '<filter id="blur4" x="-30%" y="-30%" width="160%" height="160%"><feGaussianBlur stdDeviation="4"/></filter>',
        '<filter id="blur8" x="-40%" y="-40%" width="180%" height="180%"><feGaussianBlur stdDeviation="8"/></filter>',
        '<filter id="blur16" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="16"/></filter>',
        '<filter id="blur30" x="-60%" y="-60%" width="220%" height="220%"><feGaussianBlur stdDeviation="30"/></filter>',
        # engraved text: a light lower-right edge under dark ink
        '<filter id="engrave" x="-5%" y="-20%" width="110%" height="140%">'
        '<feOffset in="SourceAlpha" dx="0.8" dy="0.9" result="o"/>'
        '<feFlood flood-color="#fff8e6" flood-opacity="0.55"/><feComposite in2="o" operator="in" result="hi"/>'
        '<feMerge><feMergeNode in="hi"/><feMergeNode in="SourceGraphic"/></feMerge></filter>',
        lin("chromeV", [(0, "#fbfbf7"), (0.35, "#c9c6bd"), (0.5, "#8d8a82"), (0.62, "#d8d5cc"), (1, "#6e6a62")]),
        lin("chromeH", [(0, "#f4f2ea"), (0.4, "#b9b5aa"), (0.55, "#7c786f"), (0.7, "#cfcbc0"), (1, "#5f5b53")],
            x2=1, y2=0),
        rad("chromeR", [(0, "#ffffff"), (0.45, "#d3cfc4"), (0.8, "#8a867c"), (1, "#4f4b44")],
            cx=0.38, cy=0.32, r=0.75),
    ])


# ---- scenery -------------------------------------------------------------------
def scenery():
    defs = "".join([
        lin("wall", [(0, "#1b1411"), (0.55, "#2d211a"), (1, "#3a2a1f")]),
        rad("lamppool", [(0, "#ffcf8a", 0.42), (0.45, "#e79a4c", 0.16), (1, "#e79a4c", 0)],
            cx=360, cy=60, r=760, units="userSpaceOnUse"),
        lin("desk", [(0, "#5a3a22"), (0.12, "#7a5033"), (0.6, "#6a4329"), (1, "#3c2414")]),
        rad("desklight", [(0, "#ffd9a0", 0.35), (1, "#ffd9a0", 0)], cx=420, cy=700, r=520,
            units="userSpaceOnUse"),
        lin("deskedge", [(0, "#000000", 0.55), (1, "#000000", 0)]),
    ])
    body = [
        f'<rect x="0" y="0" width="{W}" height="{DESK_Y}" fill="url(#wall)"/>',
        # wall panelling: faint vertical boards
        "".join(f'<rect x="{x}" y="0" width="2" height="{DESK_Y}" fill="#000" opacity="0.18"/>'
                f'<rect x="{x + 2}" y="0" width="1" height="{DESK_Y}" fill="#fff" opacity="0.04"/>'
                for x in range(40, W, 112)),
        f'<rect x="0" y="0" width="{W}" height="{DESK_Y}" fill="url(#lamppool)"/>',
        # desk top
        f'<rect x="0" y="{DESK_Y}" width="{W}" height="{H - DESK_Y}" fill="url(#desk)"/>',
        f'<rect x="0" y="{DESK_Y}" width="{W}" height="{H - DESK_Y}" fill="#000" filter="url(#grainH)" opacity="0.8"/>',
        f'<rect x="0" y="{DESK_Y}" width="{W}" height="{H - DESK_Y}" fill="url(#desklight)"/>',
        f'<rect x="0" y="{DESK_Y}" width="{W}" height="3" fill="#ffe2b0" opacity="0.25"/>',
        f'<rect x="0" y="{DESK_Y - 10}" width="{W}" height="10" fill="url(#deskedge)" transform="rotate(180 546 {DESK_Y - 5})" opacity="0.6"/>',
    ]
    return defs, "".join(body)


# ---- cabinet and panel ---------------------------------------------------------
def cabinet():
    x0, y0, x1, y1 = CABINET
    px0, py0, px1, py1 = PANEL
    defs = "".join([
        lin("walnutV", [(0, WALNUT_HI), (0.5, WALNUT), (1, WALNUT_LO)]),
        lin("walnutH", [(0, WALNUT_LO), (0.08, WALNUT_HI), (0.5, WALNUT), (0.92, WALNUT), (1, WALNUT_LO)],
            x2=1, y2=0),
        lin("panelG", [(0, PANEL_HI), (0.45, PANEL_MID), (1, PANEL_LO)], x1=0, y1=0, x2=0.35, y2=1),
        rad("panelLight", [(0, "#fff6df", 0.55), (0.6, "#fff6df", 0.08), (1, "#fff6df", 0)],
            cx=420, cy=150, r=700, units="userSpaceOnUse"),
        lin("panelShade", [(0, "#000", 0), (0.7, "#000", 0), (1, "#000", 0.22)], x1=0, y1=0, x2=1, y2=1),
    ])
    s = []
    # contact shadow on the desk and rubber feet
    s.append(f'<ellipse cx="{(x0 + x1) / 2}" cy="{y1 + 6}" rx="{(x1 - x0) / 2 + 10}" ry="16" fill="#000" opacity="0.6" filter="url(#blur8)"/>')
    for fx in (x0 + 50, x1 - 60):
        s.append(f'<rect x="{fx}" y="{y1 - 6}" width="34" height="16" rx="5" fill="#1c1612"/>')
        s.append(f'<rect x="{fx + 3}" y="{y1 - 4}" width="28" height="3" rx="1.5" fill="#5a4c40" opacity="0.6"/>')
    # walnut shell: top and bottom rails with horizontal grain, cheeks with vertical grain
    s.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="26" fill="url(#walnutV)"/>')
    s.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="26" fill="#000" filter="url(#grainH)"/>')
    s.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="26" fill="url(#walnutH)" opacity="0.55"/>')
    # wood edge highlight (lamp from the upper left) and lower shade
    s.append(f'<rect x="{x0 + 1.5}" y="{y0 + 1.5}" width="{x1 - x0 - 3}" height="{y1 - y0 - 3}" rx="25" fill="none" stroke="#ffcf9a" stroke-opacity="0.35" stroke-width="2"/>')
    s.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="26" fill="url(#panelShade)"/>')
    # recess around the panel
    s.append(f'<rect x="{px0 - 4}" y="{py0 - 4}" width="{px1 - px0 + 8}" height="{py1 - py0 + 8}" rx="15" fill="#1a0f08" opacity="0.85"/>')
    # brushed champagne panel
    s.append(f'<rect x="{px0}" y="{py0}" width="{px1 - px0}" height="{py1 - py0}" rx="12" fill="url(#panelG)"/>')
    s.append(f'<rect x="{px0}" y="{py0}" width="{px1 - px0}" height="{py1 - py0}" rx="12" fill="#fff" filter="url(#brush)" opacity="0.32"/>')
    s.append(f'<rect x="{px0}" y="{py0}" width="{px1 - px0}" height="{py1 - py0}" rx="12" fill="#000" filter="url(#brushdark)" opacity="0.3"/>')
    s.append(f'<rect x="{px0}" y="{py0}" width="{px1 - px0}" height="{py1 - py0}" rx="12" fill="url(#panelLight)"/>')
    # panel bevel: bright top/left edge, dark bottom/right edge
    s.append(f'<rect x="{px0 + 1}" y="{py0 + 1}" width="{px1 - px0 - 2}" height="{py1 - py0 - 2}" rx="11" fill="none" stroke="url(#bevel)" stroke-width="2"/>')
    defs += lin("bevel", [(0, "#fffaf0", 0.95), (0.5, "#fffaf0", 0.2), (0.5, "#3a2c1e", 0.25), (1, "#3a2c1e", 0.7)],
                x1=0, y1=0, x2=0.25, y2=1)
    # corner screws
    for sx, sy in ((px0 + 18, py0 + 18), (px1 - 18, py0 + 18), (px0 + 18, py1 - 18), (px1 - 18, py1 - 18)):
        s.append(screw(sx, sy, 7, 30 + sx % 50))
    return defs, "".join(s)


def screw(cx, cy, r, rot):
    return (
        f'<g><circle cx="{cx + 1}" cy="{cy + 1.5}" r="{r + 1}" fill="#000" opacity="0.35" filter="url(#blur2)"/>'
        f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="url(#chromeR)" stroke="#4b4339" stroke-width="0.8"/>'
        f'<g transform="rotate({rot} {cx} {cy})">'
        f'<rect x="{cx - r * 0.8}" y="{cy - 1.1}" width="{r * 1.6}" height="2.2" fill="#3b342c"/>'
        f'<rect x="{cx - 1.1}" y="{cy - r * 0.8}" width="2.2" height="{r * 1.6}" fill="#3b342c"/></g></g>'
    )


def header():
    px0, py0, px1, _ = PANEL
    s = []
    # nameplate line
    s.append(text(388, 180, "OSTREL", 50, DISPLAY, INK, anchor="start", spacing=7, weight="bold", extra='filter="url(#engrave)"'))
    s.append(text(575, 181, "Brisko", 50, SCRIPT, RED, anchor="start", extra='filter="url(#engrave)"'))
    s.append(text(1000, 158, "AUTOMATIC  GAIN  STAGE", 15, SANS_N, INK_SOFT, anchor="end", weight="bold",
                  spacing=2.5, extra='filter="url(#engrave)"'))
    s.append(f'<rect x="760" y="166" width="240" height="1.4" fill="{INK_SOFT}" opacity="0.8"/>')
    s.append(text(1000, 184, "MODEL B-18  ·  STEREO", 12, SANS_N, INK_SOFT, anchor="end", spacing=2,
                  extra='filter="url(#engrave)"'))
    return "".join(s)


# ---- meter bezel, glass, needle shroud (in front of the face) -------------------
def meter_bezel():
    x0, y0, x1, y1 = METER_HOLE
    defs = "".join([
        lin("bakelite", [(0, "#4a3a2e"), (0.18, "#2a211b"), (1, "#120d0a")]),
        lin("glassSheen", [(0, "#ffffff", 0), (0.38, "#ffffff", 0), (0.47, "#fff8ea", 0.16),
                           (0.55, "#ffffff", 0.04), (0.62, "#fff8ea", 0.10), (0.7, "#ffffff", 0), (1, "#ffffff", 0)],
            x1=0, y1=0, x2=1, y2=0.6),
        lin("topShade", [(0, "#000", 0.55), (0.14, "#000", 0.18), (0.3, "#000", 0)]),
        lin("leftShade", [(0, "#000", 0.35), (0.05, "#000", 0)], x2=1, y2=0),
        lin("shroud", [(0, "#3b3029"), (0.5, "#1f1813"), (1, "#0e0a08")]),
    ])
    s = []
    # soft shadow of the bezel on the panel
    s.append(f'<rect x="{x0 - 12}" y="{y0 - 8}" width="{x1 - x0 + 30}" height="{y1 - y0 + 30}" rx="22" fill="#000" opacity="0.45" filter="url(#blur8)"/>')
    # bakelite bezel ring, drawn as an even-odd frame around the window
    s.append(
        f'<path fill-rule="evenodd" fill="url(#bakelite)" d="'
        f'M{x0 - 14},{y0 - 12 + 18} a18,18 0 0 1 18,-18 h{x1 - x0 + 28 - 36} a18,18 0 0 1 18,18 '
        f'v{y1 - y0 + 24 - 36} a18,18 0 0 1 -18,18 h-{x1 - x0 + 28 - 36} a18,18 0 0 1 -18,-18 Z '
        f'M{x0},{y0 + 8} a8,8 0 0 1 8,-8 h{x1 - x0 - 16} a8,8 0 0 1 8,8 v{y1 - y0 - 16} '
        f'a8,8 0 0 1 -8,8 h-{x1 - x0 - 16} a8,8 0 0 1 -8,-8 Z"/>'
    )
    # bezel highlights
    s.append(f'<rect x="{x0 - 13}" y="{y0 - 11}" width="{x1 - x0 + 26}" height="{y1 - y0 + 22}" rx="17" fill="none" stroke="#c9a77f" stroke-opacity="0.45" stroke-width="1.5"/>')
    s.append(f'<rect x="{x0 - 2}" y="{y0 - 2}" width="{x1 - x0 + 4}" height="{y1 - y0 + 4}" rx="10" fill="none" stroke="url(#chromeV)" stroke-width="3"/>')
    s.append("<!--glass-->")
    # needle shroud: a dark half-drum at the bottom centre from which the needle rises
    cx = NEEDLE_PIVOT[0]
    s.append(f'<path d="M{cx - 92},{y1 + 1} C{cx - 80},{y1 - 34} {cx + 80},{y1 - 34} {cx + 92},{y1 + 1} Z" fill="url(#shroud)"/>')
    s.append(f'<path d="M{cx - 88},{y1 - 1} C{cx - 76},{y1 - 31} {cx + 76},{y1 - 31} {cx + 88},{y1 - 1}" fill="none" stroke="#a88a6a" stroke-opacity="0.5" stroke-width="1.2"/>')
    s.append(text(cx, y1 - 7, "OSTREL", 10, SANS_N, "#b8a58a", spacing=3, weight="bold"))
    # glass: inner shadow of the bezel plus a broad reflection
    s.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="8" fill="url(#topShade)"/>')
    s.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="8" fill="url(#leftShade)"/>')
    s.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="8" fill="url(#glassSheen)"/>')
    s.append(f'<path d="M{x0 + 14},{y0 + 6} h{x1 - x0 - 28}" stroke="#ffffff" stroke-opacity="0.22" stroke-width="1.5" stroke-linecap="round"/>')
    return defs, "".join(s)


def meter_hole_mask():
    x0, y0, x1, y1 = METER_HOLE
    sx0, sy0, sx1, sy1 = SWITCH_SLOT
    return (
        f'<mask id="holes" maskUnits="userSpaceOnUse" x="0" y="0" width="{W}" height="{H}">'
        f'<rect width="{W}" height="{H}" fill="#fff"/>'
        f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="8" fill="#000"/>'
        f'<rect x="{sx0}" y="{sy0}" width="{sx1 - sx0}" height="{sy1 - sy0}" rx="5" fill="#000"/>'
        f'</mask>'
    )


# ---- AUTO switch ------------------------------------------------------------------
def auto_switch_surround():
    sx0, sy0, sx1, sy1 = SWITCH_SLOT
    cx = (sx0 + sx1) / 2
    s = []
    s.append(f'<rect x="{sx0 - 14}" y="{sy0 - 14}" width="{sx1 - sx0 + 28}" height="{sy1 - sy0 + 28}" rx="10" fill="#000" opacity="0.4" filter="url(#blur4)" transform="translate(3 4)"/>')
    s.append(f'<rect x="{sx0 - 14}" y="{sy0 - 14}" width="{sx1 - sx0 + 28}" height="{sy1 - sy0 + 28}" rx="10" fill="url(#chromeH)" stroke="#5c544a" stroke-width="0.8"/>')
    s.append(f'<rect x="{sx0 - 3}" y="{sy0 - 3}" width="{sx1 - sx0 + 6}" height="{sy1 - sy0 + 6}" rx="7" fill="#2b241e"/>')
    for yy in (sy0 - 8, sy1 + 8):
        s.append(screw(cx, yy, 3.4, 45))
    s.append(text(cx, 272, "AUTO", 16, SANS_N, INK, weight="bold", spacing=1.5, extra='filter="url(#engrave)"'))
    s.append(text(cx, 398, "MANUAL", 14, SANS_N, INK, weight="bold", spacing=1, extra='filter="url(#engrave)"'))
    # small arrow marks at the two positions
    for yy, label in ((sy0 + 13, "up"), (sy1 - 13, "down")):
        s.append(f'<path d="M{sx0 - 22},{yy - 4} l6,4 l-6,4 z" fill="{INK_SOFT}"/>')
    return "".join(s)


def switch_cap_svg(dy=0):
    """The slide cap and the dark cavity behind the slot (z below the body)."""
    sx0, sy0, sx1, sy1 = SWITCH_SLOT
    cap_x, cap_h = SWITCH_CAP
    y = SWITCH_CAP_MANUAL_Y + dy
    defs = "".join([
        lin("cavity", [(0, "#050403"), (0.5, "#1b1510"), (1, "#050403")], x2=1, y2=0),
        lin("capG", [(0, "#f5efe2"), (0.3, "#e6dcc8"), (0.75, "#b7a98f"), (1, "#7d705c")], x2=1, y2=0),
        lin("capTop", [(0, "#ffffff", 0.75), (1, "#ffffff", 0)]),
    ])
    s = [f'<rect x="{sx0 - 8}" y="{sy0 - 30}" width="{sx1 - sx0 + 16}" height="{sy1 - sy0 + 60}" fill="url(#cavity)"/>']
    # slot rails
    s.append(f'<rect x="{sx0 + 2}" y="{sy0 - 30}" width="2" height="{sy1 - sy0 + 60}" fill="#3a2f26"/>')
    s.append(f'<rect x="{sx1 - 4}" y="{sy0 - 30}" width="2" height="{sy1 - sy0 + 60}" fill="#3a2f26"/>')
    # the ivory cap with grip ridges and an amber index stripe
    s.append(f'<rect x="{cap_x}" y="{y}" width="24" height="{cap_h}" rx="4" fill="url(#capG)"/>')
    s.append(f'<rect x="{cap_x}" y="{y}" width="24" height="10" rx="4" fill="url(#capTop)"/>')
    for i in range(6):
        yy = y + 12 + i * 4.4
        s.append(f'<rect x="{cap_x + 3}" y="{yy}" width="18" height="1.3" fill="#6d604e" opacity="0.75"/>')
        s.append(f'<rect x="{cap_x + 3}" y="{yy + 1.3}" width="18" height="1" fill="#fffaf0" opacity="0.7"/>')
    s.append(f'<rect x="{cap_x + 3}" y="{y + 4}" width="18" height="3" rx="1.5" fill="#d7832b"/>')
    s.append(f'<rect x="{cap_x}" y="{y}" width="24" height="{cap_h}" rx="4" fill="none" stroke="#4d4234" stroke-width="1"/>')
    return defs, "".join(s)


def switch_shadow_svg():
    """Shadow of the cap on the escutcheon, outside the cap itself."""
    cap_x, cap_h = SWITCH_CAP
    y = SWITCH_CAP_MANUAL_Y
    defs = (
        f'<mask id="notcap" maskUnits="userSpaceOnUse" x="0" y="0" width="{W}" height="{H}">'
        f'<rect width="{W}" height="{H}" fill="#fff"/>'
        f'<rect x="{cap_x - 0.5}" y="{y - 0.5}" width="25" height="{cap_h + 1}" rx="4" fill="#000"/></mask>'
    )
    s = (f'<g mask="url(#notcap)"><rect x="{cap_x + 5}" y="{y + 7}" width="24" height="{cap_h}" rx="5" '
         f'fill="#1a120b" opacity="0.7" filter="url(#blur4)"/></g>')
    return defs, s


# ---- power switch -----------------------------------------------------------------
def power_plate(state):
    """The toggle plate with its lever; state is 'on', 'between' or 'off'."""
    x0, y0, x1, y1 = POWER_PLATE
    px, py = POWER_PIVOT
    cx = (x0 + x1) / 2
    s = []
    s.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="10" fill="url(#chromeH)" stroke="#5c544a" stroke-width="0.8"/>')
    s.append(f'<rect x="{x0 + 3}" y="{y0 + 3}" width="{x1 - x0 - 6}" height="{y1 - y0 - 6}" rx="8" fill="none" stroke="#fff" stroke-opacity="0.35"/>')
    s.append(text(cx, y0 + 16, "ON", 12, SANS_N, INK, weight="bold", spacing=1))
    s.append(text(cx, y1 - 6, "OFF", 12, SANS_N, INK, weight="bold", spacing=1))
    # bushing and nut
    s.append(f'<circle cx="{px}" cy="{py}" r="14" fill="url(#chromeR)" stroke="#3f392f" stroke-width="1"/>')
    hexa = " ".join(f"{f(px + 11 * math.cos(math.radians(a)))},{f(py + 11 * math.sin(math.radians(a)))}" for a in range(0, 360, 60))
    s.append(f'<polygon points="{hexa}" fill="url(#chromeV)" stroke="#3f392f" stroke-width="0.8"/>')
    s.append(f'<circle cx="{px}" cy="{py}" r="6" fill="#1d1915"/>')
    # lever (bat handle)
    if state == "on":
        tip, rt, w = (px, py - 40), 7.5, 7
    elif state == "between":
        tip, rt, w = (px + 1, py - 4), 9.5, 9
    else:
        tip, rt, w = (px, py + 40), 7.5, 7
    tx, ty = tip
    # shadow of the lever
    s.append(f'<line x1="{px + 4}" y1="{py + 5}" x2="{tx + 7}" y2="{ty + 8}" stroke="#000" stroke-opacity="0.4" stroke-width="{w}" stroke-linecap="round" filter="url(#blur2)"/>')
    if state != "between":
        s.append(f'<line x1="{px}" y1="{py}" x2="{tx}" y2="{ty}" stroke="#8e897e" stroke-width="{w}" stroke-linecap="round"/>')
        s.append(f'<line x1="{px - 1}" y1="{py}" x2="{tx - 1}" y2="{ty}" stroke="#d9d5cb" stroke-width="{w - 3}" stroke-linecap="round"/>')
        s.append(f'<line x1="{px - 1.5}" y1="{py}" x2="{tx - 1.5}" y2="{ty}" stroke="#fff" stroke-opacity="0.6" stroke-width="1.3" stroke-linecap="round"/>')
    s.append(f'<circle cx="{tx}" cy="{ty}" r="{rt}" fill="url(#chromeR)" stroke="#3f392f" stroke-width="0.8"/>')
    s.append(f'<circle cx="{tx - rt * 0.35}" cy="{ty - rt * 0.35}" r="{rt * 0.3}" fill="#fff" opacity="0.85"/>')
    # pilot jewel below the plate
    jx, jy = PILOT
    s.append(f'<circle cx="{jx}" cy="{jy}" r="11" fill="url(#chromeR)" stroke="#3f392f" stroke-width="0.8"/>')
    if state == "on":
        s.append(f'<circle cx="{jx}" cy="{jy}" r="7" fill="url(#jewelOn)"/>')
    else:
        s.append(f'<circle cx="{jx}" cy="{jy}" r="7" fill="url(#jewelOff)"/>')
    s.append(f'<circle cx="{jx - 2.2}" cy="{jy - 2.4}" r="2" fill="#fff" opacity="0.8"/>')
    return "".join(s)


def power_defs():
    return (rad("jewelOn", [(0, "#fff1c2"), (0.35, "#ffb347"), (0.8, "#e0501c"), (1, "#8c2a0c")], cx=0.45, cy=0.42, r=0.6)
            + rad("jewelOff", [(0, "#6b3b2a"), (0.6, "#3a1c12"), (1, "#1c0d08")], cx=0.45, cy=0.42, r=0.6))


# ---- knob ---------------------------------------------------------------------------
def knob():
    cx, cy = KNOB
    defs = "".join([
        rad("knobCap", [(0, "#e6e1d6"), (0.5, "#b9b2a4"), (0.85, "#878071"), (1, "#5d564b")],
            cx=0.4, cy=0.35, r=0.7),
        lin("knobSheen", [(0, "#ffffff", 0), (0.45, "#ffffff", 0.55), (0.5, "#ffffff", 0.1), (0.55, "#000", 0.06),
                          (0.62, "#ffffff", 0.3), (1, "#ffffff", 0)], x1=0, y1=0, x2=1, y2=1),
        rad("knobSkirt", [(0, "#3c342d"), (0.9, "#1c1713"), (1, "#0b0806")], r=0.5),
    ])
    s = []
    # scale: arc, ticks, labels
    s.append(f'<path d="{arc_path(cx, cy, 110, -145, 145)}" fill="none" stroke="{INK}" stroke-width="1.6"/>')
    for i in range(49):
        db = -24 + i
        a = db / 24 * 145
        major = db % 6 == 0
        r1 = 121 if major else 115 if db % 3 == 0 else 113.5
        x0, y0 = polar(cx, cy, 110, a)
        x1, y1 = polar(cx, cy, r1, a)
        s.append(f'<line x1="{f(x0)}" y1="{f(y0)}" x2="{f(x1)}" y2="{f(y1)}" stroke="{INK}" stroke-width="{2 if major else 1}"/>')
        if major:
            lx, ly = polar(cx, cy, 133, a)
            label = "0" if db == 0 else (f"+{db}" if db > 0 else f"\u2212{-db}")
            s.append(text(lx, ly + 5, label, 15, SANS_N, RED if db > 0 else INK, weight="bold",
                          extra='filter="url(#engrave)"'))
    s.append(text(cx - 152, cy + 96, "GAIN", 15, SANS_N, INK, anchor="middle", weight="bold", spacing=2,
                  extra='filter="url(#engrave)"'))
    s.append(text(cx + 150, cy + 96, "dB", 15, SANS_N, INK, anchor="middle", weight="bold", spacing=1,
                  extra='filter="url(#engrave)"'))
    # cast shadow, skirt with knurling, cap
    s.append(f'<circle cx="{cx + 9}" cy="{cy + 12}" r="101" fill="#140c05" opacity="0.55" filter="url(#blur8)"/>')
    s.append(f'<circle cx="{cx}" cy="{cy}" r="101" fill="url(#knobSkirt)"/>')
    for i in range(120):
        a = i * 3
        x0, y0 = polar(cx, cy, 93.5, a)
        x1, y1 = polar(cx, cy, 100.5, a)
        lit = 0.10 + 0.28 * max(0.0, math.cos(math.radians(a + 45)))
        s.append(f'<line x1="{f(x0)}" y1="{f(y0)}" x2="{f(x1)}" y2="{f(y1)}" stroke="#fff4e0" stroke-opacity="{lit:.2f}" stroke-width="1.1"/>')
    s.append(f'<circle cx="{cx}" cy="{cy}" r="92" fill="url(#knobCap)"/>')
    # machined rings
    for r in range(8, 92, 3):
        s.append(f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{"#ffffff" if r % 2 else "#6b6458"}" stroke-opacity="{0.16 if r % 2 else 0.08}" stroke-width="1"/>')
    s.append(f'<circle cx="{cx}" cy="{cy}" r="92" fill="url(#knobSheen)" opacity="0.35"/>')
    s.append(f'<circle cx="{cx}" cy="{cy}" r="91.5" fill="none" stroke="#fffdf6" stroke-opacity="0.8" stroke-width="1.2"/>')
    s.append(f'<circle cx="{cx}" cy="{cy}" r="22" fill="none" stroke="#7a7264" stroke-opacity="0.35" stroke-width="1.5"/>')
    return defs, "".join(s)


# ---- colour lamp -----------------------------------------------------------------
def colour_lamp():
    cx, cy, r = COLOUR_LAMP
    defs = "".join([
        rad("lens", [(0, "#2a2420"), (0.7, "#141110"), (1, "#070605")], cx=0.45, cy=0.4, r=0.6),
        lin("lensGlint", [(0, "#ffffff", 0.5), (1, "#ffffff", 0)]),
    ])
    s = []
    s.append(f'<circle cx="{cx + 5}" cy="{cy + 7}" r="{r + 12}" fill="#000" opacity="0.45" filter="url(#blur4)"/>')
    s.append(f'<circle cx="{cx}" cy="{cy}" r="{r + 12}" fill="url(#chromeR)" stroke="#4d463c" stroke-width="1"/>')
    for i in range(72):
        a = i * 5
        x0, y0 = polar(cx, cy, r + 6, a)
        x1, y1 = polar(cx, cy, r + 11, a)
        s.append(f'<line x1="{f(x0)}" y1="{f(y0)}" x2="{f(x1)}" y2="{f(y1)}" stroke="#3a342c" stroke-opacity="0.35" stroke-width="1"/>')
    s.append(f'<circle cx="{cx}" cy="{cy}" r="{r + 3}" fill="#1a1613"/>')
    s.append(f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="url(#lens)"/>')
    # faceted lens hint and a glint
    for i in range(8):
        x1, y1 = polar(cx, cy, r - 2, i * 45 + 22.5)
        s.append(f'<line x1="{cx}" y1="{cy}" x2="{f(x1)}" y2="{f(y1)}" stroke="#ffffff" stroke-opacity="0.05" stroke-width="1"/>')
    s.append(f'<ellipse cx="{cx - 11}" cy="{cy - 16}" rx="15" ry="8" fill="url(#lensGlint)" transform="rotate(-30 {cx - 11} {cy - 16})"/>')
    s.append(text(cx, cy - r - 22, "LEVEL", 15, SANS_N, INK, weight="bold", spacing=2, extra='filter="url(#engrave)"'))
    s.append(text(cx, cy + r + 30, "\u221218 dBFS", 13, SANS_N, INK_SOFT, weight="bold", spacing=1,
                  extra='filter="url(#engrave)"'))
    return defs, "".join(s)


def vents(x, y, n, w, gap=11):
    s = []
    for i in range(n):
        yy = y + i * gap
        s.append(f'<rect x="{x}" y="{yy}" width="{w}" height="5" rx="2.5" fill="#1d1510"/>')
        s.append(f'<rect x="{x}" y="{yy + 4.5}" width="{w}" height="1.2" rx="0.6" fill="#fff8e8" opacity="0.55"/>')
    return "".join(s)


# ---- the layers ------------------------------------------------------------------------
def body_svg():
    d0 = common_defs() + power_defs()
    sd, sc = scenery()
    cd, cab = cabinet()
    bd, bez = meter_bezel()
    kd, kn = knob()
    ld, lamp = colour_lamp()
    defs = d0 + sd + cd + bd + kd + ld + meter_hole_mask()
    masked = "".join([
        sc, cab, header(), auto_switch_surround(), power_plate("on"), kn, lamp,
        vents(935, 612, 4, 110),
        text(1052, 229, "POWER", 12, SANS_N, INK, weight="bold", spacing=1.5, extra='filter="url(#engrave)"'),
        # frame of the meter (outside the hole) is drawn before masking so the hole stays clean
        bez.split("<!--glass-->")[0],
    ])
    body = f'<g mask="url(#holes)">{masked}</g>' + bez.split("<!--glass-->")[1]
    return doc(body, defs=defs)


def meter_face_svg(lit):
    x0, y0, x1, y1 = METER_HOLE
    px, py = NEEDLE_PIVOT
    d = common_defs()
    if lit:
        d += rad("face", [(0, "#fff4d2"), (0.45, "#fbe2a6"), (0.85, "#e9b86a"), (1, "#c98f45")],
                 cx=px, cy=470, r=440, units="userSpaceOnUse")
        d += rad("bulb", [(0, "#fff7e0", 0.55), (1, "#ffdc98", 0)], cx=px, cy=430, r=260, units="userSpaceOnUse")
        ink, red, soft = "#2a1d12", "#c42a22", "#5a4330"
    else:
        d += rad("face", [(0, "#d7ccb0"), (0.6, "#c5b797"), (1, "#a59577")],
                 cx=px, cy=470, r=440, units="userSpaceOnUse")
        ink, red, soft = "#3a3028", "#9c3a32", "#5d5145"
    s = [f'<rect x="{x0 - 10}" y="{y0 - 10}" width="{x1 - x0 + 20}" height="{y1 - y0 + 20}" fill="url(#face)"/>',
         f'<rect x="{x0 - 10}" y="{y0 - 10}" width="{x1 - x0 + 20}" height="{y1 - y0 + 20}" fill="#000" filter="url(#paper)" opacity="0.5"/>']
    if lit:
        s.append(f'<rect x="{x0 - 10}" y="{y0 - 10}" width="{x1 - x0 + 20}" height="{y1 - y0 + 20}" fill="url(#bulb)"/>')
    r_arc = 322
    # red zone band from 0 VU to +3
    s.append(f'<path d="{band_path(px, py, r_arc, r_arc + 11, vu_angle(0), vu_angle(3))}" fill="{red}"/>')
    s.append(f'<path d="{arc_path(px, py, r_arc, vu_angle(-20), vu_angle(3))}" fill="none" stroke="{ink}" stroke-width="2.4"/>')
    s.append(f'<path d="{arc_path(px, py, r_arc + 11, vu_angle(-20), vu_angle(0))}" fill="none" stroke="{ink}" stroke-width="1"/>')
    labels = {-20: "20", -10: "10", -7: "7", -5: "5", -3: "3", -2: "2", -1: "1", 0: "0", 1: "1", 2: "2", 3: "3"}
    for vu in (-20, -10, -7, -6, -5, -4, -3, -2, -1, -0.5, 0, 0.5, 1, 1.5, 2, 2.5, 3):
        a = vu_angle(vu)
        major = vu in labels
        length = 22 if major else 13 if float(vu).is_integer() else 8
        colour = red if vu > 0 else ink
        xa, ya = polar(px, py, r_arc, a)
        xb, yb = polar(px, py, r_arc + length, a)
        s.append(f'<line x1="{f(xa)}" y1="{f(ya)}" x2="{f(xb)}" y2="{f(yb)}" stroke="{colour}" stroke-width="{2.6 if major else 1.6}"/>')
        if major:
            lx, ly = polar(px, py, r_arc + 42, a)
            s.append(f'<text x="{f(lx)}" y="{f(ly + 8)}" font-family="{SANS_N}" font-size="{28 if vu == 0 else 21 if -3 <= vu <= 1 else 25}" '
                     f'font-weight="bold" fill="{colour}" text-anchor="middle" '
                     f'transform="rotate({f(a * 0.6)} {f(lx)} {f(ly)})">{labels[vu]}</text>')
    # minus and plus signs at the ends of the scale
    lx, ly = polar(px, py, r_arc + 42, vu_angle(-20) - 5.5)
    s.append(text(lx, ly + 8, "\u2212", 26, SANS_N, ink, weight="bold"))
    lx, ly = polar(px, py, r_arc + 42, vu_angle(3) + 5)
    s.append(text(lx, ly + 8, "+", 26, SANS_N, red, weight="bold"))
    # legends
    s.append(text(px, 362, "VU", 40, SERIF, ink, weight="bold", spacing=2))
    s.append(text(x0 + 30, y1 - 16, "OSTREL", 12, SANS_N, soft, anchor="start", spacing=3, weight="bold"))
    s.append(text(x1 - 30, y1 - 16, "0 VU = \u221218 dBFS", 12, SANS_N, soft, anchor="end", spacing=1, weight="bold"))
    # clip lamp housing (the page paints the 14 px lamp itself)
    lx, ly = PEAK_LAMP
    s.append(f'<circle cx="{lx + 1}" cy="{ly + 2}" r="12" fill="#000" opacity="0.35" filter="url(#blur2)"/>')
    s.append(f'<circle cx="{lx}" cy="{ly}" r="11.5" fill="url(#chromeR)" stroke="#4d463c" stroke-width="0.8"/>')
    s.append(f'<circle cx="{lx}" cy="{ly}" r="7.5" fill="{"#5a1410" if lit else "#3c1512"}"/>')
    s.append(f'<circle cx="{lx - 2}" cy="{ly - 2.5}" r="2" fill="#fff" opacity="0.45"/>')
    s.append(text(lx, ly + 27, "PEAK", 12, SANS_N, red, weight="bold", spacing=1.5))
    return doc("".join(s), defs=d)


def needle_svg():
    """The needle alone, upright on its pivot. Its shadow is added to the
    raster (bake_needle_shadow): the page turns both as one image."""
    px, py = NEEDLE_PIVOT
    tip = py - 338
    s = (
        f'<path d="M{px - 2.6},{py - 120} L{px - 0.75},{tip} L{px + 0.75},{tip} L{px + 2.6},{py - 120} Z" fill="#1a1410"/>'
        f'<path d="M{px - 0.3},{py - 120} L{px - 0.3},{tip + 4}" stroke="#6b5a4c" stroke-width="0.6" opacity="0.7"/>'
        f'<rect x="{px - 3}" y="{py - 120}" width="6" height="120" fill="#1a1410"/>'
        f'<circle cx="{px}" cy="{py}" r="9" fill="#1a1410"/>'
    )
    return doc(s)


def bake_needle_shadow(rgba):
    """The rasterised needle over its drop shadow, worked out as the web view
    draws a drop-shadow filter, in the needle's own frame: the page turns the
    two together."""
    from raster import drop_shadow
    dx, dy, sigma, opacity = NEEDLE_SHADOW
    return drop_shadow(rgba, dx, dy, sigma, opacity)


def switch_svg():
    d, s = switch_cap_svg()
    return doc(s, defs=d)


def shadow_svg():
    d, s = switch_shadow_svg()
    return doc(s, defs=common_defs() + d)


def power_overlay_svg(state):
    return doc(power_plate(state), defs=common_defs() + power_defs())


def drag_handle_svg():
    n = 26
    s = []
    for i, k in enumerate((8, 15, 22)):
        s.append(f'<line x1="{n - 3}" y1="{n - 3 - k}" x2="{n - 3 - k}" y2="{n - 3}" stroke="#1a120c" stroke-opacity="0.55" stroke-width="3" stroke-linecap="round"/>')
        s.append(f'<line x1="{n - 4}" y1="{n - 4 - k}" x2="{n - 4 - k}" y2="{n - 4}" stroke="#f4e4c6" stroke-opacity="0.8" stroke-width="1.6" stroke-linecap="round"/>')
    return doc("".join(s), width=n, height=n)

"""PIRKET, drawn once and posed by parameters.

Every pose, sprite-sheet frame, mouth overlay and eyelid overlay comes from
`draw(Pose)`, so the character keeps one design everywhere. Coordinates are
those of the 400 x 400 mascot box; the feet stand on y = 392.
"""

import math
from dataclasses import dataclass, replace, fields

from svgkit import f, lin, rad

BOX = 400

# ---- palette and proportions ---------------------------------------------------
OUTLINE = "#3a2b66"
FUR_HI, FUR, FUR_LO = "#ddd5ff", "#a898ec", "#7461c6"
LIMB = "#9a89e2"
BELLY_HI, BELLY = "#fff8ea", "#f6e3c4"
SCARF_HI, SCARF, SCARF_LO = "#e0574a", "#b8322b", "#7c1c18"
ORB = "#ffb547"
EYE, SCLERA = "#221839", "#fffdf8"
CHEEK = "#ff8fa8"
MOUTH_IN, TONGUE = "#4a1f3a", "#ff7f95"
SPOT = "#8574d4"

HEAD_RX, HEAD_RY = 84, 75
BODY_RX, BODY_RY = 58, 56
HEAD_CENTRE = (200, 196)         # standing, before tilt
BODY_CENTRE = (200, 318)
NECK = (0, 66)                   # head-local pivot for tilting
EYE_X, EYE_Y = 31, 6
MOUTH_Y = 36
SHOULDER = (46, -24)             # body-local, mirrored for the left arm
ARM_LEN = 44
SOLE_Y = 392


@dataclass(frozen=True)
class Pose:
    sit: float = 0.0            # 0 standing, 1 sitting on the desk
    stretch: float = 1.0        # vertical scale of the body
    bob: float = 0.0            # extra vertical offset of head and body
    head_tilt: float = 0.0      # degrees, clockwise
    head_dx: float = 0.0
    head_dy: float = 0.0
    eyes: str = "open"          # open, half, closed, happy, squeeze
    look_x: float = 0.0         # -1 .. 1
    look_y: float = 0.0
    mouth: str = "smile"        # smile, open, yawn, o, sleep, flat, grin
    arm_l: float = 18.0         # degrees from hanging down, outwards
    arm_r: float = 18.0
    remote: float = 0.0         # 0 none, 1 remote in the right hand
    signal: float = -1.0        # phase of the remote's signal arcs (<0 none)
    antenna: float = 0.0        # 0 upright, 1 drooping
    glow: float = 0.55          # antenna orbs
    zzz: float = -1.0           # phase of the floating Zs (<0 none)
    blush: float = 0.55


NUMERIC = [fl.name for fl in fields(Pose) if fl.type in ("float", float)]


def lerp_pose(a, b, t):
    """Numeric fields blend; discrete fields switch at the halfway point."""
    t = max(0.0, min(1.0, t))
    kw = {}
    for fl in fields(Pose):
        va, vb = getattr(a, fl.name), getattr(b, fl.name)
        if isinstance(va, float) or isinstance(va, int):
            kw[fl.name] = va + (vb - va) * t
        else:
            kw[fl.name] = va if t < 0.5 else vb
    return Pose(**kw)


def ease(t):
    return t * t * (3 - 2 * t)


# ---- the named poses ---------------------------------------------------------------
MANUAL = Pose()
AUTO = Pose(arm_r=104, remote=1, signal=0, look_x=0.8, look_y=-0.1, glow=1.0, head_tilt=4,
            arm_l=28, mouth="grin")
BYPASS = Pose(sit=1, eyes="happy", mouth="smile", arm_l=8, arm_r=8, antenna=0.55, glow=0.12,
              head_tilt=-6, blush=0.75)
SLEEP = Pose(sit=1, eyes="closed", mouth="sleep", arm_l=6, arm_r=6, antenna=1.0, glow=0.05,
             head_tilt=-16, head_dy=6, zzz=0, blush=0.7)


def defs():
    """Gradients shared by every drawing; user-space so lids match the head."""
    return "".join([
        rad("pkHead", [(0, FUR_HI), (0.55, FUR), (1, FUR_LO)], cx=-26, cy=-34, r=120,
            units="userSpaceOnUse"),
        rad("pkBody", [(0, FUR_HI), (0.5, FUR), (1, FUR_LO)], cx=-20, cy=-30, r=95,
            units="userSpaceOnUse"),
        rad("pkBelly", [(0, BELLY_HI), (1, BELLY)], cx=-8, cy=-6, r=50, units="userSpaceOnUse"),
        lin("pkScarf", [(0, SCARF_HI), (0.5, SCARF), (1, SCARF_LO)]),
        rad("pkOrb", [(0, "#fffbe8"), (0.35, "#ffd47a"), (1, "#e0781c")], cx=0.4, cy=0.35, r=0.7),
        rad("pkOrbOff", [(0, "#d9cfe8"), (1, "#8b7fa6")], cx=0.4, cy=0.35, r=0.7),
        rad("pkGlow", [(0, "#ffd27a", 0.85), (0.4, "#ffb547", 0.35), (1, "#ffb547", 0)]),
        rad("pkShadow", [(0, "#000", 0.42), (1, "#000", 0)]),
        '<filter id="pkSoft" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="1.2"/></filter>',
    ])


# ---- geometry helpers -----------------------------------------------------------------
def _placement(p):
    """Body centre, head centre and the sit-down drop for a pose."""
    drop = 22 * p.sit          # the body comes to rest on the desk
    bx, by = BODY_CENTRE[0], BODY_CENTRE[1] + drop + p.bob
    # stretching lifts the head with the top of the body
    lift = (p.stretch - 1) * BODY_RY * 1.6
    hx = HEAD_CENTRE[0] + p.head_dx
    hy = HEAD_CENTRE[1] + drop + p.bob + p.head_dy - lift
    return (bx, by), (hx, hy), drop


def head_transform(p):
    _, (hx, hy), _ = _placement(p)
    return f"translate({f(hx)} {f(hy)}) rotate({f(p.head_tilt)} {NECK[0]} {NECK[1]})"


# ---- parts -------------------------------------------------------------------------------
def _antenna(side, p):
    base = (side * 30, -64)
    up = (side * 52, -134)
    down = (side * 108, -74)
    t = p.antenna
    ox = up[0] + (down[0] - up[0]) * t
    oy = up[1] + (down[1] - up[1]) * t
    cx = base[0] + side * (6 + 40 * t)
    cy = base[1] - 46 + 24 * t
    s = [f'<path d="M{base[0]},{base[1]} Q{f(cx)},{f(cy)} {f(ox)},{f(oy)}" fill="none" stroke="{OUTLINE}" stroke-width="8" stroke-linecap="round"/>',
         f'<path d="M{base[0]},{base[1]} Q{f(cx)},{f(cy)} {f(ox)},{f(oy)}" fill="none" stroke="{LIMB}" stroke-width="3.6" stroke-linecap="round"/>']
    if p.glow > 0.05:
        gr = 16 + 14 * p.glow
        s.append(f'<circle cx="{f(ox)}" cy="{f(oy)}" r="{f(gr)}" fill="url(#pkGlow)" opacity="{f(min(1, p.glow))}"/>')
    s.append(f'<circle cx="{f(ox)}" cy="{f(oy)}" r="10" fill="url(#pkOrbOff)" stroke="{OUTLINE}" stroke-width="2.6"/>')
    s.append(f'<circle cx="{f(ox)}" cy="{f(oy)}" r="10" fill="url(#pkOrb)" opacity="{f(min(1, 0.15 + p.glow))}"/>')
    s.append(f'<circle cx="{f(ox - 3)}" cy="{f(oy - 3.5)}" r="2.6" fill="#fff" opacity="0.9"/>')
    return "".join(s)


def _eye(side, p, lids_only=False, lid_state=None):
    cx, cy = side * EYE_X, EYE_Y
    state = lid_state or p.eyes
    s = []
    if not lids_only:
        if state in ("happy", "squeeze"):
            # closed in a smile (happy) or screwed shut (squeeze)
            if state == "happy":
                d = f"M{cx - 13},{cy + 4} Q{cx},{cy - 12} {cx + 13},{cy + 4}"
            else:
                d = f"M{cx - 13},{cy - 6} L{cx + 2 * side},{cy + 1} L{cx - 13},{cy + 8}" if side < 0 else \
                    f"M{cx + 13},{cy - 6} L{cx - 2},{cy + 1} L{cx + 13},{cy + 8}"
            return f'<path d="{d}" fill="none" stroke="{EYE}" stroke-width="4.2" stroke-linecap="round" stroke-linejoin="round"/>'
        lx, ly = p.look_x * 4.5, p.look_y * 4
        s.append(f'<ellipse cx="{cx}" cy="{cy}" rx="16" ry="20" fill="{SCLERA}" stroke="{OUTLINE}" stroke-width="2.4"/>')
        s.append(f'<ellipse cx="{f(cx + lx)}" cy="{f(cy + ly + 1)}" rx="11.5" ry="15" fill="{EYE}"/>')
        s.append(f'<ellipse cx="{f(cx + lx)}" cy="{f(cy + ly + 6)}" rx="7" ry="6" fill="#4b3a7e" opacity="0.8"/>')
        s.append(f'<circle cx="{f(cx + lx - 4)}" cy="{f(cy + ly - 5)}" r="4.4" fill="#fff"/>')
        s.append(f'<circle cx="{f(cx + lx + 4)}" cy="{f(cy + ly + 5)}" r="2" fill="#fff" opacity="0.85"/>')
    # eyelids (the head's own fur, so they match it exactly)
    if state == "half":
        s.append(f'<path d="M{cx - 20},{cy - 24} L{cx + 20},{cy - 24} L{cx + 20},{cy + 1} '
                 f'Q{cx},{cy - 3} {cx - 20},{cy + 1} Z" fill="url(#pkHead)"/>')
        s.append(f'<path d="M{cx - 16},{cy + 0.5} Q{cx},{cy - 3.5} {cx + 16},{cy + 0.5}" fill="none" stroke="{OUTLINE}" stroke-width="3" stroke-linecap="round"/>')
    elif state == "closed":
        s.append(f'<ellipse cx="{cx}" cy="{cy}" rx="20" ry="24" fill="url(#pkHead)"/>')
        s.append(f'<path d="M{cx - 14},{cy + 2} Q{cx},{cy + 11} {cx + 14},{cy + 2}" fill="none" stroke="{OUTLINE}" stroke-width="3.4" stroke-linecap="round"/>')
        s.append(f'<path d="M{cx + side * 13},{cy + 3} l{side * 5},{-3}" stroke="{OUTLINE}" stroke-width="2.4" stroke-linecap="round"/>')
    return "".join(s)


def _mouth(kind, open_override=False):
    y = MOUTH_Y
    if open_override or kind == "open":
        return (f'<path d="M-13,{y - 2} Q0,{y - 5} 13,{y - 2} Q12,{y + 15} 0,{y + 16} Q-12,{y + 15} -13,{y - 2} Z" '
                f'fill="{MOUTH_IN}" stroke="{OUTLINE}" stroke-width="2.6" stroke-linejoin="round"/>'
                f'<path d="M-7,{y + 11} Q0,{y + 5} 7,{y + 11} Q0,{y + 16} -7,{y + 11} Z" fill="{TONGUE}"/>'
                f'<path d="M-5,{y - 3} l2,4 l2,-4" fill="#fff"/>')
    if kind == "yawn":
        return (f'<ellipse cx="0" cy="{y + 8}" rx="15" ry="19" fill="{MOUTH_IN}" stroke="{OUTLINE}" stroke-width="2.6"/>'
                f'<ellipse cx="0" cy="{y + 18}" rx="9" ry="6" fill="{TONGUE}"/>')
    if kind == "o":
        return f'<ellipse cx="0" cy="{y + 3}" rx="6.5" ry="8" fill="{MOUTH_IN}" stroke="{OUTLINE}" stroke-width="2.4"/>'
    if kind == "sleep":
        return f'<ellipse cx="2" cy="{y + 2}" rx="4.5" ry="3.5" fill="{MOUTH_IN}" stroke="{OUTLINE}" stroke-width="2"/>'
    if kind == "flat":
        return f'<path d="M-8,{y + 1} Q0,{y + 3} 8,{y + 1}" fill="none" stroke="{OUTLINE}" stroke-width="3" stroke-linecap="round"/>'
    if kind == "grin":
        return (f'<path d="M-14,{y - 2} Q0,{y + 14} 14,{y - 2} Z" fill="{MOUTH_IN}" stroke="{OUTLINE}" stroke-width="2.6" stroke-linejoin="round"/>'
                f'<path d="M-6,{y + 5} Q0,{y + 1} 6,{y + 5} Q0,{y + 9} -6,{y + 5} Z" fill="{TONGUE}"/>')
    # smile with a tiny fang
    return (f'<path d="M-12,{y - 2} Q0,{y + 10} 12,{y - 2}" fill="none" stroke="{OUTLINE}" stroke-width="3.2" stroke-linecap="round"/>'
            f'<path d="M5,{y + 2.5} l1.5,4 l2.5,-5.5" fill="#fff" stroke="{OUTLINE}" stroke-width="1"/>')


def _head(p, mouth_open=False):
    s = [f'<g transform="{head_transform(p)}">']
    s.append(_antenna(-1, p))
    s.append(_antenna(1, p))
    # little side tufts, then the head itself
    for side in (-1, 1):
        s.append(f'<path d="M{side * 78},{-12} q{side * 18},{4} {side * 14},{22} q{-side * 2},{-10} {-side * 12},{-8} Z" '
                 f'fill="{FUR}" stroke="{OUTLINE}" stroke-width="2.6" stroke-linejoin="round"/>')
    s.append(f'<ellipse cx="0" cy="0" rx="{HEAD_RX}" ry="{HEAD_RY}" fill="url(#pkHead)" stroke="{OUTLINE}" stroke-width="3.4"/>')
    # rim light from the lamp and a soft top highlight
    s.append(f'<path d="M{-HEAD_RX + 10},{-20} Q{-HEAD_RX + 14},{-HEAD_RY + 8} {-20},{-HEAD_RY + 8}" fill="none" stroke="#fff" stroke-opacity="0.55" stroke-width="4" stroke-linecap="round" filter="url(#pkSoft)"/>')
    # forehead markings
    for (x, y, r) in ((0, -44, 5), (-15, -38, 3.4), (15, -38, 3.4)):
        s.append(f'<circle cx="{x}" cy="{y}" r="{r}" fill="{SPOT}"/>')
    # cheeks
    for side in (-1, 1):
        s.append(f'<ellipse cx="{side * 54}" cy="30" rx="13" ry="8" fill="{CHEEK}" opacity="{f(p.blush)}"/>')
    s.append(_eye(-1, p))
    s.append(_eye(1, p))
    s.append(_mouth(p.mouth, mouth_open))
    s.append("</g>")
    return "".join(s)


def _limb_dir(side, angle):
    a = math.radians(angle)
    return side * math.sin(a), math.cos(a)


def _arm(side, angle, p, body_c, holding=False):
    bx, by = body_c
    sx = bx + side * SHOULDER[0]
    sy = by + SHOULDER[1] * p.stretch
    dx, dy = _limb_dir(side, angle)
    hx, hy = sx + dx * ARM_LEN, sy + dy * ARM_LEN
    s = [f'<line x1="{f(sx)}" y1="{f(sy)}" x2="{f(hx)}" y2="{f(hy)}" stroke="{OUTLINE}" stroke-width="25" stroke-linecap="round"/>',
         f'<line x1="{f(sx)}" y1="{f(sy)}" x2="{f(hx)}" y2="{f(hy)}" stroke="{LIMB}" stroke-width="19" stroke-linecap="round"/>',
         f'<line x1="{f(sx - 3)}" y1="{f(sy - 2)}" x2="{f(hx - 3)}" y2="{f(hy - 2)}" stroke="#fff" stroke-opacity="0.25" stroke-width="5" stroke-linecap="round"/>']
    if holding and p.remote > 0.01:
        s.append(_remote(hx, hy, angle, side, p))
    s.append(f'<circle cx="{f(hx)}" cy="{f(hy)}" r="12.5" fill="{LIMB}" stroke="{OUTLINE}" stroke-width="3"/>')
    s.append(f'<circle cx="{f(hx - 3)}" cy="{f(hy - 4)}" r="3.5" fill="#fff" opacity="0.35"/>')
    return "".join(s)


def _remote(hx, hy, angle, side, p):
    rot = -side * angle
    s = [f'<g opacity="{f(min(1, p.remote))}" transform="translate({f(hx)} {f(hy)}) rotate({f(rot)})">'
         f'<rect x="-10" y="-8" width="20" height="50" rx="6" fill="#3b3530" stroke="#120f0c" stroke-width="2"/>'
         f'<rect x="-7" y="14" width="14" height="12" rx="2.5" fill="#d7832b"/>'
         f'<circle cx="0" cy="32" r="3.4" fill="#e8dcc6"/>'
         f'<rect x="-6" y="40" width="12" height="4" rx="2" fill="#ff5a36"/>'
         f'<circle cx="0" cy="44" r="7" fill="#ff6a3d" opacity="{f(0.35 if p.signal >= 0 else 0)}"/>']
    if p.signal >= 0:
        for k in range(3):
            ph = (p.signal + k / 3) % 1.0
            r = 10 + ph * 40
            op = (1 - ph) * 0.85
            s.append(f'<path d="M{f(-r * 0.7)},{f(46 + r * 0.7)} Q0,{f(46 + r * 1.2)} {f(r * 0.7)},{f(46 + r * 0.7)}" '
                     f'fill="none" stroke="#ffc25e" stroke-opacity="{f(op)}" stroke-width="4" stroke-linecap="round"/>')
    s.append("</g>")
    return "".join(s)


def _feet(p, body_c):
    bx, by = body_c
    s = []
    for side in (-1, 1):
        # standing: under the body; sitting: turned out with the soles showing
        fx = bx + side * (26 + 22 * p.sit)
        fy = SOLE_Y - 11 - 5 * p.sit
        rot = side * 28 * p.sit
        s.append(f'<g transform="translate({f(fx)} {f(fy)}) rotate({f(rot)})">'
                 f'<ellipse cx="0" cy="0" rx="{f(23 - 3 * p.sit)}" ry="{f(12 + 5 * p.sit)}" fill="{LIMB}" stroke="{OUTLINE}" stroke-width="3"/>')
        if p.sit > 0.5:
            op = f((p.sit - 0.5) * 2)
            s.append(f'<g opacity="{op}"><ellipse cx="0" cy="3" rx="9" ry="7" fill="{CHEEK}" opacity="0.8"/>'
                     + "".join(f'<circle cx="{x}" cy="-8" r="3" fill="{CHEEK}" opacity="0.8"/>' for x in (-8, 0, 8))
                     + '</g>')
        s.append('</g>')
    return "".join(s)


def _body(p, body_c):
    bx, by = body_c
    ry = BODY_RY * p.stretch * (1 - 0.08 * p.sit)
    s = [f'<g transform="translate({f(bx)} {f(by)})">',
         f'<ellipse cx="0" cy="0" rx="{BODY_RX}" ry="{f(ry)}" fill="url(#pkBody)" stroke="{OUTLINE}" stroke-width="3.4"/>',
         f'<ellipse cx="0" cy="{f(12 * p.stretch)}" rx="38" ry="{f(36 * p.stretch)}" fill="url(#pkBelly)"/>',
         f'<path d="M-20,{f(8 * p.stretch)} q20,8 40,0" fill="none" stroke="#e8cfa6" stroke-width="2" stroke-linecap="round"/>',
         '</g>']
    return "".join(s)


def _scarf(p, head_c):
    hx, hy = head_c
    y = hy + 72
    return (
        f'<g transform="translate({f(hx)} {f(y)}) rotate({f(p.head_tilt * 0.4)})">'
        # hanging end
        f'<path d="M-34,4 q-8,26 -4,46 l16,-2 q-2,-22 6,-40 Z" fill="url(#pkScarf)" stroke="{OUTLINE}" stroke-width="2.6" stroke-linejoin="round"/>'
        f'<path d="M-38,50 l2,8 M-31,49 l1,8 M-24,48 l0,8" stroke="{SCARF_LO}" stroke-width="2.4" stroke-linecap="round"/>'
        # the band around the neck
        f'<path d="M-56,-8 Q0,12 56,-8 L54,10 Q0,30 -54,10 Z" fill="url(#pkScarf)" stroke="{OUTLINE}" stroke-width="2.8" stroke-linejoin="round"/>'
        + "".join(f'<path d="M{x},{f(2 + abs(x) * -0.12 + 3)} l0,12" stroke="{SCARF_LO}" stroke-opacity="0.5" stroke-width="2"/>'
                  for x in range(-44, 48, 11))
        + f'<path d="M-50,-4 Q0,14 50,-4" fill="none" stroke="#fff" stroke-opacity="0.3" stroke-width="2"/>'
        '</g>'
    )


def _zzz(phase):
    s = []
    for k, size in enumerate((24, 32, 42)):
        ph = (phase + k / 3) % 1.0
        x = 262 + ph * 40 + k * 10
        y = 176 - ph * 56 - k * 22
        op = math.sin(ph * math.pi) * 0.95
        s.append(f'<text x="{f(x)}" y="{f(y)}" font-family="URW Gothic" font-weight="bold" font-size="{size}" '
                 f'fill="#e9e2ff" stroke="{OUTLINE}" stroke-width="1.2" opacity="{f(op)}">z</text>')
    return "".join(s)


SCALE = 1.1
_WRAP = f"translate(200 {SOLE_Y}) scale({SCALE}) translate(-200 -{SOLE_Y})"


def draw(p):
    """The whole character for one pose (a group in box coordinates)."""
    body_c, head_c, drop = _placement(p)
    s = [f'<g transform="{_WRAP}">']
    # contact shadow on the desk
    s.append(f'<ellipse cx="200" cy="{SOLE_Y - 1}" rx="{f(84 + 20 * p.sit)}" ry="7" fill="url(#pkShadow)"/>')
    s.append(_feet(p, body_c))
    s.append(_body(p, body_c))
    # arms hang behind the scarf but in front of the body
    s.append(_arm(-1, p.arm_l, p, body_c))
    s.append(_scarf(p, head_c))
    s.append(_head(p))
    s.append(_arm(1, p.arm_r, p, body_c, holding=True))
    if p.zzz >= 0:
        s.append(_zzz(p.zzz))
    s.append("</g>")
    return "".join(s)


def draw_mouth_open(p):
    """Only the open mouth, placed exactly where the pose has its mouth."""
    return f'<g transform="{_WRAP}"><g transform="{head_transform(p)}">{_mouth(p.mouth, open_override=True)}</g></g>'


def draw_lids(p, state):
    """Only the eyelids of a pose, for the blink overlay; 'open' draws nothing."""
    if state == "open":
        return ""
    return (f'<g transform="{_WRAP}"><g transform="{head_transform(p)}">'
            + _eye(-1, p, lids_only=True, lid_state=state)
            + _eye(1, p, lids_only=True, lid_state=state) + "</g></g>")


# ---- animations --------------------------------------------------------------------------
def keyed(keys, n):
    """Frames 0..n-1 from (frame, pose) keys, eased between neighbours."""
    out = []
    for i in range(n):
        for (f0, p0), (f1, p1) in zip(keys, keys[1:]):
            if f0 <= i <= f1:
                t = 0 if f1 == f0 else (i - f0) / (f1 - f0)
                out.append(lerp_pose(p0, p1, ease(t)))
                break
        else:
            out.append(keys[-1][1])
    return out


def intro_frames():
    """57 frames: asleep, stirring, rubbing an eye, yawning, stretching, looking round, hello."""
    n = 57
    S = SLEEP
    frames = []
    for i in range(n):
        if i <= 8:          # asleep, breathing, Zs drifting up
            br = math.sin(i / 8 * 2 * math.pi)
            p = replace(S, stretch=1 + 0.025 * br, bob=-1.5 * br, zzz=i / 9)
        elif i <= 12:       # antennae twitch, the head comes up
            t = (i - 8) / 4
            p = lerp_pose(S, replace(S, antenna=0.35, glow=0.35, head_tilt=-4, head_dy=0, eyes="closed",
                                     mouth="sleep", blush=0.6), ease(t))
            p = replace(p, zzz=-1)
        elif i <= 16:       # eyes flutter open
            eyes = ["half", "closed", "half", "half"][i - 13]
            p = replace(S, antenna=0.3, glow=0.4, head_tilt=-2, head_dy=0, eyes=eyes, mouth="flat",
                        zzz=-1, look_y=0.3, blush=0.6)
        elif i <= 22:       # rubs the left eye with a hand
            k = i - 17
            p = replace(S, antenna=0.3, glow=0.45, head_tilt=3 + (k % 2) * 2, head_dy=0, eyes="squeeze",
                        mouth="flat", zzz=-1, arm_r=152 + (k % 2) * 10, arm_l=10, blush=0.6)
        elif i <= 28:       # big yawn, head back
            t = (i - 23) / 5
            a = math.sin(t * math.pi)
            p = replace(S, antenna=0.3 - 0.2 * a, glow=0.5, head_tilt=-6 * a, head_dy=-4 * a, eyes="squeeze",
                        mouth="yawn" if 0.15 < t < 0.9 else "o", zzz=-1, arm_l=20 + 30 * a, arm_r=20 + 30 * a,
                        stretch=1 + 0.05 * a, blush=0.6)
        elif i <= 40:       # stands up and stretches, arms high (held on frame 40)
            t = (i - 29) / 11
            up = ease(min(1, t * 1.3))
            p = Pose(sit=1 - ease(min(1, t * 1.6)), stretch=1 + 0.14 * up, arm_l=20 + 150 * up,
                     arm_r=20 + 150 * up, eyes="squeeze", mouth="o" if t > 0.3 else "flat", antenna=0.1 * (1 - t),
                     glow=0.5 + 0.3 * up, head_tilt=0, blush=0.7)
        elif i <= 46:       # lets go with a little bounce
            t = (i - 41) / 5
            bounce = [0.9, 0.95, 1.04, 1.0, 0.98, 1.0][i - 41]
            p = Pose(stretch=bounce, arm_l=170 - 150 * ease(t), arm_r=170 - 150 * ease(t),
                     eyes="happy" if t < 0.6 else "open", mouth="smile", glow=0.8 - 0.2 * t,
                     bob=(1 - bounce) * 20)
        elif i <= 52:       # looks around: towards the device, then back
            look = [0.0, 0.6, 1.0, 1.0, 0.2, -0.8][i - 47]
            tilt = [0, 3, 6, 6, 0, -5][i - 47]
            p = Pose(look_x=look, head_tilt=tilt, mouth="o" if i in (49, 50) else "smile", glow=0.6)
        else:               # finds the user: a happy wave, then the resting pose
            if i == 56:
                p = MANUAL
            else:
                w = [150, 128, 150][i - 53]
                p = Pose(eyes="happy", mouth="open", arm_r=w, glow=0.9, blush=0.8)
        frames.append(p)
    return frames


INTRO_DURATIONS_MS = [150 if i in (0, 40) else 300 if i in (2, 6, 56) else 83 for i in range(57)]


def auto_loop_frames(n=12):
    """The animated AUTO pose: orbs pulse, the remote sends; the head stays still."""
    out = []
    for i in range(n):
        ph = i / n
        out.append(replace(AUTO, signal=ph, glow=0.75 + 0.25 * math.sin(ph * 2 * math.pi),
                           arm_r=AUTO.arm_r + 2.5 * math.sin(ph * 2 * math.pi),
                           arm_l=AUTO.arm_l + 3 * math.sin(ph * 4 * math.pi)))
    return out


def start_frames():
    """MANUAL to AUTO: reaches behind, brings out the remote, points it at the device."""
    return [
        MANUAL,
        replace(MANUAL, arm_r=-25, eyes="open", look_x=0.3, mouth="o"),
        replace(MANUAL, arm_r=60, remote=1, look_x=0.6, mouth="o", glow=0.7),
        replace(AUTO, arm_r=125, signal=-1, glow=0.85, mouth="grin"),
        replace(AUTO, arm_r=108, signal=0.1, glow=1.0),
        AUTO,
    ]


def end_frames():
    """AUTO to MANUAL: lowers the remote and tucks it away."""
    return [
        AUTO,
        replace(AUTO, arm_r=70, signal=-1, glow=0.85, mouth="smile"),
        replace(MANUAL, arm_r=30, remote=1, look_x=0.3, glow=0.7),
        replace(MANUAL, arm_r=-20, look_x=0.1),
        replace(MANUAL, arm_r=10),
        MANUAL,
    ]


def to_bypass_frames(from_auto):
    start = replace(AUTO, signal=-1) if from_auto else MANUAL
    mid = replace(start, arm_r=40, remote=0.0) if from_auto else start
    return [
        replace(mid, stretch=0.96, eyes="open", mouth="o"),
        lerp_pose(replace(mid, remote=0), BYPASS, 0.35),
        lerp_pose(replace(mid, remote=0), BYPASS, 0.75),
        replace(BYPASS, stretch=0.99),
    ]


def from_bypass_frames(to_auto):
    end = AUTO if to_auto else MANUAL
    return [
        replace(BYPASS, eyes="open", antenna=0.3, glow=0.4, look_y=0),
        lerp_pose(replace(BYPASS, eyes="open"), replace(end, remote=0, signal=-1), 0.4),
        lerp_pose(replace(BYPASS, eyes="open"), replace(end, signal=-1, remote=0.6 if to_auto else 0), 0.8),
        replace(end, signal=-1) if to_auto else replace(MANUAL, stretch=1.02),
    ]


def blink_states():
    return ["half", "closed", "half", "open"]

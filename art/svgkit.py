"""Small helpers for writing SVG documents as strings."""

import math

W, H = 1093, 855  # design canvas


def doc(body, width=W, height=H, defs=""):
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" '
        f'xmlns:xlink="http://www.w3.org/1999/xlink" '
        f'width="{width}" height="{height}" viewBox="0 0 {width} {height}">'
        f"<defs>{defs}</defs>{body}</svg>"
    )


def f(v):
    """Compact number formatting for coordinates."""
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


def polar(cx, cy, r, deg):
    """Point at angle deg measured clockwise from straight up."""
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def arc_path(cx, cy, r, a0, a1):
    x0, y0 = polar(cx, cy, r, a0)
    x1, y1 = polar(cx, cy, r, a1)
    large = 1 if abs(a1 - a0) > 180 else 0
    sweep = 1 if a1 > a0 else 0
    return f"M{f(x0)},{f(y0)} A{f(r)},{f(r)} 0 {large} {sweep} {f(x1)},{f(y1)}"


def band_path(cx, cy, r0, r1, a0, a1):
    """Closed ring segment between radii r0 < r1 and angles a0 < a1."""
    xa, ya = polar(cx, cy, r1, a0)
    xb, yb = polar(cx, cy, r1, a1)
    xc, yc = polar(cx, cy, r0, a1)
    xd, yd = polar(cx, cy, r0, a0)
    large = 1 if abs(a1 - a0) > 180 else 0
    return (
        f"M{f(xa)},{f(ya)} A{f(r1)},{f(r1)} 0 {large} 1 {f(xb)},{f(yb)} "
        f"L{f(xc)},{f(yc)} A{f(r0)},{f(r0)} 0 {large} 0 {f(xd)},{f(yd)} Z"
    )


def lin(id_, stops, x1=0, y1=0, x2=0, y2=1, units=None, extra=""):
    u = f' gradientUnits="{units}"' if units else ""
    s = "".join(
        f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in _stops(stops)
    )
    return f'<linearGradient id="{id_}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}"{u}{extra}>{s}</linearGradient>'


def rad(id_, stops, cx=0.5, cy=0.5, r=0.5, fx=None, fy=None, units=None, extra=""):
    u = f' gradientUnits="{units}"' if units else ""
    fxy = ""
    if fx is not None:
        fxy = f' fx="{fx}" fy="{fy}"'
    s = "".join(
        f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in _stops(stops)
    )
    return f'<radialGradient id="{id_}" cx="{cx}" cy="{cy}" r="{r}"{fxy}{u}{extra}>{s}</radialGradient>'


def _stops(stops):
    for st in stops:
        if len(st) == 2:
            yield st[0], st[1], 1
        else:
            yield st


def text(x, y, s, size, family, fill, anchor="middle", weight="normal", spacing=0,
         style="normal", extra=""):
    ls = f' letter-spacing="{spacing}"' if spacing else ""
    return (
        f'<text x="{f(x)}" y="{f(y)}" font-family="{family}" font-size="{size}" '
        f'font-weight="{weight}" font-style="{style}" fill="{fill}" '
        f'text-anchor="{anchor}"{ls} {extra}>{s}</text>'
    )


def mix(c1, c2, t):
    """Blend two #rrggbb colours."""
    a = [int(c1[i:i + 2], 16) for i in (1, 3, 5)]
    b = [int(c2[i:i + 2], 16) for i in (1, 3, 5)]
    return "#" + "".join(f"{round(x + (y - x) * t):02x}" for x, y in zip(a, b))

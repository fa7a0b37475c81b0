"""Raster steps after rasterisation: blurs and shadows worked out on pixels.

A shadow baked into an image has to look exactly like the one the page's web
view would draw for it, so the blur is the one web views use for a Gaussian
of standard deviation s >= 2: three box blurs of width
d = floor(s * 3 * sqrt(2 * pi) / 4 + 0.5), for an even d the first two
centred half a pixel to either side and the third d + 1 wide.
"""

import math
import subprocess
import struct
import zlib

import numpy as np


def _box(a, size, offset, axis):
    """Mean over size pixels, the window starting size // 2 + offset pixels
    before each pixel; zero outside the image."""
    lo = size // 2 + offset
    pad = [(size + 1, size + 1) if ax == axis else (0, 0) for ax in range(a.ndim)]
    c = np.cumsum(np.pad(a, pad), axis=axis, dtype=np.float64)
    c = np.insert(c, 0, 0.0, axis=axis)
    idx = np.arange(a.shape[axis]) + size + 1
    return (np.take(c, idx - lo + size, axis=axis) - np.take(c, idx - lo, axis=axis)) / size


def gaussian_blur(a, sigma):
    """a (2-D float array) blurred as a web view blurs for a standard deviation >= 2."""
    d = int(math.floor(sigma * 3 * math.sqrt(2 * math.pi) / 4 + 0.5))
    passes = [(d, 0)] * 3 if d % 2 else [(d, 0), (d, -1), (d + 1, 0)]
    for axis in (1, 0):
        for size, offset in passes:
            a = _box(a, size, offset, axis)
    return a


def drop_shadow(rgba, dx, dy, sigma, opacity):
    """The image over its own shadow: its alpha blurred, moved by (dx, dy) and
    painted black at the opacity, as a drop-shadow filter draws it. rgba is
    an (h, w, 4) uint8 array with straight alpha; so is the result."""
    alpha = rgba[:, :, 3] / 255.0
    shadow = np.roll(gaussian_blur(alpha, sigma), (dy, dx), axis=(0, 1)) * opacity
    a = alpha + shadow * (1 - alpha)
    colour = rgba[:, :, :3] * alpha[:, :, None]          # the shadow is black: only the image adds colour
    out = np.zeros(rgba.shape, dtype=np.float64)
    lit = a > 0
    out[lit, :3] = colour[lit] / a[lit, None]
    out[:, :, 3] = a * 255
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def read_png(path):
    """(h, w, 4) uint8 array of a PNG, straight alpha."""
    width, height = (int(v) for v in subprocess.run(
        ["identify", "-format", "%w %h", str(path)], check=True, capture_output=True, text=True).stdout.split())
    raw = subprocess.run(["convert", str(path), "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(height, width, 4)


def write_png(path, rgba):
    """An 8-bit RGBA PNG, byte for byte the same for the same pixels (no
    dates or other metadata)."""
    height, width, _ = rgba.shape
    rows = rgba.astype(np.int16).reshape(height, width * 4)
    prev = np.zeros_like(rows[0])
    data = bytearray()
    for row in rows:
        left = np.concatenate([np.zeros(4, np.int16), row[:-4]])
        candidates = [row, row - left, row - prev]          # None, Sub, Up
        costs = [np.abs(((c + 128) % 256) - 128).sum() for c in candidates]
        kind = int(np.argmin(costs))
        data.append(kind)
        data += (candidates[kind] % 256).astype(np.uint8).tobytes()
        prev = row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(data), 9)))
        f.write(chunk(b"IEND", b""))

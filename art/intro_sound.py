"""The intro sound, synthesised: darkness, the spotlight, PIRKET waking up,
the iris opening onto the device.

Events are placed on the picture's timeline: the spotlight comes on at 2 s,
the wake-up animation starts at 3 s and runs its 57 frames, the iris opens
when the animation ends (about 8.5 s) and takes 1.2 s.
"""

import wave

import numpy as np

from pirket import INTRO_DURATIONS_MS

RATE = 48000
LENGTH_S = 10.6
PEAK = 10 ** (-9 / 20)           # final peak level, -9 dBFS

SPOT_S = 2.0
ANIM_S = 3.0
FRAME_S = ANIM_S + np.concatenate([[0], np.cumsum(INTRO_DURATIONS_MS)]) / 1000.0
IRIS_S = FRAME_S[-1]

rng = np.random.default_rng(18)
N = int(LENGTH_S * RATE)
t_all = np.arange(N) / RATE


def midi(m):
    return 440.0 * 2 ** ((m - 69) / 12)


def env_adsr(n, a, d, s, r, sustain_s):
    """Attack/decay/sustain/release envelope over n samples (times in seconds)."""
    t = np.arange(n) / RATE
    e = np.where(t < a, t / max(a, 1e-6), 1.0)
    e = np.where(t >= a, s + (1 - s) * np.exp(-(t - a) / max(d, 1e-6)), e)
    rel = np.clip((t - sustain_s) / max(r, 1e-6), 0, 1)
    return e * (1 - rel) ** 2


def one_pole_lp(x, hz):
    a = np.exp(-2 * np.pi * hz / RATE)
    y = np.empty_like(x)
    acc = 0.0
    for i in range(len(x)):
        acc = (1 - a) * x[i] + a * acc
        y[i] = acc
    return y


def fft_filter(x, lo, hi):
    """Brick-ish band-pass in the frequency domain with soft edges."""
    spectrum = np.fft.rfft(x)
    fr = np.fft.rfftfreq(len(x), 1 / RATE)
    w = 1 / (1 + (lo / np.maximum(fr, 1)) ** 4) / (1 + (fr / hi) ** 4)
    return np.fft.irfft(spectrum * w, len(x))


class Mix:
    def __init__(self):
        self.buf = np.zeros((N, 2))

    def add(self, start_s, mono, gain=1.0, pan=0.0):
        i0 = int(start_s * RATE)
        n = min(len(mono), N - i0)
        if n <= 0:
            return
        l = np.cos((pan + 1) * np.pi / 4) * gain
        r = np.sin((pan + 1) * np.pi / 4) * gain
        self.buf[i0:i0 + n, 0] += mono[:n] * l
        self.buf[i0:i0 + n, 1] += mono[:n] * r


def bell(freq, dur, bright=2.0, decay=0.9):
    """FM bell / celesta tone."""
    n = int(dur * RATE)
    t = np.arange(n) / RATE
    idx = bright * np.exp(-t / 0.25)
    y = np.sin(2 * np.pi * freq * t + idx * np.sin(2 * np.pi * freq * 3.5 * t))
    y += 0.3 * np.sin(2 * np.pi * freq * 2 * t) * np.exp(-t / 0.3)
    return y * np.exp(-t / decay) * np.minimum(1, t / 0.003)


def pad(freqs, dur, attack, release):
    n = int(dur * RATE)
    t = np.arange(n) / RATE
    y = np.zeros(n)
    for k, fq in enumerate(freqs):
        for det in (-0.35, 0.0, 0.4):
            ph = rng.uniform(0, 2 * np.pi)
            f0 = fq * 2 ** (det / 1200 * 10)
            # soft triangle-ish: fundamental plus weak odd harmonics
            y += (np.sin(2 * np.pi * f0 * t + ph) + np.sin(2 * np.pi * 3 * f0 * t + ph) / 12) / 3
    e = np.minimum(1, t / attack) * np.clip((dur - t) / release, 0, 1) ** 1.5
    return y / len(freqs) * e


def glide(f0, f1, dur, shape="exp", vib=0.0, wave_="sine"):
    n = int(dur * RATE)
    t = np.arange(n) / RATE
    u = t / dur
    if shape == "exp":
        fr = f0 * (f1 / f0) ** u
    else:
        fr = f0 + (f1 - f0) * np.sin(u * np.pi / 2)
    fr = fr * (1 + vib * np.sin(2 * np.pi * 5.5 * t))
    ph = 2 * np.pi * np.cumsum(fr) / RATE
    if wave_ == "saw":
        y = sum(np.sin(k * ph) / k for k in range(1, 9))
    else:
        y = np.sin(ph)
    return y


def noise(dur):
    return rng.standard_normal(int(dur * RATE))


def build():
    m = Mix()
    # -- darkness: a low drone swelling in, and a breath of air before the light
    drone = pad([midi(33), midi(40), midi(45)], SPOT_S + 1.4, 1.6, 1.2)
    m.add(0.0, one_pole_lp(drone, 500), 0.5)
    air = fft_filter(noise(1.2), 400, 3000) * np.linspace(0, 1, int(1.2 * RATE)) ** 2
    m.add(SPOT_S - 1.2, air, 0.05, pan=-0.3)

    # -- the spotlight: a heavy switch, then a soft glow of a chord
    thump_n = int(0.35 * RATE)
    tt = np.arange(thump_n) / RATE
    thump = np.sin(2 * np.pi * 62 * tt) * np.exp(-tt / 0.09)
    click = fft_filter(noise(0.03), 1500, 9000) * np.exp(-np.arange(int(0.03 * RATE)) / RATE / 0.004)
    m.add(SPOT_S, thump, 0.55)
    m.add(SPOT_S, click, 0.35, pan=0.1)
    m.add(SPOT_S + 0.02, pad([midi(62), midi(66), midi(69), midi(73)], 2.2, 0.5, 1.0), 0.35)

    # -- asleep: two slow, soft breaths
    for k, start in enumerate((SPOT_S + 0.25, SPOT_S + 0.95)):
        br = fft_filter(noise(0.6), 300, 1400)
        br *= np.sin(np.linspace(0, np.pi, len(br))) ** 2
        m.add(start, br, 0.05 + 0.02 * k, pan=-0.35)

    # -- waking up, frame by frame
    F = FRAME_S
    for k, note in enumerate((79, 84)):                     # antennae light up
        m.add(F[9] + 0.09 * k, glide(midi(note) * 0.8, midi(note), 0.12) * np.exp(-np.arange(int(0.12 * RATE)) / RATE / 0.06), 0.16, pan=0.2 * (k * 2 - 1))
    for k, note in enumerate((76, 79, 76, 81)):             # eyes flutter open
        m.add(F[13 + k], bell(midi(note), 1.2, 1.2, 0.5), 0.16, pan=-0.2 + 0.13 * k)
    for k in range(6):                                      # rubbing an eye
        rub = fft_filter(noise(0.07), 900 + 200 * (k % 2), 4000)
        rub *= np.sin(np.linspace(0, np.pi, len(rub)))
        m.add(F[17 + k], rub, 0.08, pan=-0.25)
    yawn = glide(330, 520, 0.25, "sin", 0.01, "saw")        # the yawn: up, hold, down
    yawn = np.concatenate([yawn, glide(520, 260, 0.35, "exp", 0.015, "saw")])
    yawn = fft_filter(yawn, 250, 1400) * np.sin(np.linspace(0, np.pi, len(yawn))) ** 0.8
    m.add(F[23] + 0.02, yawn, 0.17)
    whistle = glide(midi(60), midi(84), F[40] - F[29], "exp", 0.004)   # stretching up
    whistle *= np.minimum(1, np.linspace(0, 4, len(whistle))) * np.linspace(0.6, 1, len(whistle))
    m.add(F[29], whistle, 0.09, pan=0.1)
    for k, note in enumerate((96, 100, 103)):                # sparkle at the top of the stretch
        m.add(F[40] + 0.04 * k, bell(midi(note), 1.0, 1.5, 0.35), 0.07, pan=0.3 - 0.3 * k)
    for k, (f0, f1) in enumerate(((520, 260), (420, 280))):  # bounce
        n = int(0.22 * RATE)
        m.add(F[41] + 0.17 * k, glide(f0, f1, 0.22) * np.exp(-np.arange(n) / RATE / 0.08), 0.14)
    for k, note in enumerate((74, 77)):                      # looking round
        m.add(F[48 + 2 * k], bell(midi(note), 0.6, 0.8, 0.25), 0.1, pan=0.4 * (1 - 2 * k))
    for k, note in enumerate((72, 76, 79, 84)):              # hello!
        m.add(F[53] + 0.085 * k, bell(midi(note), 1.6, 1.8, 0.7), 0.17, pan=-0.3 + 0.2 * k)

    # -- the iris opens: a whoosh and a warm chord that blooms and fades
    wsh = fft_filter(noise(1.4), 200, 5000)
    wsh *= np.sin(np.linspace(0, np.pi, len(wsh))) ** 2
    m.add(IRIS_S - 0.1, wsh, 0.06)
    m.add(IRIS_S, pad([midi(48), midi(55), midi(60), midi(64), midi(67), midi(74)], LENGTH_S - IRIS_S, 0.35, 1.4), 0.5)
    m.add(IRIS_S + 0.05, bell(midi(84), 2.0, 1.0, 1.0), 0.08, pan=0.25)
    m.add(IRIS_S + 0.2, bell(midi(91), 2.0, 1.0, 0.9), 0.05, pan=-0.25)
    return m.buf


def reverb(x, seconds=1.6, wet=0.22):
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    out = np.empty_like(x)
    for ch in range(2):
        ir = rng.standard_normal(n) * np.exp(-t / (seconds / 6.9))
        ir = fft_filter(ir, 120, 7000)
        ir /= np.sqrt(np.sum(ir ** 2))
        size = 1 << int(np.ceil(np.log2(len(x) + n)))
        wet_sig = np.fft.irfft(np.fft.rfft(x[:, ch], size) * np.fft.rfft(ir, size), size)[:len(x)]
        out[:, ch] = x[:, ch] + wet * wet_sig
    return out


def render(path):
    x = reverb(build())
    # fade the very end and normalise to a quiet peak
    fade = int(0.3 * RATE)
    x[-fade:] *= np.linspace(1, 0, fade)[:, None] ** 2
    x *= PEAK / np.max(np.abs(x))
    pcm = np.round(x * 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


if __name__ == "__main__":
    import sys
    render(sys.argv[1])

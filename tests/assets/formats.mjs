// Minimal readers for the three file formats the page embeds: PNG (header and
// 8-bit pixels, for alpha probes), WebP (still and animated, headers only) and
// RIFF/WAVE (format and sample data). Every reader throws a descriptive Error
// on a malformed file instead of returning partial results.
import { inflateSync } from 'node:zlib';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

export function sniff(buf) {
  if (buf.length >= 8 && buf.subarray(0, 8).equals(PNG_SIGNATURE)) return 'image/png';
  if (buf.length >= 12 && buf.toString('latin1', 0, 4) === 'RIFF') {
    const form = buf.toString('latin1', 8, 12);
    if (form === 'WEBP') return 'image/webp';
    if (form === 'WAVE') return 'audio/wav';
  }
  return 'unknown';
}

// ---- PNG -------------------------------------------------------------------------

export function readPng(buf) {
  if (sniff(buf) !== 'image/png') throw new Error('not a PNG file');
  let pos = 8;
  let ihdr = null;
  const idat = [];
  let ended = false;
  while (pos + 8 <= buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    if (pos + 12 + len > buf.length) throw new Error(`PNG chunk ${type} runs past the end of the file`);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      if (len !== 13) throw new Error('PNG IHDR has the wrong length');
      ihdr = {
        width: data.readUInt32BE(0), height: data.readUInt32BE(4),
        bitDepth: data[8], colourType: data[9], interlace: data[12],
      };
    } else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') { ended = true; break; }
    pos += 12 + len;
  }
  if (!ihdr) throw new Error('PNG has no IHDR chunk');
  if (!ended) throw new Error('PNG has no IEND chunk (truncated?)');
  if (!idat.length) throw new Error('PNG has no image data');
  const hasAlpha = ihdr.colourType === 4 || ihdr.colourType === 6;
  return { ...ihdr, hasAlpha, idat: Buffer.concat(idat) };
}

const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

// Decodes non-interlaced 8-bit greyscale/RGB(A) PNGs to RGBA rows.
export function decodePng(buf) {
  const png = readPng(buf);
  const ch = CHANNELS[png.colourType];
  if (!ch || png.bitDepth !== 8 || png.interlace !== 0) {
    throw new Error(`unsupported PNG layout (colour type ${png.colourType}, depth ${png.bitDepth})`);
  }
  const raw = inflateSync(png.idat);
  const stride = png.width * ch;
  if (raw.length !== (stride + 1) * png.height) throw new Error('PNG image data has the wrong size');
  const px = Buffer.alloc(stride * png.height);
  for (let y = 0; y < png.height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = px.subarray(y * stride, (y + 1) * stride);
    const up = y ? px.subarray((y - 1) * stride, y * stride) : null;
    for (let i = 0; i < stride; i++) {
      const a = i >= ch ? out[i - ch] : 0;
      const b = up ? up[i] : 0;
      const c = up && i >= ch ? up[i - ch] : 0;
      let v = src[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) >> 1; break;
        case 4: {
          const p = a + b - c;
          const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`PNG row ${y} has unknown filter ${filter}`);
      }
      out[i] = v & 0xff;
    }
  }
  return {
    width: png.width,
    height: png.height,
    rgbaAt(x, y) {
      const i = (y * png.width + x) * ch;
      if (ch === 4) return [px[i], px[i + 1], px[i + 2], px[i + 3]];
      if (ch === 3) return [px[i], px[i + 1], px[i + 2], 255];
      if (ch === 2) return [px[i], px[i], px[i], px[i + 1]];
      return [px[i], px[i], px[i], 255];
    },
    alphaAt(x, y) {
      if (ch === 4) return px[(y * png.width + x) * 4 + 3];
      if (ch === 2) return px[(y * png.width + x) * 2 + 1];
      return 255;
    },
  };
}

// ---- WebP ------------------------------------------------------------------------

function walk(buf, pos, end) {
  const chunks = [];
  while (pos + 8 <= end) {
    const id = buf.toString('latin1', pos, pos + 4);
    const len = buf.readUInt32LE(pos + 4);
    if (pos + 8 + len > end) throw new Error(`RIFF chunk ${id} runs past the end`);
    chunks.push({ id, data: buf.subarray(pos + 8, pos + 8 + len) });
    pos += 8 + len + (len & 1);
  }
  return chunks;
}

function riffChunks(buf, form) {
  if (buf.length < 12 || buf.toString('latin1', 0, 4) !== 'RIFF' || buf.toString('latin1', 8, 12) !== form) {
    throw new Error(`not a RIFF/${form} file`);
  }
  const declared = buf.readUInt32LE(4) + 8;
  if (declared > buf.length) throw new Error(`RIFF size ${declared} exceeds the file (${buf.length} bytes): truncated`);
  return walk(buf, 12, declared);
}

function bitstreamSize(chunk) {
  const d = chunk.data;
  if (chunk.id === 'VP8 ') {
    if (d.length < 10 || d[3] !== 0x9d || d[4] !== 0x01 || d[5] !== 0x2a) throw new Error('bad VP8 frame header');
    return { width: d.readUInt16LE(6) & 0x3fff, height: d.readUInt16LE(8) & 0x3fff, lossy: true };
  }
  if (chunk.id === 'VP8L') {
    if (d.length < 5 || d[0] !== 0x2f) throw new Error('bad VP8L signature');
    const bits = d.readUInt32LE(1);
    return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1, lossy: false, alpha: !!((bits >> 28) & 1) };
  }
  return null;
}

export function readWebp(buf) {
  const chunks = riffChunks(buf, 'WEBP');
  if (!chunks.length) throw new Error('WebP has no chunks');
  const first = chunks[0];
  if (first.id === 'VP8X') {
    const d = first.data;
    if (d.length < 10) throw new Error('VP8X chunk too short');
    const flags = d[0];
    const info = {
      width: d.readUIntLE(4, 3) + 1,
      height: d.readUIntLE(7, 3) + 1,
      alpha: !!(flags & 0x10),
      animated: !!(flags & 0x02),
      frames: [],
      loops: null,
    };
    for (const c of chunks) {
      if (c.id === 'ANIM') info.loops = c.data.readUInt16LE(4);
      if (c.id === 'ANMF') {
        const fd = c.data;
        const frame = {
          x: fd.readUIntLE(0, 3) * 2, y: fd.readUIntLE(3, 3) * 2,
          width: fd.readUIntLE(6, 3) + 1, height: fd.readUIntLE(9, 3) + 1,
          durationMs: fd.readUIntLE(12, 3),
        };
        if (fd.length < 16) throw new Error('ANMF chunk too short');
        const inner = walk(fd, 16, fd.length);
        if (!inner.some((ic) => bitstreamSize(ic))) throw new Error('animation frame without image data');
        info.frames.push(frame);
      }
    }
    const still = chunks.find((c) => bitstreamSize(c));
    if (!info.animated && !still) throw new Error('WebP has no image data');
    if (info.animated && !info.frames.length) throw new Error('animated WebP has no frames');
    if (still) {
      const s = bitstreamSize(still);
      if (s.width !== info.width || s.height !== info.height) throw new Error('WebP bitstream size differs from its canvas');
    }
    return info;
  }
  const s = bitstreamSize(first);
  if (!s) throw new Error(`WebP starts with an unexpected chunk ${first.id}`);
  return { width: s.width, height: s.height, alpha: !!s.alpha, animated: false, frames: [], loops: null };
}

// ---- WAVE ------------------------------------------------------------------------

export function readWav(buf) {
  const chunks = riffChunks(buf, 'WAVE');
  const fmt = chunks.find((c) => c.id === 'fmt ');
  const data = chunks.find((c) => c.id === 'data');
  if (!fmt || fmt.data.length < 16) throw new Error('WAVE file has no valid fmt chunk');
  if (!data) throw new Error('WAVE file has no data chunk');
  const format = fmt.data.readUInt16LE(0);
  const channels = fmt.data.readUInt16LE(2);
  const sampleRate = fmt.data.readUInt32LE(4);
  const blockAlign = fmt.data.readUInt16LE(12);
  const bitsPerSample = fmt.data.readUInt16LE(14);
  if (!channels || !sampleRate || blockAlign !== channels * bitsPerSample / 8) throw new Error('inconsistent WAVE format');
  if (data.data.length % blockAlign) throw new Error('WAVE data is not a whole number of frames');
  const frames = data.data.length / blockAlign;
  return {
    format, channels, sampleRate, bitsPerSample, frames,
    durationS: frames / sampleRate,
    samples: data.data,
  };
}

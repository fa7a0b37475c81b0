// The readers behind the asset check must reject damaged files rather than
// let a broken asset pass: small hand-made fixtures of each kind of damage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import { sniff, readPng, decodePng, readWebp, readWav } from './formats.mjs';

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  return Buffer.concat([len, Buffer.from(type, 'latin1'), data, Buffer.alloc(4)]); // CRC not checked
}

function png(width, height, colourType, rows, filter = 0) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = colourType;
  const raw = Buffer.concat(rows.map((r) => Buffer.concat([Buffer.from([filter]), Buffer.from(r)])));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

function riff(form, chunks) {
  const body = Buffer.concat(chunks.map(([id, data]) => {
    const h = Buffer.alloc(8);
    h.write(id, 0, 'latin1');
    h.writeUInt32LE(data.length, 4);
    return Buffer.concat([h, data, data.length & 1 ? Buffer.alloc(1) : Buffer.alloc(0)]);
  }));
  const head = Buffer.alloc(12);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(body.length + 4, 4);
  head.write(form, 8, 'latin1');
  return Buffer.concat([head, body]);
}

function vp8l(width, height) {
  const d = Buffer.alloc(5);
  d[0] = 0x2f;
  d.writeUInt32LE(((width - 1) & 0x3fff) | (((height - 1) & 0x3fff) << 14) | (1 << 28), 1);
  return d;
}

function fmt(channels, rate, bits) {
  const d = Buffer.alloc(16);
  d.writeUInt16LE(1, 0);
  d.writeUInt16LE(channels, 2);
  d.writeUInt32LE(rate, 4);
  d.writeUInt32LE(rate * channels * bits / 8, 8);
  d.writeUInt16LE(channels * bits / 8, 12);
  d.writeUInt16LE(bits, 14);
  return d;
}

const goodPng = png(2, 2, 6, [[1, 2, 3, 0, 4, 5, 6, 255], [7, 8, 9, 128, 10, 11, 12, 64]]);

test('a well-formed RGBA PNG decodes to its alpha values, for every row filter', () => {
  for (const filter of [0, 1, 2]) {
    // with filters 1 and 2 the stored bytes are deltas; encode them so the result is the same picture
    const rows = [[1, 2, 3, 0, 4, 5, 6, 255], [7, 8, 9, 128, 10, 11, 12, 64]];
    const enc = rows.map((r, y) => r.map((v, i) => {
      if (filter === 1) return (v - (i >= 4 ? r[i - 4] : 0)) & 0xff;
      if (filter === 2) return (v - (y ? rows[y - 1][i] : 0)) & 0xff;
      return v;
    }));
    const img = decodePng(png(2, 2, 6, enc, filter));
    assert.deepEqual([img.alphaAt(0, 0), img.alphaAt(1, 0), img.alphaAt(0, 1), img.alphaAt(1, 1)], [0, 255, 128, 64]);
  }
});

const DAMAGED = [
  ['PNG cut short', () => readPng(goodPng.subarray(0, goodPng.length - 14)), /IEND|past the end/],
  ['PNG with another signature', () => readPng(Buffer.from('GIF89a........')), /not a PNG/],
  ['PNG rows of the wrong length', () => decodePng(png(3, 2, 6, [[1, 2, 3, 4], [5, 6, 7, 8]])), /wrong size/],
  ['PNG with an unknown row filter', () => decodePng(png(1, 1, 6, [[1, 2, 3, 4]], 9)), /unknown filter/],
  ['WebP whose RIFF size exceeds the file', () => readWebp(riff('WEBP', [['VP8L', vp8l(4, 4)]]).subarray(0, 20)), /truncated|past the end/],
  ['WebP without image data', () => readWebp(riff('WEBP', [['EXIF', Buffer.alloc(4)]])), /unexpected chunk/],
  ['WebP canvas that disagrees with its bitstream', () => {
    const x = Buffer.alloc(10);
    x[0] = 0x10;
    x.writeUIntLE(399, 4, 3);
    x.writeUIntLE(399, 7, 3);
    return readWebp(riff('WEBP', [['VP8X', x], ['VP8L', vp8l(200, 400)]]));
  }, /differs/],
  ['animated WebP without frames', () => {
    const x = Buffer.alloc(10);
    x[0] = 0x12;
    return readWebp(riff('WEBP', [['VP8X', x], ['ANIM', Buffer.alloc(6)]]));
  }, /no frames/],
  ['WAVE without data', () => readWav(riff('WAVE', [['fmt ', fmt(2, 48000, 16)]])), /no data/],
  ['WAVE with a torn last frame', () => readWav(riff('WAVE', [['fmt ', fmt(2, 48000, 16)], ['data', Buffer.alloc(6)]])), /whole number/],
  ['WAVE with an inconsistent block size', () => {
    const f = fmt(2, 48000, 16);
    f.writeUInt16LE(3, 12);
    return readWav(riff('WAVE', [['fmt ', f], ['data', Buffer.alloc(12)]]));
  }, /inconsistent/],
];

for (const [what, run, message] of DAMAGED) {
  test(`rejects a damaged file: ${what}`, () => {
    assert.throws(run, message);
  });
}

test('file types are told apart by their headers, not their names', () => {
  const table = [
    [goodPng, 'image/png'],
    [riff('WEBP', [['VP8L', vp8l(4, 4)]]), 'image/webp'],
    [riff('WAVE', [['fmt ', fmt(1, 44100, 16)], ['data', Buffer.alloc(4)]]), 'audio/wav'],
    [riff('AVI ', []), 'unknown'],
    [Buffer.from('<svg/>'), 'unknown'],
  ];
  for (const [buf, mime] of table) assert.equal(sniff(buf), mime);
  const wav = readWav(table[2][0]);
  assert.equal(wav.frames, 2);
  assert.equal(readWebp(table[1][0]).width, 4);
});

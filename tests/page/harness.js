// Shared fixture of the page tests: a local file server for ui/, Debian's Chromium
// driven by playwright-core, a recording stand-in for the plug-in's bridge, and
// Playwright's clock so that timers run only when a test advances them.
import { chromium } from 'playwright-core';
import http from 'node:http';
import zlib from 'node:zlib';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const uiDir = path.join(repoRoot, 'ui');
export const artifactsDir = path.join(repoRoot, 'test-artifacts', 'page');

// PAGE_ASSETS_DIR points the server at another asset folder (e.g. local stand-ins).
const assetsDir = process.env.PAGE_ASSETS_DIR
  ? path.resolve(process.env.PAGE_ASSETS_DIR)
  : path.join(uiDir, 'assets');

const MIME = {
  '.html': 'text/html', '.png': 'image/png', '.webp': 'image/webp', '.wav': 'audio/wav',
};

export const DESIGN_W = 1093;
export const DESIGN_H = 855;

// What the native side sends on every tick while nothing plays, in MANUAL at 0 dB.
export const IDLE_FRAME = Object.freeze({
  rms: -100, peak: -100, vu: -100, gain: 0, maxPeak: -100, led: 0, paramGain: 0, auto: 0,
  active: 0, playing: 0, autoRms: -100, firstShow: 1, firstLaunch: 0, bypass: 0, autoStopArmed: 0,
});

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file = null;
    if (url.pathname === '/' || url.pathname === '/index.html') file = path.join(uiDir, 'index.html');
    else if (url.pathname.startsWith('/assets/')) file = path.join(assetsDir, path.basename(url.pathname));
    else if (url.pathname === '/blank') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!DOCTYPE html><title>blank</title>');
      return;
    }
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': MIME[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, origin: 'http://127.0.0.1:' + server.address().port });
    });
  });
}

export async function startEnv() {
  const { server, origin } = await startServer();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  return { server, origin, browser, pools: {} };
}

export async function stopEnv(env) {
  if (!env) return;
  await env.browser.close();
  await new Promise((resolve) => env.server.close(resolve));
}

// Installed before the page's script: records every event the page emits (unless the
// tab is marked to run without the native bridge) and every sound the page starts.
// Marks in window.name, set by openPage, select the variants.
const BRIDGE_RECORDER = `
  (function () {
    var marks = (window.name || '').split(' ');
    if (marks.indexOf('no-bridge') < 0) {
      window.__sent = [];
      window.__JUCE__ = { backend: { emitEvent: function (id, payload) {
        window.__sent.push({ id: id, payload: JSON.parse(JSON.stringify(payload === undefined ? null : payload)),
          t: performance.now() });
      } } };
    }
    if (marks.indexOf('no-audio-context') >= 0) {
      delete window.AudioContext;
      delete window.webkitAudioContext;
    }
    window.__audioStarts = [];
    if (window.AudioBufferSourceNode) {
      var start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function () {
        window.__audioStarts.push({ frames: this.buffer ? this.buffer.length : 0, t: performance.now() });
        return start.apply(this, arguments);
      };
    }
    window.__mediaPlays = [];
    var play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      window.__mediaPlays.push(performance.now());
      return play.apply(this, arguments);
    };
  })();
`;

export class PageDriver {
  constructor(env, slot) {
    this.env = env;
    this.slot = slot;
    this.context = slot.context;
    this.page = slot.page;
    slot.log = { requests: [], errors: [], warnings: [] };
  }

  get requests() { return this.slot.log.requests; }
  get errors() { return this.slot.log.errors; }
  get warnings() { return this.slot.log.warnings; }

  // Every bridge event since the last clearSent, optionally only one id.
  async sent(id) {
    const all = await this.page.evaluate(() => window.__sent || []);
    return id ? all.filter((e) => e.id === id) : all;
  }

  async clearSent() { await this.page.evaluate(() => { if (window.__sent) window.__sent.length = 0; }); }

  // One telemetry call as the native editor makes it, on top of an idle frame.
  async dsp(fields = {}, base = IDLE_FRAME) {
    await this.page.evaluate((d) => window.updateDsp(d), Object.assign({}, base, fields));
  }

  async dspRaw(data) { await this.page.evaluate((d) => window.updateDsp(d), data); }

  // Telemetry at the native rate (33 ms) for a span of time.
  async stream(fields, ms, base = IDLE_FRAME) {
    const frame = Object.assign({}, base, fields);
    await this.play(Array.from({ length: Math.ceil(ms / 33) }, () => frame));
  }

  // Telemetry frames as the editor's 33 ms timer delivers them, one after the other,
  // each followed by 33 ms of page time. The calls are made by a timer inside the page,
  // so the whole run is one step of the clock.
  async play(frames) {
    await this.page.evaluate((list) => {
      let i = 0;
      const next = () => {
        window.updateDsp(list[i++]);
        if (i < list.length) window.__telemetryTimer = setTimeout(next, 33);
      };
      next();
    }, frames);
    await this.page.clock.runFor(frames.length * 33);
  }

  async tick(ms) { await this.page.clock.runFor(ms); }

  // Lets promises that wait on real work (image decoding) settle, then runs timers.
  async settle(ms = 100) {
    for (let i = 0; i < 4; i++) {
      await this.page.waitForTimeout(10);
      await this.page.clock.runFor(Math.ceil(ms / 4));
    }
  }

  // Runs the clock in small steps, letting real work (image decoding) finish in between,
  // until the page condition holds.
  async settleUntil(fn, arg, maxSteps = 60) {
    for (let i = 0; i < maxSteps; i++) {
      if (await this.page.evaluate(fn, arg)) return;
      await this.settle(100);
    }
    throw new Error('page never reached: ' + fn.toString());
  }

  eval(fn, arg) { return this.page.evaluate(fn, arg); }

  async click(selectorOrPoint, opts) {
    if (typeof selectorOrPoint === 'string') {
      await this.page.click(selectorOrPoint, Object.assign({ force: true }, opts));
    } else {
      await this.page.mouse.click(selectorOrPoint[0], selectorOrPoint[1], opts);
    }
  }

  async bubbleText() {
    return this.page.evaluate(() => {
      const b = document.getElementById('speech-bubble');
      if (b.style.display !== 'block' || b.classList.contains('hidden-by-menu')) return null;
      return document.getElementById('pirket-text').textContent;
    });
  }

  async choiceLabels() {
    return this.page.evaluate(() => {
      const o = document.getElementById('pirket-options');
      if (!o.classList.contains('is-shown')) return [];
      return [...o.querySelectorAll('.bubble-btn')].map((b) => b.textContent);
    });
  }

  async clickChoice(label) {
    await this.page.locator('#pirket-options .bubble-btn', { hasText: label }).first().click({ force: true });
  }

  // Waits in real time (CSS animations are not on the fake clock) for a page condition.
  async until(fn, arg, timeoutMs = 3000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      if (await this.page.evaluate(fn, arg)) return true;
      if (Date.now() > end) throw new Error('condition not met in time: ' + fn.toString());
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  // Hands the tab back for the next test: navigating away ends the page and its timers.
  async close() {
    await this.page.unrouteAll({ behavior: 'ignoreErrors' });
    await this.page.goto(this.env.origin + '/blank');
    (this.env.pools[this.slot.key] ||= []).push(this.slot);
  }
}

// A browser tab with the request filter, the bridge recorder and the paused clock.
// Tabs are reused between tests (fresh storage each time): opening a tab is the
// slowest step of a test.
async function acquireSlot(env, screen) {
  const key = screen.width + 'x' + screen.height;
  const pool = env.pools[key] || [];
  if (pool.length) return pool.pop();
  const context = await env.browser.newContext({
    viewport: { width: DESIGN_W, height: DESIGN_H }, screen, deviceScaleFactor: 1,
  });
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(env.origin + '/') || url.startsWith('data:')) route.continue();
    else route.abort();
  });
  await context.addInitScript(BRIDGE_RECORDER);
  const page = await context.newPage();
  const slot = { key, context, page, log: { requests: [], errors: [], warnings: [] } };
  context.on('request', (r) => slot.log.requests.push(r.url()));
  page.on('pageerror', (e) => slot.log.errors.push(String(e && e.stack || e)));
  page.on('console', (m) => {
    if (m.type() === 'warning') slot.log.warnings.push(m.text());
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) slot.log.errors.push(m.text());
  });
  await page.clock.install({ time: 1_000_000 });
  await page.clock.pauseAt(1_000_000 + 1000);
  await page.goto(env.origin + '/blank');
  return slot;
}

// Opens the page with fresh web storage. `storage` seeds it before the page loads;
// `bridge: false` leaves out the native bridge, `audioContext: false` the Web Audio
// API; `screen` is the monitor the window is on; `routes` answers requests of the
// page itself ({ url glob: handler }).
export async function openPage(env, opts = {}) {
  const {
    storage = null, bridge = true, audioContext = true, viewport = { width: DESIGN_W, height: DESIGN_H },
    screen = { width: 2560, height: 1440 }, routes = {},
  } = opts;
  const slot = await acquireSlot(env, screen);
  const driver = new PageDriver(env, slot);
  const page = slot.page;
  const size = page.viewportSize();
  if (!size || size.width !== viewport.width || size.height !== viewport.height) await page.setViewportSize(viewport);
  for (const [glob, handler] of Object.entries(routes)) await page.route(glob, handler);
  const marks = [bridge ? '' : 'no-bridge', audioContext ? '' : 'no-audio-context'].join(' ').trim();
  await page.evaluate(({ s, m }) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(s || {})) localStorage.setItem(k, v);
    window.name = m;
  }, { s: storage, m: marks });
  await page.goto(env.origin + '/index.html', { waitUntil: 'domcontentloaded' });
  return driver;
}

// The device as a returning user sees it: normal start-up, revealed, no greeting line
// unless asked for. `frame` is merged into every telemetry call of the start-up.
export async function openDevice(env, opts = {}) {
  const { frame = {}, greeting = false } = opts;
  const storage = Object.assign({ kestrane_language_selected_v1: '1' }, opts.storage || {});
  const d = await openPage(env, Object.assign({}, opts, { storage }));
  d.frame = Object.assign({}, IDLE_FRAME, { firstShow: greeting ? 1 : 0 }, frame);
  await d.dsp({}, d.frame);
  await d.settle(200);
  await d.dsp({}, d.frame);
  await d.settleUntil(() => getComputedStyle(document.getElementById('black-screen')).display === 'none' &&
    document.getElementById('pirket-img').style.opacity === '1');
  return d;
}

export function ensureArtifactsDir() {
  fs.mkdirSync(artifactsDir, { recursive: true });
  return artifactsDir;
}

// Reads the rotation angle in degrees out of an element's inline transform.
export function angleOf(transform) {
  const m = /rotate\((-?[\d.]+)deg\)/.exec(transform || '');
  return m ? Number(m[1]) : NaN;
}

// A PNG of one colour, for tests that need an image of a given size to exist.
export function solidPng(width, height, rgba = [160, 150, 140, 255]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgba).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

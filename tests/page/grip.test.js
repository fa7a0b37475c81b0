// The resize grip in the bottom-right corner: the widths it asks for, how often, and
// the one-time hint that points the user to it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openDevice as openPlainDevice, openPage as openPlainPage, solidPng } from './harness.js';

const GRIP = [1085, 847];

// The grip's image decides whether there is a grip at all; these tests bring their own.
const gripImage = { '**/assets/OSTREL_Brisko_Drug_Handle.png': (route) => route.fulfill({ status: 200, contentType: 'image/png', body: solidPng(24, 24) }) };
const openDevice = (env, opts = {}) => openPlainDevice(env, Object.assign({ routes: gripImage }, opts));
const openPage = (env, opts = {}) => openPlainPage(env, Object.assign({ routes: gripImage }, opts));

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

async function widths(d) { return (await d.sent('uiResize')).map((e) => e.payload); }

test('dragging the grip asks for the width that keeps the aspect ratio, within the screen', async () => {
  const cases = [
    // screen height  drag (px)  last width requested
    [1440, 200, 1349],          // 855 + 200 = 1055 tall -> 1055 x 1093 / 855
    [1440, -200, 837],          // 655 tall
    [1440, -600, 546],          // never below the minimum
    [1440, 2000, 1657],         // 90 % of 1440 = 1296 tall at most
    [1000, 200, 1151],          // 90 % of 1000 = 900 tall at most
  ];
  for (const [screenHeight, dy, expected] of cases) {
    const d = await openDevice(env, { screen: { width: 2560, height: screenHeight } });
    await d.clearSent();
    await d.page.mouse.move(...GRIP);
    await d.page.mouse.down();
    await d.page.mouse.move(GRIP[0], GRIP[1] + dy, { steps: 5 });
    await d.page.mouse.up();
    const sent = await widths(d);
    assert.deepEqual(sent.at(-1), { w: expected }, `screen ${screenHeight}, drag ${dy}`);
    assert.ok(sent.every((p) => Object.keys(p).length === 1 && Number.isInteger(p.w)), 'only the width is sent');
    const [lo, hi] = [Math.min(1093, expected), Math.max(1093, expected)];
    assert.ok(sent.every((p) => p.w >= lo && p.w <= hi), 'between the start and the limit: ' + sent.map((p) => p.w));
    await d.close();
  }
});

test('fast movement gives at most 25 requests a second and the last position is always sent', async () => {
  const d = await openDevice(env);
  await d.clearSent();
  await d.page.mouse.move(...GRIP);
  await d.page.mouse.down();
  for (let i = 1; i <= 200; i++) {            // a move every 5 ms for one second
    await d.page.mouse.move(GRIP[0], GRIP[1] + i);
    await d.tick(5);
  }
  await d.page.mouse.move(GRIP[0], GRIP[1] + 203);
  await d.page.mouse.up();
  const sent = await d.sent('uiResize');
  const whileMoving = sent.slice(0, -1);         // the release sends at once, whatever the interval
  for (let i = 1; i < whileMoving.length; i++) {
    assert.ok(whileMoving[i].t - whileMoving[i - 1].t >= 40 - 1e-6, 'at least 40 ms apart');
  }
  for (const first of whileMoving) {
    const inSecond = whileMoving.filter((e) => e.t >= first.t && e.t < first.t + 1000).length;
    assert.ok(inSecond <= 25, inSecond + ' requests within one second');
  }
  assert.ok(whileMoving.length >= 20, 'keeps sending while moving: ' + whileMoving.length);
  assert.deepEqual(sent.at(-1).payload, { w: Math.round((855 + 203) * 1093 / 855) }, 'the release sends the last position');
  const unique = new Set(sent.map((e) => e.payload.w));
  assert.equal(unique.size, sent.length, 'no width is sent twice in a row');
  await d.close();
});

test('without the bridge the grip sends nothing and nothing breaks', async () => {
  const d = await openDevice(env, { bridge: false });
  await d.page.mouse.move(...GRIP);
  await d.page.mouse.down();
  await d.page.mouse.move(GRIP[0], GRIP[1] + 100, { steps: 3 });
  await d.page.mouse.up();
  assert.deepEqual(d.errors, []);
  await d.close();
});

function hint(d) {
  return d.eval(() => ({
    pulse: document.getElementById('resize-gripper-img').classList.contains('resize-hint-pulse'),
    text: document.getElementById('speech-bubble').style.display === 'block' ? document.getElementById('pirket-text').textContent : null,
  }));
}

// A first run answered quickly (SKIP, no tutorial, full advice) up to the click that
// closes the last line, after which the hint appears.
async function throughFirstSetup(storage = {}) {
  const d = await openPage(env, { storage: Object.assign({ kestrane_language_selected_v1: '1' }, storage) });
  await d.dsp({ firstLaunch: 1 });
  await d.click('#intro-btn-skip');
  await d.click([200, 100]);
  await d.click([200, 100]);
  await d.clickChoice('いいえ');
  await d.click([200, 100]);
  await d.clickChoice('アドバイスが欲しい');
  await d.tick(1);
  await d.click([200, 100]);
  await d.tick(1);
  return d;
}

test('the resize hint shows once, pulses the grip and goes after 5 s, on a click or on the grip', async () => {
  const ways = [
    // how it is dismissed
    ['time', async (d) => { await d.tick(4990); assert.equal((await hint(d)).pulse, true); await d.tick(20); }],
    ['click', async (d) => { await d.click([200, 100]); }],
    ['grip', async (d) => { await d.page.mouse.move(...GRIP); await d.page.mouse.down(); await d.page.mouse.up(); }],
  ];
  for (const [name, dismiss] of ways) {
    const d = await throughFirstSetup({ kestrane_set_display_time: '長い' });
    const text = await d.eval(() => RESIZE_HINT_LINE);
    assert.deepEqual(await hint(d), { pulse: true, text }, name);
    assert.equal(await d.eval(() => localStorage.getItem('kestrane_resize_hint_seen_v1')), '1');
    await d.clearSent();
    await dismiss(d);
    assert.deepEqual(await hint(d), { pulse: false, text: null }, name);
    if (name === 'click') {
      assert.deepEqual((await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw'), [], 'the click does nothing else');
    }
    await d.page.reload({ waitUntil: 'domcontentloaded' });
    await d.dsp({ firstLaunch: 1 });
    await d.click('#intro-btn-skip');
    await d.click([200, 100]);
    await d.click([200, 100]);
    await d.clickChoice('いいえ');
    await d.click([200, 100]);
    await d.clickChoice('アドバイスが欲しい');
    await d.tick(1);
    await d.click([200, 100]);
    await d.tick(10);
    assert.deepEqual(await hint(d), { pulse: false, text: null }, 'once only');
    await d.close();
  }
});

test('pressing the grip before the hint came marks it seen', async () => {
  const d = await openDevice(env);
  await d.page.mouse.move(...GRIP);
  await d.page.mouse.down();
  await d.page.mouse.up();
  assert.equal(await d.eval(() => localStorage.getItem('kestrane_resize_hint_seen_v1')), '1');
  await d.close();
});

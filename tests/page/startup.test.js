// Opening the editor: the normal start-up behind the curtain, the reveal and the
// returning user's greeting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openPage } from './harness.js';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

const returning = { kestrane_language_selected_v1: '1' };

// Logs every pose the user could see: the mascot opaque while no curtain covers it.
async function watchVisiblePoses(d) {
  await d.eval(() => {
    window.__seen = [];
    const img = document.getElementById('pirket-img');
    const black = document.getElementById('black-screen');
    const iris = document.getElementById('startup-overlay');
    const note = () => {
      const covered = (black.style.display === 'block' && black.style.opacity === '1') ||
        getComputedStyle(iris).display !== 'none';
      if (!covered && img.style.opacity !== '0' && getComputedStyle(img).opacity !== '0') {
        const src = img.getAttribute('src');
        if (window.__seen.at(-1) !== src) window.__seen.push(src);
      }
    };
    const mo = new MutationObserver(note);
    [img, black, iris].forEach((el) => mo.observe(el, { attributes: true }));
  });
}

// Runs the clock in small steps until the curtain has begun to open.
async function revealed(d) {
  for (let i = 0; i < 100; i++) {
    if (await d.eval(() => document.getElementById('black-screen').style.opacity === '0')) return;
    await d.settle(8);
  }
  throw new Error('the curtain never opened');
}

test('a returning user sees the device open onto the stored mode, then a greeting 600 ms later', async () => {
  const cases = [
    // stored state                   pose seen                            greeting
    [{ auto: 0, firstShow: 1 }, ['assets/PIRKET.png'], true],
    [{ auto: 1, firstShow: 1 }, ['assets/PIRKET_Remort_Auto.webp'], true],
    [{ auto: 1, firstShow: 0 }, ['assets/PIRKET_Remort_Auto.webp'], false],   // a second editor in the host
    [{ bypass: 1, firstShow: 1 }, ['assets/PIRKET_Bypass.webp'], true],
  ];
  for (const [frame, poses, greeting] of cases) {
    const d = await openPage(env, { storage: returning });
    await watchVisiblePoses(d);
    await d.dsp(Object.assign({ firstLaunch: 0 }, frame));
    await revealed(d);
    await d.tick(590);
    assert.equal(await d.bubbleText(), null, 'not yet');
    await d.tick(20);
    const text = await d.bubbleText();
    const lines = await d.eval(() => SCENE7_LINES);
    assert.equal(text !== null && lines.includes(text), greeting, JSON.stringify(frame) + ': ' + text);
    await d.tick(5000);
    assert.deepEqual(await d.eval(() => window.__seen), poses, JSON.stringify(frame));
    const sent = (await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw');
    assert.deepEqual(sent, [], 'a normal start-up sends nothing');
    await d.close();
  }
});

test('telemetry that does not say whether this is a first launch waits for the 1000 ms fallback', async () => {
  const d = await openPage(env, { storage: returning });
  const frame = { rms: -100, gain: 0, paramGain: 0, auto: 0, active: 0, bypass: 0 };
  await d.dspRaw(frame);
  await d.settle(200);
  await d.dspRaw(frame);
  assert.equal(await d.eval(() => getComputedStyle(document.getElementById('startup-overlay')).display), 'block');
  await d.tick(900);
  await d.dspRaw(frame);
  await d.settleUntil(() => getComputedStyle(document.getElementById('black-screen')).display === 'none');
  const s = await d.eval(() => ({
    iris: getComputedStyle(document.getElementById('startup-overlay')).display,
    black: getComputedStyle(document.getElementById('black-screen')).display,
    mascot: document.getElementById('pirket-img').style.opacity,
  }));
  assert.deepEqual(s, { iris: 'none', black: 'none', mascot: '1' });
  await d.close();
});

// The device's layers decode off the page's thread; the curtain waits for them as it
// waits for the mascot's pose, at most a second, so the fade never shows a missing layer.
test('the curtain opens once the device\'s layers are decoded, waiting a second at most', async () => {
  const BODY = '**/assets/OSTREL_Brisko_Body_ver5.png';
  const curtain = (d) => d.eval(() => document.getElementById('black-screen').style.opacity);
  const bodyDecoded = (d) => d.eval(() => {
    const img = document.querySelector('#plugin > img[src$="OSTREL_Brisko_Body_ver5.png"]');
    return img.complete && img.naturalWidth > 0;
  });

  // The body arrives late: the curtain stays closed until it is there and decoded.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let d = await openPage(env, { storage: returning, routes: { [BODY]: async (route) => { await held; await route.continue(); } } });
  await d.dsp({ firstLaunch: 0, firstShow: 0 });
  for (let i = 0; i < 10; i++) await d.settle(40);
  assert.equal(await curtain(d), '1', 'closed while the body is missing');
  release();
  await revealed(d);
  assert.equal(await bodyDecoded(d), true, 'opened onto the whole device');
  await d.close();

  // The body never arrives: the curtain opens after a second, as for a pose that never decodes.
  d = await openPage(env, { storage: returning, routes: { [BODY]: () => {} } });
  await d.dsp({ firstLaunch: 0, firstShow: 0 });
  await d.settle(20);
  await d.tick(960);
  await d.settle(8);
  assert.equal(await curtain(d), '1', 'closed just before the second is up');
  await revealed(d);
  assert.equal(await bodyDecoded(d), false);
  await d.close();
});

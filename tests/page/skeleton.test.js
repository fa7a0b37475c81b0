// The page as a whole: scaling, the layer stack, the focus rule, robustness without
// the bridge or the artwork, and that it never reaches beyond its own files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openPage, openDevice, IDLE_FRAME, angleOf } from './harness.js';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

test('the canvas covers the window at any size', async () => {
  const cases = [
    // viewport                 expected scale
    [{ width: 1093, height: 855 }, 1],
    [{ width: 546, height: 427 }, Math.max(546 / 1093, 427 / 855)],
    [{ width: 2186, height: 1710 }, 2],
    [{ width: 1093, height: 856 }, 856 / 855],     // a pixel off: covered, never letterboxed
    [{ width: 1094, height: 855 }, 1094 / 1093],
  ];
  for (const [viewport, scale] of cases) {
    const d = await openPage(env, { viewport });
    const r = await d.eval(() => {
      const p = document.getElementById('plugin').getBoundingClientRect();
      return { w: p.width, h: p.height, t: document.getElementById('plugin').style.transform };
    });
    const applied = Number(/scale\(([\d.]+)\)/.exec(r.t)[1]);
    assert.ok(Math.abs(applied - scale) < 1e-5, JSON.stringify(viewport) + ' gives ' + r.t);
    assert.ok(r.w >= viewport.width - 0.01 && r.h >= viewport.height - 0.01, 'covers ' + JSON.stringify(viewport));
    await d.close();
  }
});

test('the canvas rescales when the window is resized', async () => {
  const d = await openPage(env);
  await d.page.setViewportSize({ width: 546, height: 427 });
  await d.until(() => document.getElementById('plugin').style.transform !== 'scale(1)');
  const t = await d.eval(() => document.getElementById('plugin').style.transform);
  assert.ok(Math.abs(Number(/scale\(([\d.]+)\)/.exec(t)[1]) - Math.max(546 / 1093, 427 / 855)) < 1e-5, t);
  await d.close();
});

test('layers stack in the documented order', async () => {
  const d = await openPage(env);
  const z = await d.eval(() => {
    const ids = ['preload-sprites', 'meter-light-img', 'switch-img', 'needle-img', 'shadow-img',
      'power-switch-between-img', 'power-switch-off2-img', 'power-switch-hitbox', 'knob-ring', 'knob-readout',
      'matched-lamp', 'peak-lamp', 'pirket-img', 'pirket-img-buffer', 'pirket-sprite-layer',
      'pirket-intro-sprite-layer-a', 'pirket-intro-sprite-layer-b', 'pirket-mouth-layer', 'pirket-blink-layer',
      'pirket-hitbox', 'speech-bubble', 'pirket-menu', 'switch-hitbox', 'tutorial-spot', 'intro-spotlight',
      'startup-overlay', 'black-screen', 'intro-click-prompt', 'language-dialog-overlay', 'intro-dialog-overlay',
      'resize-gripper-img'];
    const out = {};
    for (const id of ids) out[id] = getComputedStyle(document.getElementById(id)).zIndex;
    out.body = getComputedStyle(document.querySelector('img[src$="Body_ver5.png"]')).zIndex;
    out.meter = getComputedStyle(document.querySelector('img[src$="Mater_Back4.png"]')).zIndex;
    return out;
  });
  assert.deepEqual(z, {
    'preload-sprites': '-1', meter: '1', 'meter-light-img': '1', 'switch-img': '1', 'needle-img': '2', body: '3',
    'shadow-img': '4', 'power-switch-between-img': '5', 'power-switch-off2-img': '6', 'power-switch-hitbox': '6',
    'knob-ring': '4', 'knob-readout': '5', 'matched-lamp': '4', 'peak-lamp': '4', 'pirket-img': '4',
    'pirket-img-buffer': '21', 'pirket-sprite-layer': '5', 'pirket-intro-sprite-layer-a': '22',
    'pirket-intro-sprite-layer-b': '22', 'pirket-mouth-layer': '6', 'pirket-blink-layer': '7', 'pirket-hitbox': '10',
    'speech-bubble': '9', 'pirket-menu': '11', 'switch-hitbox': '8', 'tutorial-spot': '8', 'intro-spotlight': '16',
    'startup-overlay': '15', 'black-screen': '25', 'intro-click-prompt': '26', 'language-dialog-overlay': '31',
    'intro-dialog-overlay': '30', 'resize-gripper-img': '10',
  });
  await d.close();
});

test('hit areas sit where the artwork draws the controls', async () => {
  const d = await openPage(env);
  const boxes = await d.eval(() => {
    document.getElementById('knob-readout').style.display = 'flex';
    const r = (id) => {
      const el = document.getElementById(id);
      return [el.offsetLeft, el.offsetTop, el.offsetWidth, el.offsetHeight].map((v) => Math.round(v));
    };
    return {
      knob: r('knob-ring'), readout: r('knob-readout'), lamp: r('matched-lamp'), peak: r('peak-lamp'),
      mascot: r('pirket-img'), mascotHit: r('pirket-hitbox'), autoHit: r('switch-hitbox'), powerHit: r('power-switch-hitbox'),
    };
  });
  assert.deepEqual(boxes, {
    knob: [454, 461, 215, 215],       // centred on (561, 569)
    readout: [521, 549, 80, 40],
    lamp: [820, 519, 75, 75],
    peak: [929, 262, 14, 14],
    mascot: [35, 407, 400, 400],
    mascotHit: [131, 522, 208, 282],
    autoHit: [310, 283, 38, 93],
    powerHit: [1027, 265, 49, 111],
  });
  await d.close();
});

test('at load the page is black, the knob hidden, the needle at rest and the meter lit', async () => {
  const d = await openPage(env);
  const s = await d.eval(() => ({
    iris: getComputedStyle(document.getElementById('startup-overlay')).display,
    mascot: getComputedStyle(document.getElementById('pirket-img')).opacity,
    knob: getComputedStyle(document.getElementById('knob-ring')).visibility,
    readout: getComputedStyle(document.getElementById('knob-readout')).visibility,
    needle: document.getElementById('needle-img').style.transform || getComputedStyle(document.getElementById('needle-img')).transform,
    light: document.getElementById('meter-light-img').style.opacity,
    menu: getComputedStyle(document.getElementById('pirket-menu')).display,
    bubble: getComputedStyle(document.getElementById('speech-bubble')).display,
  }));
  assert.equal(s.iris, 'block');
  assert.equal(s.mascot, '0');
  assert.equal(s.knob, 'hidden');
  assert.equal(s.readout, 'hidden');
  assert.match(s.needle, /rotate\(-37deg\)|matrix\(0\.798/);
  assert.equal(s.light, '1');
  assert.equal(s.menu, 'none');
  assert.equal(s.bubble, 'none');
  await d.close();
});

test('without telemetry the normal start-up is taken after 1000 ms and the curtain stays closed', async () => {
  const d = await openPage(env);
  await d.tick(990);
  assert.equal(await d.eval(() => getComputedStyle(document.getElementById('black-screen')).display), 'none');
  await d.tick(20);
  await d.settle(2000);
  const s = await d.eval(() => ({
    black: getComputedStyle(document.getElementById('black-screen')).display,
    blackOpacity: document.getElementById('black-screen').style.opacity,
    iris: getComputedStyle(document.getElementById('startup-overlay')).display,
  }));
  assert.deepEqual(s, { black: 'block', blackOpacity: '1', iris: 'none' });
  // the first telemetry call then opens it
  await d.dsp();
  await d.settleUntil(() => getComputedStyle(document.getElementById('black-screen')).display === 'none');
  await d.close();
});

test('pressing the mouse never takes keyboard focus, and every release hands it back to the host', async () => {
  const d = await openDevice(env);
  await d.clearSent();
  const points = [[200, 100], [561, 569], [1052, 321], [329, 330], [936, 269], [700, 300]];
  for (const [x, y] of points) {
    await d.page.mouse.move(x, y);
    await d.page.mouse.down();
    const prevented = await d.eval(() => document.activeElement === document.body || document.activeElement === null);
    assert.ok(prevented, 'focus stays off the page at ' + x + ',' + y);
    await d.page.mouse.up();
  }
  const defaultPrevented = await d.eval(() => {
    const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    document.getElementById('speech-bubble').dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(defaultPrevented, true);
  const releases = await d.sent('releaseFocusToDaw');
  assert.equal(releases.length, points.length);
  assert.ok(releases.every((e) => e.payload && Object.keys(e.payload).length === 0));
  const focusable = await d.eval(() =>
    [...document.querySelectorAll('button, a, input, textarea, select, [contenteditable]')]
      .filter((el) => el.tabIndex !== -1 || el.matches('input, textarea, select, [contenteditable]'))
      .map((el) => el.id || el.className));
  assert.deepEqual(focusable, []);
  await d.close();
});

test('without the bridge every control still works locally and nothing throws', async () => {
  const d = await openPage(env, { bridge: false });
  await d.dsp();
  await d.settleUntil(() => document.getElementById('pirket-img').style.opacity === '1');
  await d.page.mouse.move(561, 569);
  await d.page.mouse.down();
  await d.page.mouse.move(561, 529, { steps: 4 });
  await d.page.mouse.up();
  await d.page.mouse.wheel(0, -100);
  await d.click([329, 330]);   // AUTO
  await d.click([1052, 321]);  // power
  await d.tick(500);
  const s = await d.eval(() => ({
    knob: document.getElementById('knob-ring').style.transform,
    auto: document.getElementById('switch-img').classList.contains('is-on'),
    bypassed: document.getElementById('power-switch-off2-img').style.opacity,
  }));
  assert.ok(Math.abs(angleOf(s.knob) - 11 / 24 * 145) < 1e-3, s.knob);
  assert.equal(s.auto, true);
  assert.equal(s.bypassed, '1');
  assert.deepEqual(d.errors, []);
  await d.close();
});

test('the page makes no request beyond its own files', async () => {
  const d = await openDevice(env, { greeting: true });
  await d.tick(1000);
  await d.click([329, 330]);
  await d.click([1052, 321]);
  await d.tick(1000);
  const allowed = new Set([
    'index.html', 'OSTRELBrisko_Shadow.png', 'OSTREL_Brisko_UI_Switch.png', 'se_intro_sequence.wav', 'PIRKET.png',
    'PIRKET_Sleep.png', 'PIRKET_MouthOpen.webp', 'PIRKET_MouthOpen_AUTO.webp', 'PIRKET_EyeBlink.webp',
    'PIRKET_IntroAnimeCSS_1.webp', 'PIRKET_IntroAnimeCSS_2.webp', 'PIRKET_IntroAnimeCSS_3.webp',
    'PIRKET_IntroAnimeCSS_4.webp', 'PIRKET_Remort_Auto.webp', 'AUTO_MODO_Freeze.webp', 'Start_Sprite.webp',
    'End_Sprite.webp', 'OSTREL_Brisko_MaterNeedle2.png', 'OSTREL_Brisko_Body_ver5.png',
    'OSTREL_Brisko_Mater_Back4.png', 'OSTREL_Brisko_Mater_Back_Ligh2t.png', 'OSTREL_Brisko_PowerSwitchBetween.png',
    'OSTREL_Brisko_PowerSwitchOff2.png', 'OSTREL_Brisko_Drug_Handle.png', 'PIRKET_Bypass.webp',
    'Manual_to_Bypass.webp', 'Bypass_to_Manual.webp', 'AUTO_to_Bypass.webp', 'Bypass_to_AUTO.webp',
    'OSTREL_Brisko_Lamp.png',
  ]);
  const foreign = d.requests.filter((u) => {
    if (u.startsWith('data:')) return false;
    if (!u.startsWith(env.origin + '/')) return true;
    const p = u.slice(env.origin.length);
    if (p === '/blank') return false;
    if (p === '/index.html') return false;
    return !(p.startsWith('/assets/') && allowed.has(p.slice('/assets/'.length)));
  });
  assert.deepEqual(foreign, []);
  const links = await d.eval(() => document.querySelectorAll('link, script[src], iframe').length);
  assert.equal(links, 0);
  await d.close();
});

test('missing optional images leave no broken-image icon', async () => {
  const d = await openDevice(env);
  const r = await d.eval(() => ['power-switch-between-img', 'power-switch-off2-img', 'resize-gripper-img'].map((id) => {
    const img = document.getElementById(id);
    const broken = img.complete && img.naturalWidth === 0;
    return { id, hidden: getComputedStyle(img).display === 'none', broken };
  }));
  for (const { id, hidden, broken } of r) assert.equal(hidden, broken, id + ' hides itself exactly when its file is missing');
  const noAlt = await d.eval(() => [...document.images].filter((i) => i.getAttribute('alt') !== '').map((i) => i.id));
  assert.deepEqual(noAlt, []);
  await d.close();
});

test('odd telemetry never throws', async () => {
  const d = await openDevice(env);
  const payloads = [
    {}, null, undefined, 42, 'text', [], { rms: 'loud' }, { rms: NaN, peak: Infinity, vu: -Infinity },
    { gain: null, paramGain: undefined, auto: 'yes', bypass: {} }, { active: 1 }, { playing: 1, active: 1, rms: -20 },
    Object.assign({}, IDLE_FRAME, { firstLaunch: 'x', firstShow: null }),
  ];
  for (const p of payloads) await d.eval((x) => window.updateDsp(x), p);
  await d.eval(() => { window.onNativeGainInputResult('abc'); window.onNativeGainInputResult(); });
  await d.tick(2000);
  assert.deepEqual(d.errors, []);
  await d.close();
});

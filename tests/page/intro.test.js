// The first launch: language choice, the sound dialog, the "CLICK" prompt, the intro
// sound with its fallbacks, the visual timeline and the hand-over to the setup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openPage, openDevice } from './harness.js';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

const SOUND_URL = '**/assets/se_intro_sequence.wav';

// A valid WAV file: `seconds` of silence, 16-bit mono.
function wav(seconds = 0.25, rate = 44100) {
  const frames = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + frames * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + frames * 2, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(frames * 2, 40);
  return buf;
}

const sound = {
  good: (route) => route.fulfill({ status: 200, contentType: 'audio/wav', body: wav() }),
  missing: (route) => route.fulfill({ status: 404, body: '' }),
  corrupt: (route) => route.fulfill({ status: 200, contentType: 'audio/wav', body: Buffer.from('not a sound at all') }),
};

function firstLaunch(d, fields = {}) { return d.dsp(Object.assign({ firstLaunch: 1, firstShow: 1 }, fields)); }

function overlays(d) {
  return d.eval(() => {
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    return {
      language: shown('language-dialog-overlay'),
      sound: shown('intro-dialog-overlay'),
      prompt: shown('intro-click-prompt'),
      black: shown('black-screen') && document.getElementById('black-screen').style.opacity === '1',
      iris: shown('startup-overlay'),
    };
  });
}

test('a first launch without a stored language asks for it, then asks about sound in that language', async () => {
  const d = await openPage(env, { routes: { [SOUND_URL]: sound.good } });
  await firstLaunch(d);
  assert.deepEqual(await overlays(d), { language: true, sound: false, prompt: false, black: true, iris: false });
  assert.equal(await d.eval(() => document.querySelector('#language-dialog-overlay p').textContent), 'Language / 言語');
  await d.dsp({ firstLaunch: 1 });
  assert.deepEqual(await d.sent('autoToggled'), [], 'nothing starts before the language is chosen');
  await d.click('#lang-btn-en');
  assert.deepEqual(await overlays(d), { language: false, sound: true, prompt: false, black: true, iris: true });
  assert.equal(await d.eval(() => document.getElementById('intro-dialog-text').textContent), 'This intro sequence includes sound.\nIs that okay?');
  assert.deepEqual(await d.eval(() => [localStorage.getItem('kestrane_set_language'), localStorage.getItem('kestrane_language_selected_v1')]),
    ['English', '1']);
  assert.equal(await d.eval(() => document.getElementById('head-language').textContent), '🌍 Language');
  await d.close();
});

test('a first launch with a stored language goes straight to the sound dialog', async () => {
  const cases = [
    // stored language   dialog text
    ['日本語', 'この演出は音が鳴ります。\nよろしいですか？'],
    ['English', 'This intro sequence includes sound.\nIs that okay?'],
  ];
  for (const [language, text] of cases) {
    const d = await openPage(env, { storage: { kestrane_set_language: language, kestrane_language_selected_v1: '1' } });
    await firstLaunch(d);
    assert.deepEqual(await overlays(d), { language: false, sound: true, prompt: false, black: true, iris: true });
    assert.equal(await d.eval(() => document.getElementById('intro-dialog-text').textContent), text);
    assert.deepEqual(await d.eval(() => [...document.querySelectorAll('#intro-dialog-overlay button')].map((b) => b.textContent)),
      ['YES', 'MUTE', 'SKIP']);
    await d.close();
  }
});

test('the intro forces MANUAL and not bypassed and tells the native side once each', async () => {
  const d = await openPage(env, { storage: { kestrane_language_selected_v1: '1' } });
  await firstLaunch(d, { auto: 1, bypass: 1, gain: 5 });
  const sent = (await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw').map((e) => [e.id, e.payload]);
  assert.deepEqual(sent, [['autoToggled', { isAuto: false }], ['bypassToggled', { bypass: false }]]);
  const s = await d.eval(() => ({
    auto: document.getElementById('switch-img').classList.contains('is-on'),
    light: document.getElementById('meter-light-img').style.opacity,
  }));
  assert.deepEqual(s, { auto: false, light: '1' });
  // the native side's echo within 200 ms does not undo it
  await d.tick(100);
  await d.dsp({ firstLaunch: 1, auto: 1, bypass: 1 });
  assert.equal(await d.eval(() => document.getElementById('switch-img').classList.contains('is-on')), false);
  await d.close();
});

test('SKIP shows the device and the setup at once, in MANUAL and not bypassed', async () => {
  const d = await openPage(env, { storage: { kestrane_language_selected_v1: '1' } });
  await firstLaunch(d, { auto: 1, bypass: 1 });
  await d.click('#intro-btn-skip');
  assert.deepEqual(await overlays(d), { language: false, sound: false, prompt: false, black: false, iris: false });
  const greeting = await d.eval(() => TUT_INTRO_A_LINES[0]);
  assert.equal(await d.bubbleText(), greeting);
  const s = await d.eval(() => ({
    pose: document.getElementById('pirket-img').getAttribute('src'),
    visible: document.getElementById('pirket-img').style.opacity,
    z: getComputedStyle(document.getElementById('pirket-img')).zIndex,
  }));
  assert.deepEqual(s, { pose: 'assets/PIRKET.png', visible: '1', z: '4' });
  const sent = (await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw').map((e) => e.id);
  assert.deepEqual(sent, ['autoToggled', 'bypassToggled']);
  assert.deepEqual(await d.eval(() => window.__audioStarts.length + window.__mediaPlays.length), 0, 'no sound');
  await d.close();
});

// Records what the intro shows over time (page clock): the mascot, the spotlight, the
// curtain and every frame of the two sprite layers.
async function recordIntro(d) {
  await d.eval(() => {
    window.__intro = [];
    const ids = ['pirket-img', 'pirket-img-buffer', 'intro-spotlight', 'black-screen', 'startup-overlay',
      'pirket-intro-sprite-layer-a', 'pirket-intro-sprite-layer-b'];
    const mo = new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target;
        window.__intro.push({
          t: performance.now(), id: el.id, opacity: el.style.opacity, display: el.style.display, z: el.style.zIndex,
          src: el.getAttribute('src'), bg: el.style.backgroundImage, pos: el.style.backgroundPosition,
          cls: el.className,
        });
      }
    });
    ids.forEach((id) => mo.observe(document.getElementById(id), { attributes: true }));
  });
}

test('after MUTE and CLICK the intro plays its timeline in order and hands over to the setup', async () => {
  const d = await openPage(env, { storage: { kestrane_language_selected_v1: '1' } });
  await firstLaunch(d);
  await d.click('#intro-btn-mute');
  assert.deepEqual(await overlays(d), { language: false, sound: false, prompt: true, black: true, iris: true });
  await d.settle(100);                      // the intro sheets finish decoding (or failing)
  await recordIntro(d);
  const t0 = await d.eval(() => performance.now());
  await d.click('#intro-click-prompt');
  assert.equal((await overlays(d)).prompt, false);

  await d.tick(1990);
  assert.deepEqual(await overlays(d), { language: false, sound: false, prompt: false, black: true, iris: true }, 'black for 2 s');
  await d.tick(20);
  let s = await d.eval(() => ({
    black: getComputedStyle(document.getElementById('black-screen')).display,
    spot: document.getElementById('intro-spotlight').style.opacity,
    pose: document.getElementById('pirket-img').getAttribute('src'),
    poseOpacity: document.getElementById('pirket-img').style.opacity,
    z: getComputedStyle(document.getElementById('pirket-img')).zIndex,
  }));
  assert.deepEqual(s, { black: 'none', spot: '1', pose: 'assets/PIRKET_Sleep.png', poseOpacity: '1', z: '20' });
  await d.tick(1000);
  await d.settle(40);
  s = await d.eval(() => ({
    poseOpacity: document.getElementById('pirket-img').style.opacity,
    buffer: document.getElementById('pirket-img-buffer').getAttribute('src'),
  }));
  assert.deepEqual(s, { poseOpacity: '0', buffer: 'assets/PIRKET.png' });

  for (let i = 0; i < 80; i++) await d.settle(100);   // the wake-up animation, then the iris
  const events = await d.eval(() => window.__intro);
  assert.equal(await d.eval(() => isIntroPlaying), false);
  assert.equal(await d.bubbleText(), await d.eval(() => TUT_INTRO_A_LINES[0]), 'the setup starts');

  // every frame, in order, on the sheet and in the cell it belongs to, for its duration
  const durations = await d.eval(() => INTRO_FRAME_DURATIONS);
  assert.equal(durations.reduce((a, b) => a + b, 0), 5516);
  const frames = [];
  const lastOf = {};
  for (const e of events) {
    if (!e.id.startsWith('pirket-intro-sprite-layer') || !e.bg || e.bg === 'none') continue;
    if (lastOf[e.id] === e.bg + e.pos) continue;       // another attribute of the same frame
    lastOf[e.id] = e.bg + e.pos;
    const sheet = Number(/IntroAnimeCSS_(\d)/.exec(e.bg)[1]);
    const [x, y] = e.pos.split(' ').map((v) => -parseFloat(v) / 400);
    const frame = (sheet - 1) * 16 + y * 4 + x;
    if (frames.at(-1)?.frame !== frame) frames.push({ frame, t: e.t, layer: e.id.at(-1) });
  }
  assert.deepEqual(frames.map((f) => f.frame), Array.from({ length: 57 }, (_, i) => i));
  for (let i = 1; i < 57; i++) {
    assert.equal(Math.round(frames[i].t - frames[i - 1].t), durations[i - 1], 'duration of frame ' + (i - 1));
  }
  assert.deepEqual([16, 32, 48].map((f) => frames[f].layer !== frames[f - 1].layer), [true, true, true],
    'a new sheet comes on the other layer');
  assert.equal(frames[1].layer, frames[0].layer, 'within a sheet only the position changes');

  // the still image replaces the last frame, then the iris opens for 1.2 s
  const bufferShown = events.find((e) => e.id === 'pirket-img-buffer' && e.opacity === '1');
  const irisOpens = events.find((e) => e.id === 'startup-overlay' && e.cls.includes('wipe-out'));
  const irisGone = events.find((e) => e.id === 'startup-overlay' && e.display === 'none' && e.t > irisOpens.t);
  assert.ok(bufferShown.t >= frames[56].t + durations[56]);
  assert.equal(irisOpens.t, bufferShown.t);
  assert.equal(Math.round(irisGone.t - irisOpens.t), 1200);
  assert.ok(frames[0].t - t0 >= 3000);
  await d.close();
});

test('YES prepares the sound before the prompt; the sound and the 2 s black start together at CLICK', async () => {
  const d = await openPage(env, { storage: { kestrane_language_selected_v1: '1' }, routes: { [SOUND_URL]: sound.good } });
  await firstLaunch(d);
  await d.click('#intro-btn-yes');
  await d.until(() => getComputedStyle(document.getElementById('intro-click-prompt')).display !== 'none');
  const warmUp = await d.eval(() => window.__audioStarts);
  assert.deepEqual(warmUp.map((s) => s.frames), [128], 'the audio path is warmed up with silence');
  await d.click('#intro-click-prompt');
  const starts = await d.eval(() => window.__audioStarts.map((s) => s.frames));
  assert.equal(starts.length, 2, 'the intro sound starts at the click');
  assert.ok(starts[1] >= 0.25 * 8000, 'the whole decoded sound (resampled to the output rate): ' + starts[1]);
  await d.tick(1990);
  assert.equal((await overlays(d)).black, true);
  await d.tick(20);
  assert.equal((await overlays(d)).black, false);
  assert.deepEqual(d.warnings, []);
  await d.close();
});

test('while YES prepares the sound the three buttons are disabled', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const d = await openPage(env, {
    storage: { kestrane_language_selected_v1: '1' },
    routes: { [SOUND_URL]: async (route) => { await held; await sound.good(route); } },
  });
  await firstLaunch(d);
  await d.click('#intro-btn-yes');
  assert.deepEqual(await d.eval(() => [...document.querySelectorAll('#intro-dialog-overlay button')].map((b) => b.disabled)),
    [true, true, true]);
  await d.click('#intro-btn-skip');
  assert.equal((await overlays(d)).sound, true, 'a disabled SKIP does nothing');
  release();
  await d.until(() => getComputedStyle(document.getElementById('intro-click-prompt')).display !== 'none');
  assert.deepEqual(await d.eval(() => [...document.querySelectorAll('#intro-dialog-overlay button')].map((b) => b.disabled)),
    [false, false, false]);
  await d.close();
});

test('when the sound cannot be prepared or played the intro runs silently, with the documented warnings', async () => {
  const cases = [
    // sound      Web Audio  element play     warnings
    ['missing', true, [
      '[Intro Audio] Web Audio preparation failed; using HTMLAudio fallback',
      '[Intro Audio] HTML fallback failed']],
    ['corrupt', true, [
      '[Intro Audio] Web Audio preparation failed; using HTMLAudio fallback',
      '[Intro Audio] HTML fallback failed']],
    ['missing', false, ['[Intro Audio] HTML fallback failed']],
  ];
  for (const [kind, webAudio, warnings] of cases) {
    const d = await openPage(env, {
      storage: { kestrane_language_selected_v1: '1' }, audioContext: webAudio,
      routes: { [SOUND_URL]: sound[kind] },
    });
    await firstLaunch(d);
    await d.click('#intro-btn-yes');
    await d.until(() => getComputedStyle(document.getElementById('intro-click-prompt')).display !== 'none');
    await d.click('#intro-click-prompt');
    await d.until(() => window.__mediaPlays.length > 0);
    await d.until(() => getComputedStyle(document.getElementById('intro-click-prompt')).display === 'none');
    await d.tick(2010);
    const s = await d.eval(() => document.getElementById('pirket-img').getAttribute('src'));
    assert.equal(s, 'assets/PIRKET_Sleep.png', kind + ': the timeline runs');
    assert.deepEqual(d.warnings, warnings, `${kind}, Web Audio ${webAudio}`);
    assert.deepEqual(d.errors, []);
    await d.close();
  }
});

test('an audio element that never starts playing is given up after 2000 ms', async () => {
  const d = await openPage(env, {
    storage: { kestrane_language_selected_v1: '1' }, audioContext: false,
    routes: { [SOUND_URL]: () => {} },         // the request never answers
  });
  await firstLaunch(d);
  await d.click('#intro-btn-yes');
  await d.until(() => getComputedStyle(document.getElementById('intro-click-prompt')).display !== 'none');
  await d.click('#intro-click-prompt');
  await d.tick(1990);
  assert.equal((await overlays(d)).prompt, true, 'waits for the sound');
  await d.tick(20);
  assert.equal((await overlays(d)).prompt, false);
  await d.tick(2010);
  assert.equal(await d.eval(() => document.getElementById('pirket-img').getAttribute('src')), 'assets/PIRKET_Sleep.png');
  assert.deepEqual(d.warnings, []);
  await d.close();
});

test('Replay Intro from the menu ends the tutorial first and is refused while bypassed', async () => {
  const d = await openDevice(env);
  await d.click([235, 662]);
  await d.click('#btn-replay-tutorial');
  assert.equal(await d.bubbleText(), await d.eval(() => TUT_S0_INTRO_LINES[0]));
  await d.clearSent();
  await d.click([235, 662]);
  await d.click('#btn-replay-intro');
  assert.equal(await d.bubbleText(), null);
  assert.equal(await d.eval(() => getComputedStyle(document.getElementById('tutorial-spot')).display), 'none');
  assert.equal((await overlays(d)).sound, true);
  const sent = (await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw').map((e) => e.id);
  assert.deepEqual(sent, ['autoToggled', 'bypassToggled']);
  await d.click('#intro-btn-skip');
  await d.close();

  const b = await openDevice(env, { frame: { bypass: 1 } });
  await b.click([235, 662]);
  assert.equal(await b.eval(() => document.getElementById('btn-replay-intro').classList.contains('disabled')), true);
  await b.click('#btn-replay-intro');
  assert.equal((await overlays(b)).sound, false);
  assert.equal(await b.eval(() => document.getElementById('pirket-menu').classList.contains('visible')), true);
  await b.close();
});

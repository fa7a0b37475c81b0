// What the page fetches when it opens: a returning user's start-up loads none of the
// intro's files (its four sprite sheets and its sound), so that every opening of the
// editor draws the device as soon as it can; an intro, at the first launch or replayed,
// loads them before it needs them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openPage, openDevice } from './harness.js';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

const INTRO_ONLY = /\/assets\/(PIRKET_IntroAnimeCSS_[1-4]\.webp|se_intro_sequence\.wav)$/;
const introRequests = (d) => [...new Set(d.requests.filter((u) => INTRO_ONLY.test(u)).map((u) => u.split('/').pop()))].sort();
// Lets the page run until it has asked for every intro file (or a few seconds passed).
async function settleIntroRequests(d) {
  for (let i = 0; i < 40 && introRequests(d).length < ALL_INTRO.length; i++) await d.settle(100);
}

const ALL_INTRO = ['PIRKET_IntroAnimeCSS_1.webp', 'PIRKET_IntroAnimeCSS_2.webp', 'PIRKET_IntroAnimeCSS_3.webp',
  'PIRKET_IntroAnimeCSS_4.webp', 'se_intro_sequence.wav'];

test('a returning user\'s opening loads none of the intro\'s files', async () => {
  for (const greeting of [false, true]) {
    const d = await openDevice(env, { greeting });
    await d.stream({}, 3000, d.frame);
    await d.settle(500);
    assert.deepEqual(introRequests(d), [], greeting ? 'with the greeting' : 'without the greeting');
    await d.close();
  }
});

test('an intro loads its sheets and sound before the sound dialog is answered', async () => {
  const cases = [
    // how the intro comes         storage
    ['first launch, language known', { kestrane_language_selected_v1: '1' }],
    ['first launch, language asked', {}],
  ];
  for (const [what, storage] of cases) {
    const d = await openPage(env, { storage });
    await d.dsp({ firstLaunch: 1, firstShow: 1 });
    await settleIntroRequests(d);
    assert.deepEqual(introRequests(d), ALL_INTRO, what);
    await d.close();
  }

  // Replayed from the menu by a returning user.
  const d = await openDevice(env);
  assert.deepEqual(introRequests(d), []);
  await d.eval(() => replayIntroFromMenu());
  await settleIntroRequests(d);
  assert.deepEqual(introRequests(d), ALL_INTRO, 'replay');
  await d.close();
});

// The mode and bypass animations' sheets and poses: fetched ahead of the first switch,
// but not while a returning user's device draws its first frames and fades in.
const MODE_SHEETS = ['AUTO_MODO_Freeze.webp', 'AUTO_to_Bypass.webp', 'Bypass_to_AUTO.webp', 'Bypass_to_Manual.webp',
  'End_Sprite.webp', 'Manual_to_Bypass.webp', 'PIRKET_Bypass.webp', 'PIRKET_MouthOpen_AUTO.webp',
  'PIRKET_Remort_Auto.webp', 'Start_Sprite.webp'];
const MODE_ONLY = new RegExp('/assets/(' + MODE_SHEETS.map((n) => n.replace('.', '\\.')).join('|') + ')$');
const modeRequests = (d) => [...new Set(d.requests.filter((u) => MODE_ONLY.test(u)).map((u) => u.split('/').pop()))].sort();

async function openUntilFadeStarts(storage = {}) {
  const d = await openPage(env, { storage: Object.assign({ kestrane_language_selected_v1: '1' }, storage) });
  await d.dsp({ firstShow: 0 });
  await d.settleUntil(() => document.getElementById('black-screen').style.opacity === '0', undefined, 20);
  return d;
}

test('a returning user\'s opening fetches the mode animations once the device has faded in', async () => {
  const d = await openUntilFadeStarts(); // up to 100 ms into the 800 ms fade
  await d.tick(600);
  await d.settle(40);
  assert.deepEqual(modeRequests(d), [], 'nothing while the device fades in');
  await d.tick(200);
  for (let i = 0; i < 20 && modeRequests(d).length < MODE_SHEETS.length; i++) await d.settle(50);
  assert.deepEqual(modeRequests(d), MODE_SHEETS, 'everything once it has');
  await d.close();
});

test('a switch during the fade-in, or a first launch, fetches the mode animations at once', async () => {
  const cases = [
    // what                              how
    ['AUTO from the host', (d) => d.dsp({ auto: 1, firstShow: 0 })],
    ['bypass from the host', (d) => d.dsp({ bypass: 1, firstShow: 0 })],
  ];
  for (const [what, how] of cases) {
    const d = await openUntilFadeStarts();
    await how(d);
    for (let i = 0; i < 10 && modeRequests(d).length < MODE_SHEETS.length; i++) await d.settle(20);
    assert.deepEqual(modeRequests(d), MODE_SHEETS, what);
    await d.close();
  }

  const d = await openPage(env, { storage: { kestrane_language_selected_v1: '1' } });
  await d.dsp({ firstLaunch: 1, firstShow: 1 });
  for (let i = 0; i < 10 && modeRequests(d).length < MODE_SHEETS.length; i++) await d.settle(20);
  assert.deepEqual(modeRequests(d), MODE_SHEETS, 'first launch');
  await d.close();
});

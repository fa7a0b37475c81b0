// The mascot's menu: what it shows on fresh storage, how choices persist and what
// they change, the language, the replay links and Reset Settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openDevice, IDLE_FRAME } from './harness.js';

const MASCOT = [235, 662];
const EMPTY = [200, 100];
const KNOB = [561, 569];

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

const GROUPS = ['menu-advice', 'menu-auto-report', 'menu-chat', 'menu-display-time', 'menu-auto-stop',
  'menu-pirket-anim', 'menu-knob-readout', 'menu-language'];

function activeValues(d) {
  return d.eval((groups) => Object.fromEntries(groups.map((g) =>
    [g, [...document.querySelectorAll('#' + g + ' .mopt.active')].map((b) => b.dataset.value).join(',')])), GROUPS);
}

async function choose(d, group, value) {
  const open = await d.eval(() => document.getElementById('pirket-menu').classList.contains('visible'));
  if (!open) await d.click(MASCOT);
  await d.click(`#${group} .mopt[data-value="${value}"]`);
}

// Reloads the page as the next editor opening of a returning user.
async function reopen(d) {
  await d.page.reload({ waitUntil: 'domcontentloaded' });
  await d.dsp({}, d.frame);
  await d.settle(100);
  await d.dsp({}, d.frame);
  await d.settleUntil(() => getComputedStyle(document.getElementById('black-screen')).display === 'none');
}

const DEFAULTS = {
  'menu-advice': 'ON', 'menu-auto-report': 'ON', 'menu-chat': 'ON', 'menu-display-time': '標準',
  'menu-auto-stop': 'ON', 'menu-pirket-anim': 'ON', 'menu-knob-readout': 'OFF', 'menu-language': '日本語',
};

test('on fresh storage the menu shows the defaults, in Japanese', async () => {
  const d = await openDevice(env);
  assert.deepEqual(await activeValues(d), DEFAULTS);
  await d.click(MASCOT);
  const labels = await d.eval(() => [...document.querySelectorAll('#pirket-menu .mm-head, #pirket-menu .mm-label, #pirket-menu .mm-link, #pirket-menu .mopt')]
    .filter((el) => el.offsetParent !== null).map((el) => el.textContent));
  assert.deepEqual(labels, [
    '💬 PIRKETの会話', 'アドバイス', 'ON', 'OFF', 'AUTO結果報告', 'ON', 'OFF', '雑談', 'ON', 'OFF',
    '表示時間', '短い', '標準', '長い', '⚙️ 動作設定', 'Auto Stop (自動マニュアル移行)', 'ON', 'OFF',
    '🎨 表示設定', 'PIRKETのアニメーション', 'ON', 'OFF', 'ノブ中央の数値表示', 'ON', 'OFF',
    '🌍 言語', '日本語', 'English', 'ℹ️ 情報', 'チュートリアルをもう一度見る',
    '🔄 リセット', '起動演出をもう一度', '設定を初期化',
  ]);
  assert.deepEqual(await d.eval(() => Object.keys(localStorage).filter((k) => k.startsWith('kestrane_set_'))), [],
    'nothing is written until a choice is made');
  await d.close();
});

test('the menu opens and closes from the mascot; a click outside closes it and does nothing else', async () => {
  const d = await openDevice(env);
  const open = () => d.eval(() => document.getElementById('pirket-menu').classList.contains('visible'));
  await d.click(MASCOT);
  assert.equal(await open(), true);
  await d.click(MASCOT);
  assert.equal(await open(), false);
  await d.click(MASCOT);
  await d.clearSent();
  await d.click([329, 330]);            // the AUTO switch, while the menu is open
  assert.equal(await open(), false);
  assert.deepEqual(await d.sent('autoToggled'), [], 'the closing click does not switch AUTO');
  await d.close();
});

test('Auto Stop OFF is sent once; after a reload the menu shows OFF and nothing is sent', async () => {
  const d = await openDevice(env);
  await d.clearSent();
  await choose(d, 'menu-auto-stop', 'OFF');
  assert.deepEqual((await d.sent('autoStopChanged')).map((e) => e.payload), [{ enabled: false }]);
  await choose(d, 'menu-auto-stop', 'ON');
  assert.deepEqual((await d.sent('autoStopChanged')).map((e) => e.payload), [{ enabled: false }, { enabled: true }]);
  await choose(d, 'menu-auto-stop', 'OFF');
  await reopen(d);
  assert.equal((await activeValues(d))['menu-auto-stop'], 'OFF');
  assert.deepEqual(await d.sent('autoStopChanged'), []);
  // the page's own use of the setting: no short-measurement warning
  await d.dsp({ auto: 1, gain: 1 }, d.frame);
  await d.stream({ auto: 1, gain: 1, rms: -20, vu: -20, peak: -10, active: 1, playing: 1 }, 500, d.frame);
  await d.dsp({ auto: 1, gain: 1, active: 1, playing: 0 }, d.frame);
  await d.tick(1000);
  assert.equal(await d.bubbleText(), null);
  await d.close();
});

test('English relabels the whole menu at once and survives a reload', async () => {
  const d = await openDevice(env);
  await choose(d, 'menu-language', 'English');
  const expected = {
    'mm-head-talk': '💬 PIRKET Messages', 'lbl-advice': 'Advice', 'lbl-auto-report': 'Show AUTO Results',
    'lbl-chat': 'Idle Chatter', 'lbl-display-time': 'Display Time', 'head-behavior': '⚙️ Behavior',
    'lbl-auto-stop': 'Auto-Return to MANUAL', 'head-display': '🎨 Display', 'lbl-pirket-anim': 'PIRKET Animations',
    'lbl-knob-readout': 'Knob Value Readout', 'head-language': '🌍 Language', 'head-info': 'ℹ️ Info',
    'btn-replay-tutorial': 'Replay Tutorial', 'head-reset': '🔄 Reset', 'btn-replay-intro': 'Replay Intro',
    'btn-reset-settings': 'Reset Settings',
  };
  const read = () => d.eval((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent])), Object.keys(expected));
  assert.deepEqual(await read(), expected);
  const times = () => d.eval(() => [...document.querySelectorAll('#menu-display-time .mopt')].map((b) => [b.dataset.value, b.textContent]));
  assert.deepEqual(await times(), [['短い', 'Short'], ['標準', 'Normal'], ['長い', 'Long']]);
  assert.deepEqual(await d.eval(() => [localStorage.getItem('kestrane_set_language'), localStorage.getItem('kestrane_language_selected_v1')]),
    ['English', '1']);
  await reopen(d);
  assert.deepEqual(await read(), expected);
  assert.deepEqual(await times(), [['短い', 'Short'], ['標準', 'Normal'], ['長い', 'Long']]);
  await d.close();
});

test('stored values that match no button are ignored', async () => {
  const d = await openDevice(env, { storage: { kestrane_set_advice: 'maybe', kestrane_set_display_time: 'Short', kestrane_set_language: 'Deutsch' } });
  assert.deepEqual(await activeValues(d), DEFAULTS);
  await d.close();
});

test('the knob readout shows the gain in the knob centre', async () => {
  const d = await openDevice(env, { frame: { paramGain: -3.2, gain: -3.2 } });
  const readout = () => d.eval(() => {
    const r = document.getElementById('knob-readout');
    return getComputedStyle(r).display === 'none' ? null : r.textContent;
  });
  assert.equal(await readout(), null);
  await choose(d, 'menu-knob-readout', 'ON');
  await d.click(MASCOT);
  assert.equal(await readout(), '-3.2');
  await d.page.mouse.move(...KNOB);
  await d.page.mouse.down();
  await d.page.mouse.move(KNOB[0], KNOB[1] - 16);
  await d.page.mouse.up();
  assert.equal(await readout(), '+0.8');
  await d.dsp({ paramGain: 12.5, gain: 12.5 }, d.frame);
  assert.equal(await readout(), '+12.5');
  await d.dsp({ paramGain: 0, gain: 0 }, d.frame);
  assert.equal(await readout(), '+0.0');
  await choose(d, 'menu-knob-readout', 'OFF');
  assert.equal(await readout(), null);
  await d.close();
});

test('with animations off no sheet plays and AUTO shows the still pose', async () => {
  const d = await openDevice(env, { storage: { kestrane_set_pirket_anim: 'OFF' } });
  const pose = () => d.eval(() => ({
    src: document.getElementById('pirket-img').getAttribute('src'),
    sprite: [...document.getElementById('pirket-sprite-layer').classList].filter((c) => c.startsWith('play-')),
    visible: document.getElementById('pirket-img').style.opacity,
  }));
  await d.click([329, 330]);
  assert.deepEqual(await pose(), { src: 'assets/AUTO_MODO_Freeze.webp', sprite: [], visible: '1' });
  await d.click([1052, 321]);
  assert.deepEqual(await pose(), { src: 'assets/PIRKET_Bypass.webp', sprite: [], visible: '1' });
  await d.click([1052, 321]);
  await choose(d, 'menu-pirket-anim', 'ON');
  assert.deepEqual(await pose(), { src: 'assets/PIRKET_Remort_Auto.webp', sprite: [], visible: '1' });
  await choose(d, 'menu-pirket-anim', 'OFF');
  assert.deepEqual(await pose(), { src: 'assets/AUTO_MODO_Freeze.webp', sprite: [], visible: '1' });
  await d.click(MASCOT);
  // no mouth either
  await d.dsp({ auto: 0 }, d.frame);
  await d.tick(300);
  assert.equal(await d.eval(() => document.getElementById('pirket-mouth-layer').classList.contains('is-speaking')), false);
  await d.close();
});

test('idle chatter switched off stays quiet; switched on it comes back', async () => {
  const d = await openDevice(env);
  await choose(d, 'menu-chat', 'OFF');
  await d.click(MASCOT);
  await d.tick(120000);
  assert.equal(await d.bubbleText(), null);
  await choose(d, 'menu-chat', 'ON');
  await d.click(MASCOT);
  let said = null;
  for (let t = 0; t < 76000 && said === null; t += 1000) {
    await d.tick(1000);
    said = await d.bubbleText();
  }
  assert.ok((await d.eval(() => CHAT_LINES)).includes(said));
  await d.close();
});

test('while bypassed the replay links are greyed and do nothing; Reset Settings still works', async () => {
  const d = await openDevice(env, { frame: { bypass: 1 } });
  await d.click(MASCOT);
  const links = await d.eval(() => ['btn-replay-tutorial', 'btn-replay-intro', 'btn-reset-settings']
    .map((id) => [document.getElementById(id).classList.contains('disabled'), getComputedStyle(document.getElementById(id)).opacity]));
  assert.deepEqual(links, [[true, '0.4'], [true, '0.4'], [false, '1']]);
  await d.click('#btn-replay-tutorial');
  assert.equal(await d.eval(() => document.getElementById('pirket-menu').classList.contains('visible')), true);
  assert.equal(await d.eval(() => advDialogActive), false);
  await d.click('#btn-reset-settings');
  assert.deepEqual(await d.choiceLabels(), ['YES', 'NO']);
  await d.clearSent();
  await d.clickChoice('YES');
  assert.deepEqual((await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw').map((e) => e.id), ['autoStopChanged', 'initialSetupReset']);
  // leaving bypass enables the links again
  await d.dsp({ bypass: 0 }, d.frame);
  await d.click(MASCOT);
  assert.equal(await d.eval(() => document.getElementById('btn-replay-tutorial').classList.contains('disabled')), false);
  await d.close();
});

test('Reset Settings restores every default but the language and tells the native side', async () => {
  const d = await openDevice(env, {
    storage: {
      kestrane_set_advice: 'OFF', kestrane_set_auto_report: 'OFF', kestrane_set_chat: 'OFF', kestrane_set_display_time: '長い',
      kestrane_set_auto_stop: 'OFF', kestrane_set_pirket_anim: 'OFF', kestrane_set_knob_readout: 'ON',
      kestrane_set_language: 'English', kestrane_green_first_v1: '1', kestrane_rms_explained_v1: '1',
      kestrane_resize_hint_seen_v1: '1',
    },
  });
  await d.click(MASCOT);
  await d.click('#btn-reset-settings');
  assert.equal(await d.eval(() => document.getElementById('pirket-menu').classList.contains('visible')), false);
  assert.equal(await d.bubbleText(), 'Reset all settings?');
  assert.deepEqual(await d.choiceLabels(), ['YES', 'NO']);
  await d.click(EMPTY);
  assert.equal(await d.bubbleText(), 'Reset all settings?', 'only an answer closes the question');
  await d.clearSent();
  await d.clickChoice('NO');
  assert.equal(await d.bubbleText(), null);
  assert.deepEqual((await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw'), []);

  await d.click(MASCOT);
  await d.click('#btn-reset-settings');
  await d.clickChoice('YES');
  const sent = (await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw').map((e) => [e.id, e.payload]);
  assert.deepEqual(sent, [['autoStopChanged', { enabled: true }], ['initialSetupReset', {}]]);
  assert.equal(await d.bubbleText(), 'Settings reset! ♪');
  assert.deepEqual(await activeValues(d), Object.assign({}, DEFAULTS, { 'menu-language': 'English' }));
  const stored = await d.eval(() => Object.fromEntries(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)])));
  assert.deepEqual(stored, {
    kestrane_language_selected_v1: '1', kestrane_set_advice: 'ON', kestrane_set_auto_report: 'ON',
    kestrane_set_auto_stop: 'ON', kestrane_set_chat: 'ON', kestrane_set_display_time: '標準',
    kestrane_set_knob_readout: 'OFF', kestrane_set_language: 'English', kestrane_set_pirket_anim: 'ON',
  });
  assert.equal(await d.eval(() => getComputedStyle(document.getElementById('knob-readout')).display), 'none');
  await d.tick(4010);
  assert.equal(await d.bubbleText(), null, 'the confirmation is a star line of the normal display time');

  // the next opening runs the intro without asking for the language
  await d.page.reload({ waitUntil: 'domcontentloaded' });
  await d.dsp(Object.assign({}, IDLE_FRAME, { firstLaunch: 1 }));
  const dialogs = await d.eval(() => [
    getComputedStyle(document.getElementById('language-dialog-overlay')).display,
    getComputedStyle(document.getElementById('intro-dialog-overlay')).display,
    document.getElementById('intro-dialog-text').textContent,
  ]);
  assert.deepEqual(dialogs, ['none', 'flex', 'This intro sequence includes sound.\nIs that okay?']);
  await d.close();
});

test('Reset Settings in the middle of the tutorial: NO goes back to the tutorial line', async () => {
  const d = await openDevice(env);
  await d.click(MASCOT);
  await d.click('#btn-replay-tutorial');
  const line = await d.bubbleText();
  await d.click(MASCOT);
  await d.click('#btn-reset-settings');
  await d.click(EMPTY);
  assert.equal(await d.bubbleText(), '本当に初期化してもいいですか？', 'a click does not advance the tutorial over the question');
  await d.clickChoice('NO');
  assert.equal(await d.bubbleText(), line);
  await d.click(EMPTY);
  assert.equal(await d.bubbleText(), (await d.eval(() => TUT_S0_INTRO_LINES))[1]);
  await d.close();
});

test('the reset question follows a language change with its buttons', async () => {
  const d = await openDevice(env);
  await d.click(MASCOT);
  await d.click('#btn-reset-settings');
  await choose(d, 'menu-language', 'English');
  await d.click(MASCOT);
  assert.equal(await d.bubbleText(), 'Reset all settings?');
  assert.deepEqual(await d.choiceLabels(), ['YES', 'NO']);
  await d.clickChoice('NO');
  assert.equal(await d.bubbleText(), null);
  await d.close();
});

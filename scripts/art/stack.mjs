// The page's layer stack for the artwork alone: the full-size layers, knob
// ring, lamps, mascot box, bubble, menu, tutorial window and intro overlays
// at their canvas geometry. Used by the preview renders and the stack test.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

let assetsDir = '';
const A = (name) => pathToFileURL(join(assetsDir, name)).href;

const lamp = (r, g, b, gl) => {
  const rgb = `${r},${g},${b}`;
  const a = (x) => x.toFixed(3);
  return `background-image:radial-gradient(circle at 50% 50%, rgba(${rgb},${a(gl)}) 0%, rgba(${rgb},${a(gl * 0.8)}) 40%, rgba(${rgb},0) 75%);` +
    `box-shadow: inset 0 0 8px rgba(${rgb},${a(gl * 0.6)}), 0 0 15px rgba(${rgb},${a(gl)}), 0 0 30px rgba(${rgb},${a(gl * 0.8)}), 0 0 50px rgba(${rgb},${a(gl * 0.4)});`;
};

const css = `
*{margin:0;padding:0;box-sizing:border-box}
html,body{width:1093px;height:855px;background:#000;overflow:hidden;font-family:'Nimbus Sans',sans-serif}
#plugin{position:absolute;left:0;top:0;width:1093px;height:855px}
.layer{position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none}
.z1{z-index:1}.z2{z-index:2}.z3{z-index:3}
.is-on{transform:translateY(-18px)}
#needle-img{transform-origin:62.58% 70.41%;filter:drop-shadow(7px 7px 5px rgba(0,0,0,0.35))}
#knob-ring{position:absolute;width:215px;height:215px;left:calc(51.33% - 107.5px);top:calc(66.50% - 107.5px);border-radius:50%;z-index:4}
#knob-dot{position:absolute;width:9px;height:9px;border-radius:50%;background:#cc2200;box-shadow:0 0 5px #ff4400;left:103px;top:20px}
#matched-lamp{position:absolute;left:75%;top:60.74%;width:75px;height:75px;border-radius:50%;background-color:#000;mix-blend-mode:screen;filter:brightness(1.5) saturate(1.2);z-index:4}
#peak-lamp{position:absolute;left:85%;top:30.65%;width:14px;height:14px;border-radius:50%;background:radial-gradient(circle,#ff5a4a 0%,#e0100a 60%,#900 100%);box-shadow:0 0 8px #ff2200,0 0 16px rgba(255,40,0,.6);mix-blend-mode:screen;z-index:4}
.pk{position:absolute;left:3.17%;top:47.57%;width:400px;height:400px}
#pirket-img{z-index:4}
#mouth{z-index:6;background-size:cover}
#blink{z-index:7;background-size:400% 100%}
#bubble{position:absolute;left:34.41%;top:78.14%;width:63%;min-height:74px;background:#FDFBF7;border:2.5px solid rgba(200,185,155,.9);border-radius:14px;padding:10px 22px;font:bold 23px/1.6 'URW Gothic',sans-serif;color:#3a3630;z-index:9;box-shadow:8px 10px 2px rgba(30,30,30,.4)}
#bubble:before{content:'';position:absolute;left:-45px;top:18px;border-right:45px solid rgba(200,185,155,.9);border-top:9px solid transparent;border-bottom:9px solid transparent;transform:rotate(30deg);transform-origin:right center}
#bubble:after{content:'';position:absolute;left:-38px;top:20px;border-right:40px solid #FDFBF7;border-top:7.5px solid transparent;border-bottom:7.5px solid transparent;transform:rotate(30deg);transform-origin:right center}
#spot{position:absolute;border-radius:10px;box-shadow:0 0 0 9999px rgba(0,0,0,.45);z-index:8}
#menu{position:absolute;left:300px;top:330px;width:330px;background:rgba(253,251,247,.97);border:2.5px solid rgba(200,185,155,.9);border-radius:16px;padding:14px 18px;z-index:11;font:13px 'Nimbus Sans',Arial,sans-serif;color:#3a3630;box-shadow:8px 10px 2px rgba(30,30,30,.35)}
#menu h4{font-size:11px;letter-spacing:.12em;color:#8a7f6c;margin:8px 0 4px}
#menu .row{display:flex;justify-content:space-between;align-items:center;margin:3px 0}
#menu .b{display:inline-block;padding:2px 9px;border:1.5px solid #ccc4b0;border-radius:11px;margin-left:4px;background:#f4f0e5}
#menu .on{background:#3a3630;color:#fdfbf7;border-color:#3a3630}
#intro-spotlight{position:absolute;left:-5%;top:47.67%;width:53%;height:53%;background:radial-gradient(circle at 50% 50%, rgba(255,255,255,0.4) 0%, rgba(255,255,255,0) 65%);z-index:16}
#iris{position:absolute;inset:0;overflow:hidden;z-index:15}
#iris:after{content:'';position:absolute;left:21.5%;top:71%;transform:translate(-50%,-50%);border-radius:50%;box-shadow:0 0 0 3000px #000;width:var(--iris);height:var(--iris)}
#grip{position:absolute;right:0;bottom:0;z-index:10}
`;

export function deviceHtml(s, dir) {
  assetsDir = dir;
  const pk = s.pose ?? 'PIRKET.png';
  return `<!doctype html><meta charset=utf-8><style>${css}</style><div id=plugin>
  <img class="layer z1" src="${A('OSTREL_Brisko_Mater_Back4.png')}">
  <img class="layer z1" src="${A('OSTREL_Brisko_Mater_Back_Ligh2t.png')}" style="opacity:${s.light ?? 1}">
  <img class="layer z1 ${s.auto ? 'is-on' : ''}" src="${A('OSTREL_Brisko_UI_Switch.png')}">
  <img id=needle-img class="layer z2" src="${A('OSTREL_Brisko_MaterNeedle2.png')}" style="transform:rotate(${s.needle ?? -37}deg)">
  <img class="layer z3" src="${A('OSTREL_Brisko_Body_ver5.png')}">
  <img class="layer ${s.auto ? 'is-on' : ''}" style="z-index:4" src="${A('OSTRELBrisko_Shadow.png')}">
  <img class="layer" style="z-index:5;opacity:${s.between ?? 0}" src="${A('OSTREL_Brisko_PowerSwitchBetween.png')}">
  <img class="layer" style="z-index:6;opacity:${s.off ?? 0}" src="${A('OSTREL_Brisko_PowerSwitchOff2.png')}">
  <div id=knob-ring style="transform:rotate(${(s.gain ?? 0) / 24 * 145}deg)"><div id=knob-dot></div></div>
  <div id=matched-lamp style="${s.lamp ? lamp(...s.lamp) : ''}"></div>
  ${s.peak ? '<div id=peak-lamp></div>' : ''}
  ${s.intro ? '' : `<img id=pirket-img class=pk src="${A(pk)}">`}
  ${s.mouth ? `<div id=mouth class=pk style="background-image:url('${A(s.mouth)}')"></div>` : ''}
  ${s.blink !== undefined ? `<div id=blink class=pk style="background-image:url('${A('PIRKET_EyeBlink.webp')}');background-position:${s.blink * 100 / 3}% 0"></div>` : ''}
  ${s.bubble ? `<div id=bubble>${s.bubble}</div>` : ''}
  ${s.spot ? `<div id=spot style="left:${s.spot[0]}px;top:${s.spot[1]}px;width:${s.spot[2]}px;height:${s.spot[3]}px"></div>` : ''}
  ${s.menu ? menu() : ''}
  ${s.intro ? intro(s.intro) : ''}
  <img id=grip src="${A('OSTREL_Brisko_Drug_Handle.png')}">
  </div>`;
}

function menu() {
  const row = (label, opts, on) => `<div class=row><span>${label}</span><span>${opts.map((o, i) => `<span class="b ${i === on ? 'on' : ''}">${o}</span>`).join('')}</span></div>`;
  return `<div id=menu><h4>PIRKET</h4>${row('Advice', ['ON', 'OFF'], 0)}${row('AUTO results', ['ON', 'OFF'], 0)}${row('Idle Chatter', ['ON', 'OFF'], 0)}
  ${row('Display Time', ['Short', 'Normal', 'Long'], 1)}<h4>DEVICE</h4>${row('Auto Stop', ['ON', 'OFF'], 0)}${row('PIRKET Animations', ['ON', 'OFF'], 0)}
  ${row('Readout', ['ON', 'OFF'], 1)}${row('Language', ['JA', 'English'], 1)}<h4>MORE</h4><div class=row>Replay Tutorial · Replay Intro · Reset Settings</div></div>`;
}

// intro stage: {frame} draws a wake-up frame on the intro sprite layer; {sleep} the sleeping pose
function intro(st) {
  let pk = '';
  if (st.sleep) pk = `<img class=pk style="z-index:20" src="${A('PIRKET_Sleep.png')}">`;
  if (st.frame !== undefined) {
    const sheets = [[0, 4, 4], [16, 4, 4], [32, 4, 4], [48, 4, 3]];
    const si = st.frame >= 48 ? 3 : Math.floor(st.frame / 16);
    const [first, cols, rows] = sheets[si];
    const local = st.frame - first;
    pk = `<div class=pk style="z-index:22;background:url('${A(`PIRKET_IntroAnimeCSS_${si + 1}.webp`)}') no-repeat;background-size:${cols * 400}px ${rows * 400}px;background-position:${-(local % cols) * 400}px ${-Math.floor(local / cols) * 400}px"></div>`;
  }
  return `<div id=iris style="--iris:${st.iris ?? 0}px"></div><div id=intro-spotlight style="opacity:${st.spot ?? 1}"></div>${pk}`;
}


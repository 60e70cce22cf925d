// The board's page: one WebSocket to larkfirm-sim. Binary frames are COM1's bytes (both ways);
// text frames are JSON messages (docs/simulator.md, "The page's protocol").
'use strict';

const token = document.body.dataset.token;
const $ = (id) => document.getElementById(id);

// --- terminal ---
const term = new Terminal({ cursorBlink: true, convertEol: false, scrollback: 5000,
  fontFamily: 'monospace', fontSize: 14 });
const fit = new FitAddon.FitAddon();
term.loadAddon(fit);
term.open($('terminal'));
fit.fit();
window.addEventListener('resize', () => fit.fit());
const encoder = new TextEncoder();
let ws = null;
let jobRunning = false;

function sendKeys(text) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(encoder.encode(text));
}
function send(obj) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(obj));
}
term.onData(sendKeys);
// Copy and paste with Ctrl+Shift+C and Ctrl+Shift+V; Ctrl+C itself stays COM1's.
term.attachCustomKeyEventHandler((e) => {
  if (e.type !== 'keydown' || !e.ctrlKey || !e.shiftKey) return true;
  if (e.code === 'KeyC') {
    if (term.hasSelection()) navigator.clipboard.writeText(term.getSelection());
    return false;
  }
  if (e.code === 'KeyV') {
    navigator.clipboard.readText().then((t) => term.paste(t));
    return false;
  }
  return true;
});

// --- board ---
const pins = new Map(); // name -> {el, level, drivable, kind, driven}
const history = new Map(); // name -> [[at_ms, level], ...] for the timeline
let virtualMs = 0;
const page = { term, ledEdges: [], buttonDown: false, state: null, lastJob: null,
  fetched: null, closeReason: null };
window.larkfirmPage = page; // for the page's tests, and for a curious user's console

function remember(name, level, at) {
  if (!history.has(name)) history.set(name, []);
  const h = history.get(name);
  h.push([at, level]);
  // The last minute of virtual time is plenty for the timeline.
  while (h.length > 2 && h[1][0] < at - 60000) h.shift();
}

function showPin(name, level) {
  if (name === 'LED') $('led').classList.toggle('on', level === 1);
  const p = pins.get(name);
  if (!p) return;
  p.level = level;
  if (p.el) p.el.classList.toggle('high', level === 1);
}

function buildPins(list) {
  const box = $('pins');
  box.textContent = '';
  pins.clear();
  for (const p of list) {
    const entry = { level: p.level, drivable: p.drivable, kind: p.kind, driven: null, el: null };
    pins.set(p.name, entry);
    remember(p.name, p.level, virtualMs);
    if (p.name === 'LED' || p.name === 'BUTTON') continue;
    const el = document.createElement('div');
    el.className = 'pin' + (p.kind === 'analog' ? ' analog' : '');
    el.id = 'pin-' + p.name;
    el.title = p.name + (p.drivable ? ': click to drive it' : '');
    el.innerHTML = '<span class="dot"></span>' + p.name;
    // What a pin shows beyond its level: a timer's frequency and duty, a voltage put on it.
    entry.wave = document.createElement('span');
    entry.wave.className = 'wave';
    el.appendChild(entry.wave);
    if (p.kind === 'analog' && p.drivable) {
      // An analog input takes a voltage from its slider (0 V to 3.3 V).
      const slider = document.createElement('input');
      slider.type = 'range'; slider.min = 0; slider.max = 3.3; slider.step = 0.01;
      slider.value = p.value || 0;
      slider.title = p.name + ': the voltage on the pin';
      slider.oninput = () => send({ t: 'drive', pin: p.name, value: Number(slider.value) });
      entry.slider = slider;
      el.appendChild(slider);
    } else if (p.kind !== 'digital' && p.kind !== 'analog') {
      // A kind this page does not know yet: its name and value, as the board tells them.
      entry.wave.textContent = p.kind + (p.value !== undefined ? ' ' + p.value : '');
    } else if (p.drivable) {
      el.onclick = () => {
        entry.driven = entry.driven === 1 ? 0 : 1;
        el.classList.add('driven');
        send({ t: 'drive', pin: p.name, level: entry.driven });
      };
    }
    entry.el = el;
    box.appendChild(el);
    showPin(p.name, p.level);
  }
  showPin('LED', pins.has('LED') ? pins.get('LED').level : 0);
}

function setButton(down) {
  if (page.buttonDown === down) return;
  page.buttonDown = down;
  $('user').classList.toggle('down', down);
  send({ t: 'drive', pin: 'BUTTON', level: down ? 1 : 0 });
}
const user = $('user');
user.addEventListener('pointerdown', (e) => { user.setPointerCapture(e.pointerId); setButton(true); });
user.addEventListener('pointerup', () => setButton(false));
user.addEventListener('pointercancel', () => setButton(false));
user.addEventListener('keydown', (e) => {
  if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) { e.preventDefault(); setButton(true); }
});
user.addEventListener('keyup', (e) => {
  if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); setButton(false); }
});
// B outside the terminal presses and releases the button as long as it is held.
document.addEventListener('keydown', (e) => {
  if (e.key.toLowerCase() === 'b' && !e.repeat && !inTerminal(e)) setButton(true);
});
document.addEventListener('keyup', (e) => {
  if (e.key.toLowerCase() === 'b' && !inTerminal(e)) setButton(false);
});
function inTerminal(e) {
  return $('terminal').contains(e.target) || e.target.tagName === 'INPUT';
}
$('reset').onclick = () => send({ t: 'reset' });
$('save').onclick = () => { sendKeys('SAVE\r'); term.focus(); };
$('autorun-on').onclick = () => { sendKeys('AUTORUN ON\r'); term.focus(); };
$('autorun-off').onclick = () => { sendKeys('AUTORUN OFF\r'); term.focus(); };

// --- program files ---
function toBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
function fromBase64(text) {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
  return out;
}
function setProgress(pct, text) {
  $('progress').value = pct;
  $('progress-text').textContent = text;
}
// Far above what the board takes (it says how much it takes), below what one message carries.
const kMaxFile = 64 * 1024;
async function upload(file) {
  if (jobRunning) return;
  if (file.size > kMaxFile) {
    $('job').textContent = `${file.name} is ${file.size} bytes: too long for the board's program text`;
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  jobRunning = true;
  setProgress(0, 'sending ' + file.name);
  $('job').textContent = '';
  send({ t: 'put', name: file.name, data: toBase64(bytes), run: $('opt-run').checked,
    save: $('opt-save').checked, autorun: $('opt-autorun').checked });
}
$('file').onchange = (e) => { if (e.target.files[0]) upload(e.target.files[0]); e.target.value = ''; };
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files[0]) upload(e.dataTransfer.files[0]);
});
$('get').onclick = () => { if (!jobRunning) { jobRunning = true; send({ t: 'get', saved: false }); } };
$('get-saved').onclick = () => { if (!jobRunning) { jobRunning = true; send({ t: 'get', saved: true }); } };

function jobDone(m) {
  jobRunning = false;
  page.lastJob = m;
  $('job').textContent = m.text;
  if (m.what === 'put') setProgress(m.status === 0 ? 100 : $('progress').value,
    m.status === 0 ? 'stored' : 'not stored (status ' + m.status + ')');
  if (m.what === 'get' && m.status === 0) {
    const bytes = fromBase64(m.data);
    page.fetched = bytes;
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
    a.download = m.saved ? 'saved-program.bas' : 'program.bas';
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }
  term.focus();
}

// --- state and the timeline ---
function showState(s) {
  page.state = s;
  virtualMs = Math.max(virtualMs, s.virtual_ms);
  $('vtime').textContent = (s.virtual_ms / 1000).toFixed(3) + ' s';
  $('instr').textContent = s.instructions.toLocaleString('en');
  $('speed').textContent = s.speed.toFixed(2) + '×';
  $('load').textContent = (100 * s.load).toFixed(1) + ' %';
  currentWaves = new Map((s.waves || []).map((w) => [w.name, w]));
  for (const [name, p] of pins) {
    if (!p.wave) continue;
    const w = currentWaves.get(name);
    const v = s.volts ? s.volts[name] : undefined;
    p.wave.textContent = w ? `${formatHz(w.hz)} ${(100 * w.duty).toFixed(1)} %`
      : v !== undefined ? v.toFixed(2) + ' V' : '';
    if (p.slider && v !== undefined && document.activeElement !== p.slider) p.slider.value = v;
    if (p.el) p.el.classList.toggle('waving', !!w);
  }
  if (s.job && s.job.what === 'put' && s.job.total > 0)
    setProgress(Math.min(99, Math.floor(100 * s.job.sent / s.job.total)), 'sending');
}

let currentWaves = new Map();
function formatHz(hz) {
  return hz >= 1000 ? (hz / 1000).toPrecision(3) + ' kHz' : hz.toPrecision(3) + ' Hz';
}

const canvas = $('timeline');
const ctx = canvas.getContext('2d');
const kWindowMs = 5000;
function draw() {
  const w = canvas.width = canvas.clientWidth;
  const rows = [...history.keys()].filter((n) => n === 'LED' || n === 'BUTTON' ||
    history.get(n).length > 1 || currentWaves.has(n));
  const rowH = 20;
  const h = canvas.height = Math.max(60, rows.length * rowH + 20);
  canvas.style.height = h + 'px';
  ctx.fillStyle = '#0c0f12';
  ctx.fillRect(0, 0, w, h);
  const left = 60, right = w - 8;
  const end = virtualMs, start = end - kWindowMs;
  const x = (t) => left + (right - left) * (t - start) / kWindowMs;
  ctx.font = '11px monospace';
  rows.forEach((name, i) => {
    const y0 = 10 + i * rowH, hi = y0 + 3, lo = y0 + rowH - 5;
    ctx.fillStyle = '#9ab';
    ctx.fillText(name, 4, lo);
    ctx.strokeStyle = name === 'LED' ? '#4f4' : '#fd4';
    ctx.beginPath();
    const ev = history.get(name);
    let level = 0, first = true;
    for (const [t, l] of ev) { if (t <= start) level = l; }
    ctx.moveTo(left, level ? hi : lo);
    for (const [t, l] of ev) {
      if (t <= start) continue;
      if (t > end) break;
      ctx.lineTo(x(t), level ? hi : lo);
      ctx.lineTo(x(t), l ? hi : lo);
      level = l;
      first = false;
    }
    ctx.lineTo(right, level ? hi : lo);
    ctx.stroke();
    const w = currentWaves.get(name);
    if (w) {
      // Too fast to draw edge by edge: a band from its last edge on, with its figures.
      const from = Math.max(left, ev.length ? x(ev[ev.length - 1][0]) : left);
      ctx.fillStyle = 'rgba(255, 221, 68, 0.35)';
      ctx.fillRect(from, hi, right - from, lo - hi);
      ctx.fillStyle = '#fd4';
      ctx.fillText(`${formatHz(w.hz)} ${(100 * w.duty).toFixed(1)} %`, Math.min(from + 4, right - 120), lo - 2);
    }
  });
  ctx.fillStyle = '#567';
  ctx.fillText('last ' + kWindowMs / 1000 + ' s of virtual time', left, h - 4);
}
setInterval(draw, 100);

// --- the connection ---
function overlay(text, takeover) {
  $('overlay').hidden = !text;
  $('overlay-text').textContent = text || '';
  $('takeover').hidden = !takeover;
}
$('takeover').onclick = () => { overlay(null); connect(true); };

let retried = false;
function connect(takeover) {
  const url = 'ws://' + location.host + '/ws?token=' + token + (takeover ? '&takeover=1' : '');
  ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => { $('link').textContent = 'connected'; $('link').className = 'link up'; term.focus(); };
  ws.onmessage = (e) => {
    if (typeof e.data !== 'string') return term.write(new Uint8Array(e.data));
    const m = JSON.parse(e.data);
    if (m.t === 'board') {
      $('image').textContent = m.image;
      virtualMs = m.virtual_ms;
      buildPins(m.pins);
      $('vcd').hidden = !m.pin_log;
    } else if (m.t === 'pin') {
      virtualMs = Math.max(virtualMs, m.at_ms);
      remember(m.name, m.level, m.at_ms);
      showPin(m.name, m.level);
      if (m.name === 'LED') page.ledEdges.push([m.at_ms, m.level]);
    } else if (m.t === 'state') {
      showState(m);
    } else if (m.t === 'job') {
      jobDone(m);
    } else if (m.t === 'error') {
      $('job').textContent = m.text;
    } else if (m.t === 'halted') {
      term.write('\r\n[the board halted: ' + m.why + (m.where ? ' in ' + m.where : '') +
        '; RESET restarts it]\r\n');
    }
  };
  ws.onclose = (e) => {
    page.closeReason = e.reason;
    $('link').textContent = 'not connected';
    $('link').className = 'link down';
    if (e.code === 4001 && !retried) {
      // A reload can reach the simulator before the old page's goodbye: once more, shortly.
      retried = true;
      return setTimeout(() => connect(false), 700);
    }
    if (e.code === 4001) return overlay(e.reason + '.', true);
    if (e.code === 4002) return overlay('Another page took this board over.', true);
    overlay(e.reason ? 'The connection closed: ' + e.reason + '.' :
      'The simulator is gone (its run ended).', false);
  };
}
connect(false);

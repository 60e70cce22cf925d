// The page's server without a browser: who may connect, one page at a time, bad requests
// closed with a reason (and the server alive after each), COM1's bytes all delivered.
// node protocol_test.js SIM IMAGE NODE_MODULES FAULT_IMAGE
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const { createRequire } = require('node:module');
const http = require('node:http');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startSim } = require('./run_sim.js');

const [sim, image, modules, faultImage] = process.argv.slice(2);
const WebSocket = createRequire(path.resolve(modules, 'x.js'))('ws');

let run, port, token;

before(async () => {
  run = startSim({ sim, image });
  ({ port, token } = await run.ready);
});

after(async () => {
  // A page still open when the run ends is told so.
  const last = connect();
  await last.opened;
  const { code, sig } = await run.stop();
  assert.deepStrictEqual(await last.closing, { code: 4003, reason: "the simulator's run ended" });
  // SIGTERM ends a live run as meant: status 0, not a crash.
  assert.strictEqual(sig, null);
  assert.strictEqual(code, 0, run.stderr());
});

function get(pathAndQuery, headers = {}, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: pathAndQuery, method, headers },
      (res) => {
        let body = '';
        res.on('data', (d) => { body += d; });
        res.on('end', () => resolve({ status: res.statusCode, body, headers: res.headers }));
      });
    req.on('error', reject);
    req.end();
  });
}

// A page's socket that records what it gets, and how it closed.
function connect(query = '') {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws?token=${token}${query}`);
  const got = { ws, text: [], bytes: '', closed: null };
  got.opened = new Promise((resolve) => ws.on('open', resolve));
  got.closing = new Promise((resolve) => ws.on('close', (code, reason) => {
    got.closed = { code, reason: reason.toString() };
    resolve(got.closed);
  }));
  ws.on('message', (data, binary) => {
    if (binary) got.bytes += data.toString('latin1');
    else got.text.push(JSON.parse(data.toString()));
  });
  ws.on('error', () => {});
  return got;
}

async function until(what, f, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (f()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail('timed out waiting for ' + what);
}

async function closeAll(...pages) {
  for (const p of pages) {
    if (!p.closed) p.ws.close();
    await p.closing;
  }
}

test('HTTP: only the token and this host get the page, only its files are served', async () => {
  const cases = [
    ['/?token=' + token, {}, 'GET', 200],
    ['/xterm.js?token=' + token, {}, 'GET', 200],
    ['/pins.vcd?token=' + token, {}, 'GET', 200],
    ['/', {}, 'GET', 403],
    ['/?token=' + token.slice(0, -1), {}, 'GET', 403],
    ['/?token=' + token + 'x', {}, 'GET', 403],
    ['/?token=' + token, { Host: 'evil.example:' + port }, 'GET', 403],
    ['/../../etc/passwd?token=' + token, {}, 'GET', 404],
    ['/ws?token=' + token, {}, 'GET', 400], // not an upgrade
    ['/?token=' + token, {}, 'POST', 405],
  ];
  for (const [p, headers, method, status] of cases) {
    const res = await get(p, headers, method);
    assert.strictEqual(res.status, status, `${method} ${p} ${JSON.stringify(headers)}`);
  }
  // Bytes that are no HTTP at all, and a header past its limit: the connection goes, the
  // server stays.
  const net = require('node:net');
  for (const junk of ['\x16\x03\x01\x02\x00garbage\r\n\r\n',
    'GET /?token=' + token + ' HTTP/1.1\r\nX: ' + 'y'.repeat(20000) + '\r\n\r\n']) {
    await new Promise((resolve, reject) => {
      const sock = net.connect(port, '127.0.0.1', () => sock.write(junk));
      sock.on('data', () => {});
      sock.on('error', () => resolve());
      sock.on('close', resolve);
      setTimeout(() => reject(new Error('the server kept a bad connection open')), 5000);
    });
  }
  const page = await get('/?token=' + token);
  assert.ok(page.body.includes('data-token="' + token + '"'));
  assert.match(page.headers['content-security-policy'], /default-src 'self'/);
  // Nothing of the page comes from elsewhere.
  assert.doesNotMatch(page.body, /(src|href)="(https?:)?\/\//);
});

test('a page gets the board, its state and COM1; a second is refused, then takes over', async () => {
  const first = connect();
  await first.opened;
  await until('board and state', () => first.text.some((m) => m.t === 'board') &&
    first.text.some((m) => m.t === 'state'));
  const board = first.text.find((m) => m.t === 'board');
  const names = board.pins.map((p) => p.name);
  for (const n of ['LED', 'BUTTON', 'D0', 'D15', 'A0', 'A5']) assert.ok(names.includes(n), n);
  assert.strictEqual(board.pins.find((p) => p.name === 'LED').drivable, false);
  assert.match(first.bytes, /larkfirm-console/); // the banner, from before the page came

  const second = connect();
  const refused = await second.closing;
  assert.strictEqual(refused.code, 4001);
  assert.match(refused.reason, /another page has this board open/);
  first.ws.send(Buffer.from('PRINT 6*7\r'));
  await until('the first page still answered', () => /\r\n42 ?\r\n/.test(first.bytes));

  const third = connect('&takeover=1');
  await third.opened;
  const taken = await first.closing;
  assert.strictEqual(taken.code, 4002);
  third.ws.send(Buffer.from('PRINT 7*8\r'));
  await until('the new page answered', () => /56/.test(third.bytes));
  await closeAll(third);
});

test('a bad request closes its page with the reason; the server takes the next page', async () => {
  const table = [
    ['not JSON', '{"t":', 1008, /not JSON/],
    ['not an object', '[1,2]', 1008, /not a JSON object/],
    ['no t', '{"pin":"LED"}', 1008, /"t"/],
    ['unknown request', '{"t":"format"}', 1008, /unknown request "format"/],
    ['drive: no pin', '{"t":"drive","level":1}', 1008, /pin/],
    ['drive: level 2', '{"t":"drive","pin":"D2","level":2}', 1008, /level/],
    ['put: data not base64', '{"t":"put","name":"a.bas","data":"@@@"}', 1008, /base64/],
    ['put: save not boolean', '{"t":"put","name":"a.bas","data":"","save":1}', 1008, /true or false/],
    ['text not UTF-8', Buffer.from([0x7b, 0xff, 0x7d]), 1007, /./],
    ['too big', 'x'.repeat(200 * 1024), 1009, /./],
  ];
  for (const [what, frame, code, reason] of table) {
    const p = connect();
    await p.opened;
    if (Buffer.isBuffer(frame)) p.ws._sender.sendFrame(
      WebSocket.Sender.frame(frame, { fin: true, opcode: 1, mask: true, readOnly: false }), () => {});
    else p.ws.send(frame);
    const closed = await p.closing;
    assert.strictEqual(closed.code, code, what + ': ' + JSON.stringify(closed));
    assert.match(closed.reason || 'none given', reason, what);
  }
  // Requests the board refuses are answered, not closed.
  const p = connect();
  await p.opened;
  p.ws.send(JSON.stringify({ t: 'drive', pin: 'LED', level: 1 }));
  p.ws.send(JSON.stringify({ t: 'drive', pin: 'A1', value: 3.4 }));
  await until('two errors', () => p.text.filter((m) => m.t === 'error').length === 2);
  const errors = p.text.filter((m) => m.t === 'error').map((m) => m.text);
  assert.match(errors[0], /'LED' is not a pin the page can drive/);
  assert.match(errors[1], /A1: a voltage from 0 to 3.3/);
  assert.strictEqual(p.closed, null);
  await closeAll(p);
});

test("an analog pin's slider puts its voltage on the pin, as the state then says", async () => {
  const p = connect();
  await p.opened;
  await until('board', () => p.text.some((m) => m.t === 'board'));
  const board = p.text.find((m) => m.t === 'board');
  assert.deepStrictEqual(board.pins.filter((q) => q.kind === 'analog').map((q) => q.name),
    ['A0', 'A1', 'A2', 'A3', 'A4', 'A5']);
  p.ws.send(JSON.stringify({ t: 'drive', pin: 'A2', value: 1.25 }));
  await until('the voltage in the state', () => p.text.some((m) => m.t === 'state' &&
    m.volts && m.volts.A2 === 1.25));
  // Above the digital threshold the pin also reads high.
  p.ws.send(JSON.stringify({ t: 'drive', pin: 'A2', value: 3.0 }));
  await until('A2 high', () => p.text.some((m) => m.t === 'pin' && m.name === 'A2' && m.level === 1));
  await closeAll(p);
});

test("COM1's bytes reach the page in order, none lost, while the page pauses reading", async () => {
  const p = connect();
  await p.opened;
  await until('prompt', () => /> $/.test(p.bytes));
  p.bytes = '';
  // About 40 KB of numbered lines (several seconds of the line), read by a page that pauses.
  p.ws.send(Buffer.from('NEW\r10 FOR i = 1 TO 4000\r20 PRINT i; "ok"\r30 NEXT i\rRUN\r'));
  p.ws._socket.pause();
  await new Promise((r) => setTimeout(r, 1500));
  p.ws._socket.resume();
  await until('the last line', () => /4000 ?ok\r\n> $/.test(p.bytes), 30000);
  const numbers = [...p.bytes.matchAll(/^(\d+) ?ok\r$/gm)].map((m) => Number(m[1]));
  assert.strictEqual(numbers.length, 4000);
  numbers.forEach((n, i) => assert.strictEqual(n, i + 1));
  await closeAll(p);
});

test('the pin log downloads as a VCD with the board pins in it', async () => {
  const res = await get('/pins.vcd?token=' + token);
  assert.strictEqual(res.status, 200);
  assert.match(res.headers['content-disposition'], /larkfirm-pins\.vcd/);
  assert.match(res.body, /\$var wire 1 \S+ LED \$end/);
  assert.match(res.body, /\$enddefinitions/);
});

test('the listener is on 127.0.0.1 only', () => {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const listening = fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((l) => l.trim().split(/\s+/)).filter((f) => f[1] && f[1].endsWith(':' + hex) && f[3] === '0A');
  assert.ok(listening.length > 0, 'a listener on the port');
  for (const f of listening) assert.strictEqual(f[1], '0100007F:' + hex);
  const v6 = fs.existsSync('/proc/net/tcp6') ? fs.readFileSync('/proc/net/tcp6', 'utf8') : '';
  assert.ok(!v6.split('\n').some((l) => l.includes(':' + hex + ' ') && / 0A /.test(l)));
});

test('--web-open hands the page, token and all, to $BROWSER, and says so', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larkfirm-web-open-'));
  const browser = path.join(dir, 'browser');
  fs.writeFileSync(browser, '#!/bin/sh\nprintf %s "$1" > "$0.url"\n', { mode: 0o755 });
  const other = startSim({ sim, image, args: ['--web-open'], env: { BROWSER: browser } });
  try {
    const { url } = await other.ready;
    await until('the browser ran', () => fs.existsSync(browser + '.url'));
    assert.strictEqual(fs.readFileSync(browser + '.url', 'utf8'), url);
    await until('the line that says so', () => other.stderr().includes('opened it with ' + browser));
  } finally {
    await other.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a fault halt keeps the page: it hears of it, RESET runs the image again', async () => {
  const other = startSim({ sim, image: faultImage });
  const ready = await other.ready;
  const ws = new WebSocket(`ws://127.0.0.1:${ready.port}/ws?token=${ready.token}`);
  const halts = [];
  ws.on('message', (data, binary) => {
    const m = binary ? null : JSON.parse(data.toString());
    if (m && m.t === 'halted') halts.push(m);
  });
  await new Promise((r) => ws.on('open', r));
  await until('the halt', () => halts.length === 1);
  assert.deepStrictEqual(halts[0], { t: 'halted', why: 'hardfault', where: 'Fault_Handler' });
  ws.send(JSON.stringify({ t: 'reset' }));
  await until('the halt after RESET', () => halts.length === 2);
  const { code } = await other.stop();
  assert.strictEqual(code, 3, other.stderr()); // the run ended halted in a fault
});

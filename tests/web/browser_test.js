// The page in a real browser (headless Chromium through the DevTools protocol) against the
// console image: the terminal, the LED, the button, program files, RESET, a second page.
// node browser_test.js SIM IMAGE PROGRAMS_DIR NODE_MODULES SCREENSHOT
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const { createRequire } = require('node:module');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startSim } = require('./run_sim.js');

const [sim, image, programs, modules, screenshot] = process.argv.slice(2);
const puppeteer = createRequire(path.resolve(modules, 'x.js'))('puppeteer-core');

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name]).toString().trim();
    } catch { /* next */ }
  }
  return '';
}

const chromium = findChromium();
if (!chromium) {
  console.log('SKIPPED: no Chromium installed (scripts/deps.sh installs Debian\'s chromium)');
  process.exit(77);
}

let run, browser, page, url;

before(async () => {
  run = startSim({ sim, image });
  ({ url } = await run.ready);
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // As root (CI), Chromium's sandbox cannot start.
    args: ['--no-sandbox', '--disable-gpu', '--window-size=1400,760'],
    defaultViewport: { width: 1400, height: 760 },
  });
  // The page's copy and paste keys use the clipboard, which a page may use once allowed.
  await browser.defaultBrowserContext().overridePermissions(new URL(url).origin,
    ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  page = await browser.newPage();
  page.on('pageerror', (e) => { throw e; });
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('link').textContent === 'connected');
});

after(async () => {
  if (browser) await browser.close();
  if (run) await run.stop();
});

// The terminal's text as the widget shows it, lines joined.
function screen() {
  return page.evaluate(() => {
    const b = window.larkfirmPage.term.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; ++i) lines.push(b.getLine(i).translateToString(true));
    return lines.join('\n').replace(/\s+$/, '');
  });
}

async function waitForScreen(re, timeout = 15000) {
  const until = Date.now() + timeout;
  let text = '';
  while (Date.now() < until) {
    text = await screen();
    if (re.test(text)) return text;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('the terminal never showed ' + re + '; it shows:\n' + text.slice(-1500));
}

async function type(text) {
  await page.click('#terminal');
  await page.keyboard.type(text, { delay: 5 });
}

async function upload(file, { run: runIt = true } = {}) {
  await page.evaluate((r) => { document.getElementById('opt-run').checked = r; }, runIt);
  await page.evaluate(() => { window.larkfirmPage.lastJob = null; });
  const input = await page.$('#file');
  // Progress as the page shows it, sampled while the file goes.
  const seen = [];
  const sampler = setInterval(async () => {
    try { seen.push(await page.$eval('#progress', (p) => p.value)); } catch { /* closing */ }
  }, 50);
  await input.uploadFile(file);
  await page.waitForFunction(() => window.larkfirmPage.lastJob !== null, { timeout: 30000 });
  clearInterval(sampler);
  const job = await page.evaluate(() => window.larkfirmPage.lastJob);
  seen.push(await page.$eval('#progress', (p) => p.value));
  return { job, seen };
}

async function stopProgram() {
  await page.click('#terminal');
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyC');
  await page.keyboard.up('Control');
  await waitForScreen(/\n>$/);
}

test('a program typed into the terminal runs, and the editor keys edit the line', async () => {
  await waitForScreen(/larkfirm-console/); // the banner came before the page, from the scrollback
  await type('NEW\r');
  // Typed with a mistake, mended with the editor's keys: back over two, Delete, the right sign.
  await type('10 PRINT "typed"; 6*8');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Delete');
  await page.keyboard.type('+');
  await page.keyboard.press('End');
  await type('\rRUN\r');
  await waitForScreen(/typed ?14/);
});

async function ctrlShift(code) {
  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await page.keyboard.press(code);
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
}

test('Ctrl+Shift+V pastes a program whole, Ctrl+Shift+C copies what the terminal shows', async () => {
  const lines = [];
  for (let i = 1; i <= 40; ++i) lines.push(`${i * 10} x = ${i}`);
  lines.push('410 PRINT "pasted"; x');
  await page.bringToFront();
  await page.evaluate((t) => navigator.clipboard.writeText(t), 'NEW\n' + lines.join('\n') + '\nRUN\n');
  await page.click('#terminal');
  await ctrlShift('KeyV');
  await waitForScreen(/pasted ?40/);
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.evaluate(() => window.larkfirmPage.term.selectAll());
  await ctrlShift('KeyC');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /400 x = 40\s+> 410 PRINT "pasted"; x/);
});

test('blink.bas: LD1 toggles in the page every 250 ms of virtual time', async () => {
  const { job } = await upload(path.join(programs, 'blink.bas'), { run: false });
  assert.strictEqual(job.status, 0, job.text);
  await page.evaluate(() => window.larkfirmPage.term.clear());
  await type('LIST\r');
  await waitForScreen(/70 goto 30/i);
  await page.evaluate(() => { window.larkfirmPage.ledEdges = []; });
  await type('RUN\r');
  // The lamp itself, sampled: lit and dark both seen.
  const looks = new Set();
  const until = Date.now() + 2500;
  while (Date.now() < until) {
    looks.add(await page.$eval('#led', (e) => e.classList.contains('on')));
    await new Promise((r) => setTimeout(r, 40));
  }
  assert.deepStrictEqual([...looks].sort(), [false, true]);
  const edges = await page.evaluate(() => window.larkfirmPage.ledEdges);
  assert.ok(edges.length >= 6, 'LED edges: ' + JSON.stringify(edges));
  for (let i = 1; i < edges.length; ++i) {
    assert.notStrictEqual(edges[i][1], edges[i - 1][1], 'levels alternate');
    const gap = edges[i][0] - edges[i - 1][0];
    assert.ok(Math.abs(gap - 250) < 2, `edge ${i} after ${gap} ms`);
  }
  await page.screenshot({ path: screenshot });
  await stopProgram();
});

test('button.bas counts presses of the USER button made with the mouse and a key', async () => {
  const { job } = await upload(path.join(programs, 'button.bas'));
  assert.strictEqual(job.status, 0, job.text);
  await new Promise((r) => setTimeout(r, 300));
  const box = await (await page.$('#user')).boundingBox();
  for (let i = 0; i < 2; ++i) {
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await new Promise((r) => setTimeout(r, 120));
    await page.mouse.up();
    await new Promise((r) => setTimeout(r, 120));
  }
  await waitForScreen(/presses: ?2/);
  // The key: Space on the focused button, held and let go.
  await page.focus('#user');
  await page.keyboard.down('Space');
  await new Promise((r) => setTimeout(r, 120));
  await page.keyboard.up('Space');
  await waitForScreen(/presses: ?3/);
  await stopProgram();
});

test('an upload shows its progress up to 100 % and fetches back byte for byte', async () => {
  // Long enough (about 9 KB, most of a second on the line) for the bar to move.
  const lines = [];
  for (let i = 1; i <= 300; ++i) lines.push(`${i * 10} rem line ${i} of a longer program`);
  const text = lines.join('\n') + '\n';
  const file = path.join(run.dir, 'long.bas');
  fs.writeFileSync(file, text);
  const { job, seen } = await upload(file, { run: false });
  assert.strictEqual(job.status, 0, job.text);
  assert.match(job.text, /stored/);
  assert.strictEqual(seen[seen.length - 1], 100);
  assert.ok(seen.some((v) => v > 0 && v < 100), 'progress seen: ' + seen.join(' '));
  await page.evaluate(() => { window.larkfirmPage.lastJob = null; window.larkfirmPage.fetched = null; });
  await page.click('#get');
  await page.waitForFunction(() => window.larkfirmPage.lastJob !== null, { timeout: 30000 });
  const back = await page.evaluate(() => Array.from(window.larkfirmPage.fetched || []));
  assert.strictEqual(Buffer.from(back).toString('latin1'), text);
});

test('a file longer than the board takes is refused with the reason; the page stays joined', async () => {
  const big = path.join(run.dir, 'big.bas');
  fs.writeFileSync(big, '10 rem ' + 'x'.repeat(20000) + '\n');
  const { job } = await upload(big, { run: false });
  assert.strictEqual(job.status, 65, job.text); // as mirel --port --put says it
  assert.match(job.text, /this board takes 16,384/);
  // Past what one message carries, the page itself says no and sends nothing.
  const huge = path.join(run.dir, 'huge.bas');
  fs.writeFileSync(huge, 'x'.repeat(70000));
  await (await page.$('#file')).uploadFile(huge);
  await page.waitForFunction(() => /too long/.test(document.getElementById('job').textContent));
  assert.strictEqual(await page.$eval('#link', (e) => e.textContent), 'connected');
  // The program stored before is still there.
  await page.evaluate(() => { window.larkfirmPage.lastJob = null; window.larkfirmPage.fetched = null; });
  await page.click('#get');
  await page.waitForFunction(() => window.larkfirmPage.lastJob !== null, { timeout: 30000 });
  const back = await page.evaluate(() => Array.from(window.larkfirmPage.fetched || []));
  assert.match(Buffer.from(back).toString('latin1'), /^3000 rem line 300 /m);
});

test('SAVE, then the saved program fetches back; RESET brings the banner again', async () => {
  await page.click('#save');
  await waitForScreen(/saved/i);
  await page.evaluate(() => { window.larkfirmPage.lastJob = null; window.larkfirmPage.fetched = null; });
  await page.click('#get-saved');
  await page.waitForFunction(() => window.larkfirmPage.lastJob !== null, { timeout: 30000 });
  const saved = await page.evaluate(() => Array.from(window.larkfirmPage.fetched || []));
  assert.match(Buffer.from(saved).toString('latin1'), /^3000 rem line 300 /m);

  const before = (await screen()).split('larkfirm-console').length;
  await page.click('#reset');
  const until = Date.now() + 10000;
  while ((await screen()).split('larkfirm-console').length <= before && Date.now() < until)
    await new Promise((r) => setTimeout(r, 100));
  assert.ok((await screen()).split('larkfirm-console').length > before, 'a banner after RESET');
});

test('a second page is refused clearly, and may take the board over', async () => {
  const second = await browser.newPage();
  await second.goto(url);
  await second.waitForFunction(() => !document.getElementById('overlay').hidden, { timeout: 10000 });
  assert.match(await second.$eval('#overlay-text', (e) => e.textContent), /another page has this board open/);
  assert.strictEqual(await page.$eval('#link', (e) => e.textContent), 'connected');
  await second.click('#takeover');
  await second.waitForFunction(() => document.getElementById('link').textContent === 'connected');
  await page.waitForFunction(() => !document.getElementById('overlay').hidden);
  assert.match(await page.$eval('#overlay-text', (e) => e.textContent), /took this board over/);
  await second.close();
});

test('a wrong token gets no page', async () => {
  const other = await browser.newPage();
  const res = await other.goto(url.replace(/token=[0-9a-f]+/, 'token=0123'));
  assert.strictEqual(res.status(), 403);
  await other.close();
});

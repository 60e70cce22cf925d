// Starts `larkfirm-sim --web` on the console image for a test and hands back its URL.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// Simulators still running when the test process ends (a failure, a time-out) end with it.
const running = new Set();
process.on('exit', () => { for (const c of running) c.kill('SIGTERM'); });
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP'])
  process.on(sig, () => process.exit(128 + require('node:os').constants.signals[sig]));

function startSim({ sim, image, args = [], env = {} }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larkfirm-web-test-'));
  const flash = path.join(dir, 'flash.bin');
  const child = spawn(sim, ['--web', '--flash-image', flash, ...args, image],
    { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, ...env } });
  running.add(child);
  child.on('exit', () => running.delete(child));
  let err = '';
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no URL from larkfirm-sim: ' + err)), 10000);
    child.stderr.on('data', (d) => {
      err += d;
      const m = /(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/.exec(err);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], port: Number(m[2]), token: m[3] });
      }
    });
    child.on('exit', (code) => reject(new Error('larkfirm-sim ended (' + code + '): ' + err)));
  });
  const stop = async () => {
    if (child.exitCode === null) {
      const ended = new Promise((r) => child.on('exit', (code, sig) => r({ code, sig })));
      child.kill('SIGTERM');
      const res = await ended;
      fs.rmSync(dir, { recursive: true, force: true });
      return res;
    }
    fs.rmSync(dir, { recursive: true, force: true });
    return { code: child.exitCode, sig: null };
  };
  return { child, ready, stop, stderr: () => err, dir };
}

module.exports = { startSim };

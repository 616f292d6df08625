// What the page's browser tests and its benchmark share: the service started on a program of
// their own, headless Chromium, the login through the page's form, and axe-core's findings.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('which', [name]).toString().trim(); } catch (e) { /* next */ }
  }
  throw new Error('no chromium on PATH');
}

// The plant program of about `variables` variables, written by the repository's generator.
function generatePlant(generator, variables, file) {
  execFileSync('python3', [generator, '--variables', String(variables), '-o', file]);
  return file;
}

// `tavorin-plc run` in `dir` on the program `st` (built into its state directory first, which
// takes a while); resolves once its web server listens, with its URL.
async function startService(bin, dir, st, ms) {
  const err = fs.openSync(path.join(dir, 'service.err'), 'a');
  const child = spawn(bin, ['run', '--program', st, '--state-dir', path.join(dir, 'state'),
                            '--http', '127.0.0.1:0'], { stdio: ['ignore', 'ignore', err] });
  const session = path.join(dir, 'state', 'web-session');
  await until('the service to listen', () => {
    if (child.exitCode !== null) throw new Error('the service exited: ' + fs.readFileSync(path.join(dir, 'service.err')));
    return fs.existsSync(session);
  }, ms);
  return { child, url: JSON.parse(fs.readFileSync(session)).url };
}

async function stopService(s) {
  if (!s || s.child.exitCode !== null) return s ? s.child.exitCode : null;
  const done = new Promise((r) => s.child.once('exit', (code) => r(code)));
  s.child.kill('SIGTERM');
  return done;
}

async function launch(chromium, profile, extraArgs = []) {
  const root = process.getuid && process.getuid() === 0;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                ...extraArgs];
  if (root) args.push('--no-sandbox');
  return chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), headless: true, chromiumSandbox: !root, args,
    viewport: { width: 1600, height: 900 },
  });
}

// Logs in with the access token of the service in `dir` and waits for the live stream.
async function login(page, service, dir, ms) {
  await page.goto(service.url + '/');
  const token = fs.readFileSync(path.join(dir, 'state', 'access-token'), 'utf8').trim();
  await page.fill('#token', token);
  await page.click('button[type="submit"]');
  await page.waitForSelector('#conn[data-state="live"]', { timeout: ms });
}

// axe-core's serious and critical findings on the page as it stands, one line each.
async function accessibilityFaults(page, axe) {
  await page.evaluate(axe);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.impact} ${v.id}: ${v.nodes.slice(0, 5).join(', ')}${v.nodes.length > 5 ? ' …' : ''}`);
}

module.exports = { sleep, until, chromiumPath, generatePlant, startService, stopService, launch, login,
                   accessibilityFaults };

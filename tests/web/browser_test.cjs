// The web debugger page in headless Chromium against the running service: log in with the
// access token through the login form, choose what to plot, force LEVEL_IN through the page's
// controls and see OUT_A follow in the table and the chart; pause the trend while samples go
// on; check the page with axe-core and work it by keyboard; sort the table, zoom the trend and
// reset it, export it, write a value once, release from the list of forced variables, release
// all, lose the session cookie and go on, restart the service and see the page grey its
// values, reconnect, break the trend at the outage and work again; reload and find the plotted
// choice kept. Saves screenshots of the page into the build directory.
//
// Environment: TAVORIN_PLC (the binary), TAVORIN_NODE_MODULES (playwright-core), TAVORIN_OUT
// (where the screenshots go), CHROMIUM (default: chromium on PATH).
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require(path.join(process.env.TAVORIN_NODE_MODULES, 'playwright-core'));
const AXE = fs.readFileSync(path.join(process.env.TAVORIN_NODE_MODULES, 'axe-core', 'axe.min.js'), 'utf8');

const BIN = process.env.TAVORIN_PLC;
const OUT = process.env.TAVORIN_OUT || '.';
const LEVEL = 'RES0.INSTANCE0.LEVEL_IN';
const OUT_A = 'RES0.INSTANCE0.OUT_A';
// Generous: sanitizer builds on a loaded machine are slow.
const LONG = 60000;

const kit = require(path.join(__dirname, 'browser_kit.cjs'));
const { chromiumPath, sleep } = kit;
const until = (what, fn, ms = LONG) => kit.until(what, fn, ms);

// One run of the service in `dir`; resolves once its web server listens.
async function startService(dir, http) {
  const err = fs.openSync(path.join(dir, 'service.err'), 'a');
  const child = spawn(BIN, ['run', '--state-dir', path.join(dir, 'state'), '--http', http],
                      { stdio: ['ignore', 'ignore', err] });
  const session = path.join(dir, 'state', 'web-session');
  await until('the service to listen', () => {
    if (child.exitCode !== null) throw new Error('the service exited: ' + fs.readFileSync(path.join(dir, 'service.err')));
    return fs.existsSync(session);
  });
  return { child, url: JSON.parse(fs.readFileSync(session)).url };
}

const stopService = kit.stopService;

const row = (p) => `tr.var[data-path="${p}"]`;
const TIME_OF_DAY = /^\d\d:\d\d:\d\d\.\d{3}$/;
const chartAttr = async (page, name) => page.locator('#chart').getAttribute('data-' + name);
// The table fills in the rows in view: a value is read as a user reads it, scrolled to.
async function valueOf(page, p) {
  const cell = page.locator(`${row(p)} td.value`);
  await cell.scrollIntoViewIfNeeded();
  return cell.innerText();
}

// axe-core's serious and critical findings, evaluated through the browser's debugging
// interface, which the page's script policy does not cover (a script tag would be refused).
const accessibilityFaults = (page) => kit.accessibilityFaults(page, AXE);

const plottedPaths = (page) => page.locator('tr.var input.plot:checked').evaluateAll(
  (boxes) => boxes.map((b) => b.closest('tr').dataset.path));

async function plotOnly(page, paths) {
  for (const p of await plottedPaths(page)) if (!paths.includes(p)) await page.uncheck(`${row(p)} input.plot`);
  for (const p of paths) await page.check(`${row(p)} input.plot`);
}

async function forceThroughThePage(page, p, text) {
  const input = page.locator(`${row(p)} td.force input`);
  await input.fill(text);
  await input.press('Enter');
}

test('the page forces, plots, releases and reconnects', { timeout: 240000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavorin_browser_'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavorin_chromium_'));
  let service = await startService(dir, '127.0.0.1:0');
  const root = process.getuid && process.getuid() === 0;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (root) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), headless: true, chromiumSandbox: !root, args,
    viewport: { width: 1600, height: 900 },
  });
  const errors = [];
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    // Nothing but the service itself is ever asked for.
    const foreign = [];
    page.on('request', (r) => { if (!r.url().startsWith(service.url)) foreign.push(r.url()); });

    // The page asks for the access token once, through its login form; the login outlives
    // the restart below.
    // The cycle figures and the audit trail as the service gives them, so that what the
    // page makes of them does not wait on the program's timing or on who changed what.
    await page.route('**/api/status', async (route) => {
      let r;
      // While the service restarts the page finds no one there, as it would without the route.
      try { r = await route.fetch(); } catch (e) { await route.abort('connectionrefused'); return; }
      if (!r.ok()) { await route.fulfill({ response: r }); return; }
      const s = await r.json();
      s.cycle = { count: 500, last_us: 12.25, min_us: 9, max_us: 1480.5, mean_us: 14, mean_1s_us: 13,
                  late_max_us: 310, late_last_us: 2, overruns: 3 };
      s.tasks = [{ name: 'TASK0', resource: 'RES0', interval_ms: 20, priority: 0, runs: 500, last_us: 12.25,
                   min_us: 9, max_us: 1480.5, mean_us: 14, mean_1s_us: 13, overruns: 3 }];
      await route.fulfill({ response: r, json: s });
    });
    const audit = [
      { seq: 1, time: '2026-12-26T04:01:02.345Z', source: 'web', client: '127.0.0.1:50312', unit: null,
        action: 'login', variable: null, old: null, new: null, count: 1 },
      { seq: 2, time: '2026-12-26T04:01:03.001Z', source: 'modbus', client: '127.0.0.1:50400', unit: 1,
        action: 'modbus-write', variable: LEVEL, old: '0', new: '95', count: 4 },
    ];
    await page.route('**/api/audit?*', (route) => {
      const since = Number(new URL(route.request().url()).searchParams.get('since'));
      route.fulfill({ json: { records: audit.filter((a) => a.seq >= since), next: 3 } });
    });
    await page.goto(service.url + '/');
    assert.deepStrictEqual(await accessibilityFaults(page), [], 'the login form reads');
    const token = fs.readFileSync(path.join(dir, 'state', 'access-token'), 'utf8').trim();
    await page.fill('#token', token);
    await page.click('button[type="submit"]');
    await page.waitForSelector('#conn[data-state="live"]', { timeout: LONG });
    assert.strictEqual(await page.locator('tbody[data-instance]').count(), 4, 'grouped by instance');
    assert.strictEqual(await page.locator('tr.var').count(), 47);

    // The trend's ring, on its own: rows written across its end, grown while wrapped, cut at
    // its start, a break in it, and a window taken out.
    const ring = await page.evaluate(() => {
      const r = new Trend(4);
      r.add('a');
      const row = (t) => r.push(t, false, () => t * 10);
      [1, 2, 3].forEach(row);
      r.dropBefore(2.5);
      [4, 5, 6, 7].forEach(row);
      r.push(7.5, true);
      row(8);
      const w = r.slice(['a'], 4, 7.5);
      return { cap: r.cap, len: r.len, last: r.lastTime(), t: w.t, a: w.cols.get('a'), gaps: w.gaps };
    });
    assert.deepStrictEqual(ring, { cap: 8, len: 7, last: 8, t: [4, 5, 6, 7, 7.5], a: [40, 50, 60, 70, null], gaps: 1 });

    // Before anything is chosen the trend shows a few numbers of the program; the user's choice
    // replaces them.
    const first = await plottedPaths(page);
    assert.ok(first.length > 0 && first.length <= 4, `a few plotted at first: ${first}`);
    for (const p of first) {
      assert.notStrictEqual(await page.locator(`${row(p)} td.type`).innerText(), 'BOOL', p);
    }
    await plotOnly(page, [LEVEL, OUT_A]);

    await forceThroughThePage(page, LEVEL, '95');
    await page.waitForSelector(`${row(LEVEL)}.forced`, { timeout: LONG });
    await until('OUT_A TRUE', async () => (await valueOf(page, OUT_A)) === 'TRUE');
    assert.strictEqual(await valueOf(page, LEVEL), '95');
    const points = Number(await page.locator('#chart').getAttribute('data-points'));
    await until('the chart to gain points', async () =>
      Number(await page.locator('#chart').getAttribute('data-points')) > points + 5);
    assert.ok(await page.locator('#chart canvas').count() > 0, 'a chart is drawn');

    // Paused, the trend holds still while samples go on arriving; resumed, it shows them too.
    const gapsBefore = Number(await chartAttr(page, 'gaps'));
    await page.click('#pause');
    assert.strictEqual(await page.locator('#pause').getAttribute('aria-pressed'), 'true');
    const heldAt = Number(await chartAttr(page, 'last'));
    // Each tick the status bar shows is that of a sample received.
    const ticks = new Set([await page.locator('#st-tick').innerText()]);
    await until('samples while paused', async () => ticks.add(await page.locator('#st-tick').innerText()).size > 6);
    assert.strictEqual(Number(await chartAttr(page, 'last')), heldAt, 'the paused view holds still');
    const resumedAt = await page.evaluate(() => Date.now());
    await page.click('#pause');
    assert.strictEqual(await page.locator('#pause').getAttribute('aria-pressed'), 'false');
    await until('the view to move on', async () => Number(await chartAttr(page, 'last')) > heldAt);
    const [meanwhile] = await Promise.all([page.waitForEvent('download', { timeout: LONG }), page.click('#export-csv')]);
    const during = fs.readFileSync(await meanwhile.path(), 'utf8').trim().split('\n').slice(1)
      .map((l) => Date.parse(l.split(',')[0])).filter((t) => t > heldAt && t < resumedAt);
    assert.ok(during.length >= 6, `${during.length} samples from the pause in the view`);
    assert.strictEqual(Number(await chartAttr(page, 'gaps')), gapsBefore, 'the pause is no break');

    // A value out of range is refused with the service's message and changes nothing.
    await forceThroughThePage(page, LEVEL, '70000');
    await until('the refusal', async () => (await page.locator('#toast').innerText()).includes('LEVEL_IN is UINT: 0..65535'));
    assert.strictEqual(await valueOf(page, LEVEL), '95');

    await forceThroughThePage(page, LEVEL, '0');
    await until('LEVEL_IN 0', async () => (await valueOf(page, LEVEL)) === '0');
    await until('OUT_A to fall after its off-delay', async () => (await valueOf(page, OUT_A)) === 'FALSE');
    // A longer off-delay, with the timer's elapsed time in the trend, for the screenshot.
    await page.check(`${row('RES0.INSTANCE0.TOF2.ET')} input.plot`);
    await page.check(`${row('RES0.INSTANCE0.TOF2.IN')} input.plot`);
    await forceThroughThePage(page, 'RES0.INSTANCE0.TOF2.PT', 'T#2s');
    await forceThroughThePage(page, LEVEL, '95');
    await until('OUT_A TRUE again', async () => (await valueOf(page, OUT_A)) === 'TRUE');
    await sleep(1000);
    await forceThroughThePage(page, LEVEL, '0');
    await sleep(1500);  // OUT_A stays TRUE while TOF2.ET runs up to 2 s
    assert.strictEqual(await valueOf(page, OUT_A), 'TRUE', 'the longer off-delay holds OUT_A');
    await page.locator('#filter').focus();
    await page.evaluate(() => { document.querySelector('.table-wrap').scrollTop = 0; });
    await page.screenshot({ path: path.join(OUT, 'web_debugger.png') });

    // Everything on the page has a name a screen reader can say, and enough contrast.
    assert.deepStrictEqual(await accessibilityFaults(page), []);
    // Each button says what it does to which variable.
    assert.strictEqual(await page.locator(`${row(OUT_A)} button[aria-label="Force OUT_A 1 (TRUE)"]`).count(), 1);
    assert.strictEqual(await page.locator(`${row(LEVEL)} input[aria-label="Value for LEVEL_IN"]`).count(), 1);

    // By keyboard: a group folds and unfolds with Enter and Space, the focus is drawn, and
    // Tab goes on into its rows.
    const group = page.locator('tbody[data-instance="RES0.INSTANCE0.TOF0"] button.grp');
    await group.focus();
    await page.keyboard.press('Enter');
    assert.strictEqual(await group.getAttribute('aria-expanded'), 'false');
    assert.ok(await page.locator(row('RES0.INSTANCE0.TOF0.Q')).isHidden(), 'folded');
    await page.keyboard.press(' ');
    assert.strictEqual(await group.getAttribute('aria-expanded'), 'true');
    assert.ok(await page.locator(row('RES0.INSTANCE0.TOF0.Q')).isVisible(), 'unfolded');
    const focusRing = () => page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2;
    });
    assert.ok(await focusRing(), 'the focused group is outlined');
    await page.keyboard.press('Tab');
    assert.deepStrictEqual(await page.evaluate(() => [document.activeElement.className, document.activeElement.closest('tr').dataset.path]),
                           ['plot', await page.locator('tbody[data-instance="RES0.INSTANCE0.TOF0"] tr.var').first().getAttribute('data-path')]);
    assert.ok(await focusRing(), 'the focused box is outlined');

    // The list of forced variables releases one of them.
    await page.waitForSelector(`#forced-list li[data-path="RES0.INSTANCE0.TOF2.PT"]`, { timeout: LONG });
    await page.click(`#forced-list li[data-path="RES0.INSTANCE0.TOF2.PT"] button[aria-label="Release TOF2.PT"]`);
    await page.waitForSelector(`${row('RES0.INSTANCE0.TOF2.PT')}:not(.forced)`, { timeout: LONG });
    await page.waitForSelector(`#forced-list li[data-path="RES0.INSTANCE0.TOF2.PT"]`, { state: 'detached', timeout: LONG });
    assert.ok(await page.locator(`${row(LEVEL)}.forced`).count() === 1, 'the others stay forced');
    assert.strictEqual(await page.locator(`#forced-list li[data-path="${LEVEL}"] .fv`).innerText(), '0');

    // Sorting moves the rows within their instance, by name both ways, by value numerically.
    const names = () => page.locator('tbody[data-instance="RES0.INSTANCE0"] tr.var').evaluateAll(
      (rows) => rows.map((r) => r.dataset.name));
    const byName = (a, b) => a.toLowerCase().localeCompare(b.toLowerCase(), undefined, { numeric: true });
    await page.click('th[data-sort="name"] button');
    assert.deepStrictEqual(await names(), [...await names()].sort(byName));
    assert.strictEqual(await page.locator('th[data-sort="name"]').getAttribute('aria-sort'), 'ascending');
    await page.click('th[data-sort="name"] button');
    assert.deepStrictEqual(await names(), [...await names()].sort(byName).reverse());
    assert.strictEqual(await page.locator('th[data-sort="name"]').getAttribute('aria-sort'), 'descending');
    await page.click('th[data-sort="value"] button');
    assert.strictEqual(await page.locator('th[data-sort="name"]').getAttribute('aria-sort'), 'none');
    const uints = await page.locator('tbody[data-instance="RES0.INSTANCE0"] tr.var').evaluateAll(
      (rows) => rows.filter((r) => r.querySelector('td.type').textContent === 'UINT')
        .map((r) => Number(r.querySelector('td.value').textContent)));
    assert.deepStrictEqual(uints, [...uints].sort((a, b) => a - b));

    // Hovering the trend tells the time to the millisecond; a drag zooms both charts in, a
    // double-click shows the whole window again.
    const over = page.locator('#chart .u-over').first();
    const box = await over.boundingBox();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await until('the time under the cursor', async () => TIME_OF_DAY.test(await page.locator('#cursor-time').innerText()));
    const whole = Number(await chartAttr(page, 'span'));
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.5, { steps: 6 });
    await page.mouse.up();
    await page.waitForSelector('#chart[data-zoomed="true"]', { timeout: LONG });
    const zoomed = Number(await chartAttr(page, 'span'));
    assert.ok(zoomed < whole * 0.5, `zoomed to ${zoomed} s of ${whole} s`);

    // The export writes what is shown: a CSV of the zoomed window, and an image.
    const [csv] = await Promise.all([page.waitForEvent('download', { timeout: LONG }), page.click('#export-csv')]);
    assert.match(csv.suggestedFilename(), /^tavorin-trend-.*\.csv$/);
    const lines = fs.readFileSync(await csv.path(), 'utf8').trim().split('\n');
    assert.strictEqual(lines[0], `time,${OUT_A},${LEVEL},RES0.INSTANCE0.TOF2.IN,RES0.INSTANCE0.TOF2.ET`);
    assert.ok(lines.length > 2, 'rows in the window');
    const times = lines.slice(1).map((l) => Date.parse(l.split(',')[0]) / 1000);
    assert.ok(times[times.length - 1] - times[0] <= zoomed + 0.001, 'only the zoomed window');
    assert.match(lines[1], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,(TRUE|FALSE)?,\d*,/);
    const [png] = await Promise.all([page.waitForEvent('download', { timeout: LONG }), page.click('#export-png')]);
    assert.match(png.suggestedFilename(), /\.png$/);
    assert.deepStrictEqual([...fs.readFileSync(await png.path()).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);

    await over.dblclick();
    await page.waitForSelector('#chart[data-zoomed="false"]', { timeout: LONG });
    await until('the whole window again', async () => Number(await chartAttr(page, 'span')) > zoomed * 2);

    // A one-shot write: stored once, never marked forced; a service without it says so.
    const setInput = page.locator(`${row('RES0.INSTANCE0.SPARE_2')} td.force input`);
    await setInput.fill('7');
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/write'), { timeout: LONG }),
      page.click(`${row('RES0.INSTANCE0.SPARE_2')} button[aria-label="Set SPARE_2 once"]`),
    ]);
    if (answer.status() === 404) {
      await until('the message that there is no one-shot write', async () =>
        (await page.locator('#toast').innerText()).includes('cannot write a value once'));
    } else {
      assert.strictEqual(answer.status(), 200);
      await until('the write confirmed', async () => (await page.locator('#toast').innerText()).includes('set once'));
    }
    assert.strictEqual(await page.locator(`${row('RES0.INSTANCE0.SPARE_2')}.forced`).count(), 0);

    await page.click('#release-all');
    await until('the forced marks to go', async () => (await page.locator('tr.var.forced').count()) === 0);
    assert.strictEqual(await page.locator('#st-forced').innerText(), '0');

    // Without its session cookie (as after a restart) the page is told its session expired,
    // renews it and forces all the same.
    const sessionCookie = JSON.parse(fs.readFileSync(path.join(dir, 'state', 'web-session'))).cookie;
    await context.clearCookies({ name: sessionCookie });
    assert.strictEqual((await context.cookies()).filter((c) => c.name === sessionCookie).length, 0);
    await forceThroughThePage(page, 'RES0.INSTANCE0.SPARE_2', '3');
    await page.waitForSelector(`${row('RES0.INSTANCE0.SPARE_2')}.forced`, { timeout: LONG });
    await page.click(`${row('RES0.INSTANCE0.SPARE_2')} button[aria-label="Release SPARE_2"]`);
    await page.waitForSelector(`${row('RES0.INSTANCE0.SPARE_2')}:not(.forced)`, { timeout: LONG });

    // Restart on the same address: the page notices, reconnects and works with the new start.
    const port = new URL(service.url).port;
    assert.strictEqual(await stopService(service), 0);
    await page.waitForSelector('#conn:not([data-state="live"])', { timeout: LONG });
    // What the table shows is greyed and says when it was last seen.
    await page.waitForSelector('body.stale', { timeout: LONG });
    assert.match(await page.locator('#stale').innerText(), /last seen at \d\d:\d\d:\d\d\.\d{3}$/);
    await page.screenshot({ path: path.join(OUT, 'web_debugger_offline.png') });
    assert.deepStrictEqual(await accessibilityFaults(page), [], 'greyed, the page still reads');
    const gaps = Number(await chartAttr(page, 'gaps'));
    service = await startService(dir, '127.0.0.1:' + port);
    await page.waitForSelector('#conn[data-state="live"]', { timeout: LONG });
    await page.waitForSelector('body:not(.stale)', { timeout: LONG });
    // The outage is a break in the trend, not a line across it.
    await until('the outage drawn as a gap', async () => Number(await chartAttr(page, 'gaps')) > gaps);
    await forceThroughThePage(page, LEVEL, '95');
    await until('OUT_A TRUE after the restart', async () => (await valueOf(page, OUT_A)) === 'TRUE');
    await page.waitForSelector(`${row(LEVEL)}.forced`, { timeout: LONG });
    await page.screenshot({ path: path.join(OUT, 'web_debugger_after_restart.png') });

    // The status bar shows the cycle figures; the log panel's other tab the audit trail.
    await until('the cycle figures', async () =>
      (await page.locator('#st-cycle').innerText()) === '12.3 µs · max 1.48 ms · mean 14.0 µs · 3 overruns · late max 310 µs');
    await page.click('#tab-audit');
    await until('the audit records', async () => (await page.locator('#audit .e').count()) === 2);
    assert.match(await page.locator('#audit .e').nth(1).innerText(),
                 /modbus-write[\s\S]*modbus 127\.0\.0\.1:50400 unit 1[\s\S]*LEVEL_IN 0 → 95 \(×4\)/);
    assert.ok(await page.locator('#log').isHidden(), 'one tab at a time');
    await page.click('#tab-log');
    assert.ok(await page.locator('#audit').isHidden());

    // The plotted choice is the browser's: a reload keeps it.
    const chosen = await plottedPaths(page);
    await page.reload();
    await page.waitForSelector('#conn[data-state="live"]', { timeout: LONG });
    assert.deepStrictEqual(await plottedPaths(page), chosen);

    assert.deepStrictEqual(errors, [], 'no script errors');
    assert.deepStrictEqual(foreign, [], 'nothing loaded from elsewhere');
  } finally {
    await context.close();
    await stopService(service);
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

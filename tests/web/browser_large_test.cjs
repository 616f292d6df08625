// The page on a plant program of 2 000 variables in headless Chromium: it shows a tree by
// resource, instance, block and array with only the rows in view in the page; a node unfolds
// by mouse and keyboard, and Tab walks on through the rows beyond those drawn; the search finds a tank's level by substring and by glob; an element
// of an array is forced through its row and stays marked forced when scrolled away and back;
// the trend plots a tank's level; what the stream is to carry is the rows in view and the
// plotted variables; the unfolded nodes and the plotted choice outlive a reload; axe-core
// finds nothing serious. Saves a screenshot into the build directory.
//
// Environment: TAVORIN_PLC, TAVORIN_NODE_MODULES, TAVORIN_OUT, TAVORIN_GENERATOR (the plant
// program's generator), CHROMIUM.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kit = require('./browser_kit.cjs');
const { chromium } = require(path.join(process.env.TAVORIN_NODE_MODULES, 'playwright-core'));
const AXE = fs.readFileSync(path.join(process.env.TAVORIN_NODE_MODULES, 'axe-core', 'axe.min.js'), 'utf8');

const OUT = process.env.TAVORIN_OUT || '.';
// Generous: building the program and sanitizer builds on a loaded machine are slow.
const LONG = 120000;
const I = 'RES0.INSTANCE0.';
const LEVEL17 = I + 'TANK17.LEVEL';
const ELEMENT = I + 'INT_1[3]';
const row = (p) => `tr.var[data-path="${p}"]`;
const node = (k) => `tr.group[data-node="${k}"]`;
const until = (what, fn) => kit.until(what, fn, LONG);

async function search(page, text) {
  await page.fill('#filter', text);
  await until(`the search for ${text}`, async () => (await page.locator('#vars').getAttribute('data-filter')) === text);
}

test('a large program as a tree, searched, forced and plotted', { timeout: 300000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavorin_browser_large_'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavorin_chromium_'));
  const st = kit.generatePlant(process.env.TAVORIN_GENERATOR, 2000, path.join(dir, 'plant.st'));
  const service = await kit.startService(process.env.TAVORIN_PLC, dir, st, LONG);
  const context = await kit.launch(chromium, profile);
  const errors = [];
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    const streams = [];
    page.on('request', (r) => { if (r.url().includes('/api/stream')) streams.push(r.url()); });
    await kit.login(page, service, dir, LONG);

    // A tree, of which only what is in view is in the page.
    assert.ok(await page.locator('#vars.large').count() === 1, 'the tree of a large program');
    const total = Number(await page.locator('#vars').getAttribute('aria-rowcount'));
    const drawn = await page.locator('#vars tbody tr').count();
    assert.ok(drawn > 10 && drawn < 80, `${drawn} rows drawn`);
    assert.strictEqual(await page.locator(`${node('RES0')} button`).getAttribute('aria-expanded'), 'true');
    assert.strictEqual(await page.locator(`${node(I + 'INT_1')} button`).getAttribute('aria-expanded'), 'false');
    // The page asks for an empty stream, to choose its variables itself.
    assert.ok(streams.some((u) => u.endsWith('/api/stream?subscribe=none')), streams.join(' '));

    // An array unfolds into its elements; by keyboard it folds again.
    await page.click(`${node(I + 'INT_1')} button`);
    await page.waitForSelector(row(ELEMENT));
    assert.ok(Number(await page.locator('#vars').getAttribute('aria-rowcount')) === total + 500);
    assert.strictEqual(await page.locator(`${row(ELEMENT)} td.name`).innerText(), '[3]');
    await until('a value in the element', async () => /^-?\d+$/.test(await page.locator(`${row(ELEMENT)} td.value`).innerText()));

    // Forced through its row, the element shows forced, in the list too, and is still so after
    // scrolling it out of the page and back.
    const input = page.locator(`${row(ELEMENT)} td.force input`);
    await input.fill('-7');
    await input.press('Enter');
    await page.waitForSelector(`${row(ELEMENT)}.forced`, { timeout: LONG });
    await until('the forced value', async () => (await page.locator(`${row(ELEMENT)} td.value`).innerText()) === '-7');
    assert.strictEqual(await page.locator(`#forced-list li[data-path="${ELEMENT}"] .fv`).innerText(), '-7');
    await page.evaluate(() => { document.querySelector('.table-wrap').scrollTop = 100000; });
    await until('the element scrolled out', async () => (await page.locator(row(ELEMENT)).count()) === 0);
    assert.ok(await page.locator('#vars tbody tr').count() < 80, 'still only the rows in view');
    await page.evaluate(() => { document.querySelector('.table-wrap').scrollTop = 0; });
    await page.waitForSelector(`${row(ELEMENT)}.forced`, { timeout: LONG });

    const group = page.locator(`${node(I + 'INT_1')} button`);
    await group.focus();
    await page.keyboard.press('Enter');
    await until('INT_1 folded', async () => (await group.getAttribute('aria-expanded')) === 'false');
    assert.strictEqual(await page.locator(row(ELEMENT)).count(), 0);
    assert.ok(await page.evaluate(() => document.activeElement.closest('tr').dataset.node) === I + 'INT_1',
              'the focus stays on the folded node');
    await page.keyboard.press(' ');
    await page.waitForSelector(row(ELEMENT));

    // Tab goes on through the elements beyond the rows drawn at first, the view following it,
    // one control of one variable after the other.
    await page.focus(`${row(I + 'INT_1[4]')} input.plot`);
    const focused = () => page.evaluate(() => {
      const a = document.activeElement;
      return `${a.closest('tr').dataset.path} ${a.dataset.part}`;
    });
    const parts = [];
    // Four stops a row: plot, value, Force, Set (Release shows on a forced row only).
    for (let i = 0; i < 4 * 60; i++) {
      await page.keyboard.press('Tab');
      if (i % 4 === 3) parts.push(await focused());
    }
    assert.deepStrictEqual(parts.slice(-2), [`${I}INT_1[63] plot`, `${I}INT_1[64] plot`]);
    assert.ok(await page.locator(`${row(I + 'INT_1[64]')} input.plot`).isVisible(), 'the focused row is in view');
    await page.evaluate(() => { document.querySelector('.table-wrap').scrollTop = 0; });

    // A row's elements show another variable after a scroll: a press begun on one variable
    // and ended on another acts on none, a press on one acts on it.
    const presses = await page.evaluate((p) => {
      const forced = [];
      const real = doForce;
      window.doForce = (v) => { forced.push(v.path); };
      const press = (tr, moved) => {
        const go = tr.querySelector('button.go');
        go.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        if (moved) { document.querySelector('.table-wrap').scrollTop += 3 * ROW_H; renderTree(); }
        go.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
      };
      // Past the rows drawn above the view, so that three rows more move every row.
      document.querySelector('.table-wrap').scrollTop = (MARGIN + 5) * ROW_H;
      renderTree();
      const tr = document.querySelector(`tr.var[data-path="${p}"]`);
      press(tr, false);
      press(tr, true);
      window.doForce = real;
      return { forced, now: tr.dataset.path };
    }, I + 'INT_1[5]');
    assert.deepStrictEqual(presses.forced, [I + 'INT_1[5]'], JSON.stringify(presses));
    assert.notStrictEqual(presses.now, I + 'INT_1[5]', 'the row was bound to another variable');
    await page.evaluate(() => { document.querySelector('.table-wrap').scrollTop = 0; });

    // The search finds the tank's level, as a substring and as a glob, in any case.
    await search(page, 'tank17.level');
    assert.strictEqual(await page.locator('#vars').getAttribute('data-matches'), '1');
    await page.waitForSelector(row(LEVEL17));
    await search(page, 'TANK*.LEVEL');
    const tanks = Number(await page.locator('#vars').getAttribute('data-matches'));
    assert.ok(tanks > 20, `${tanks} tank levels`);
    assert.strictEqual(await page.locator(`${row(I + 'TANK17.TEMP')}`).count(), 0);
    await search(page, 'tank1?.level');
    assert.strictEqual(await page.locator('#vars').getAttribute('data-matches'), '10');

    // Plotted, the level is drawn and kept in the stream's set beside the rows in view.
    await page.check(`${row(LEVEL17)} input.plot`);
    await until('the level in the trend', () => page.evaluate((p) => {
      const col = state.trend.cols.get(p);
      return !!col && col.some((x) => typeof x === 'number');
    }, LEVEL17));
    await search(page, 'UNIT3.');
    await page.waitForSelector(row(I + 'UNIT3.POSITION'));
    const wanted = await page.evaluate(() => wantedVars());
    assert.ok(wanted.includes(LEVEL17), 'the plotted variable is streamed while out of view');
    assert.ok(wanted.includes(I + 'UNIT3.POSITION'));
    assert.ok(wanted.length < 60, `${wanted.length} variables to stream`);

    // The subscription against stand-in answers: one request at a time, the latest set last;
    // a service without subscriptions (404) is read in full from then on.
    const posted = await page.evaluate(async () => {
      const sent = [];
      let answered = 0;
      const real = window.fetch;
      let status = 200;
      window.fetch = async (url, opts) => {
        if (!String(url).endsWith('/api/stream/subscription')) return real(url, opts);
        sent.push(JSON.parse(opts.body).vars.length);
        await new Promise((r) => setTimeout(r, 100));
        const body = status === 200 ? { stream: 'stand-in', vars: 1 } : { error: 'no such resource', code: 'not-found' };
        answered += 1;
        return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
      };
      // Each step waits for the state it expects: timers run late on a loaded machine.
      const until = async (done) => {
        for (const end = Date.now() + 30000; !done() && Date.now() < end;) {
          await new Promise((r) => setTimeout(r, 10));
        }
      };
      state.fullStream = false;
      state.streamId = 'stand-in';
      state.subSent = null;
      subscribe();
      await until(() => sent.length >= 1);
      onScreen.push('RES0.INSTANCE0.UNIT1.EN');  // a change while the first is in flight
      subscribe();
      await until(() => answered >= 2);
      onScreen.pop();
      status = 404;
      subscribe();
      await until(() => state.fullStream && state.stream instanceof WorkerStream);
      window.fetch = real;
      return { sent, fallback: state.fullStream && state.stream instanceof WorkerStream };
    });
    assert.strictEqual(posted.sent.length, 3, JSON.stringify(posted));
    assert.strictEqual(posted.sent[1], posted.sent[0] + 1, 'the newer set sent after the first');
    assert.ok(posted.fallback, 'the full stream after a 404');

    await search(page, '');
    await page.evaluate(() => { document.querySelector('.table-wrap').scrollTop = 0; });
    await page.screenshot({ path: path.join(OUT, 'web_debugger_large.png') });
    assert.deepStrictEqual(await kit.accessibilityFaults(page, AXE), []);

    // The unfolded array and the plotted level are the browser's: a reload keeps them.
    await page.reload();
    await page.waitForSelector('#conn[data-state="live"]', { timeout: LONG });
    await page.waitForSelector(row(ELEMENT));
    assert.ok(await page.evaluate((p) => state.plotted.has(p), LEVEL17));
    await page.click('#release-all');
    await until('the forced mark to go', async () => (await page.locator('tr.var.forced').count()) === 0);

    assert.deepStrictEqual(errors, [], 'no script errors');
  } finally {
    await context.close();
    await kit.stopService(service);
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

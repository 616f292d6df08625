// The web page on a large plant program in headless Chromium: the frame times while
// scrolling through the whole tree unfolded and while typing searches into it, and the JS
// heap (after a collection) and the renderer processes' resident memory after minutes of
// streaming. Frame times are the gaps between requestAnimationFrame
// callbacks in the page, which is what a user sees stutter.
//
//   node bench/page_bench.cjs --binary build-bench/tavorin-plc \
//        --node-modules build-bench/web-npm/node_modules --variables 20000 --minutes 10 --json out.json
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');
const kit = require('../tests/web/browser_kit.cjs');

const { values: opt } = parseArgs({ options: {
  binary: { type: 'string', default: 'build-bench/tavorin-plc' },
  'node-modules': { type: 'string', default: 'build-bench/web-npm/node_modules' },
  generator: { type: 'string', default: path.join(__dirname, '..', 'scripts', 'generate_plant.py') },
  variables: { type: 'string', default: '20000' },
  minutes: { type: 'string', default: '10' },
  step: { type: 'string', default: '300' },  // px scrolled per frame: a fast wheel, 18 000 px/s
  json: { type: 'string', default: '' },
} });
const { chromium } = require(path.resolve(opt['node-modules'], 'playwright-core'));
const LONG = 300000;

function summary(frames) {
  const s = [...frames].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { frames: s.length, max_ms: s[s.length - 1], p99_ms: at(0.99), median_ms: at(0.5),
           over_50ms: s.filter((x) => x > 50).length };
}

// Starts recording the gaps between frames; `advance` (a function's text) runs in each frame.
async function record(page, advance) {
  await page.evaluate((step) => {
    window.benchFrames = [];
    window.benchStop = false;
    const wrap = document.querySelector('.table-wrap');
    let last = performance.now();
    const frame = (now) => {
      window.benchFrames.push(now - last);
      last = now;
      if (step) {
        wrap.scrollTop += step;
        if (wrap.scrollTop + wrap.clientHeight >= wrap.scrollHeight - 1) window.benchStop = true;
      }
      if (!window.benchStop) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, advance);
}

async function stopRecording(page) {
  return page.evaluate(() => { window.benchStop = true; return window.benchFrames.slice(1); });
}

// Resident memory of the browser's renderer processes of this profile (the page's and its
// worker's heaps and whatever else they hold), in MB: the worker's heap is not the page's.
function rendererRss(profile) {
  let kib = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!args.includes('--type=renderer') || !args.includes(profile)) continue;
      kib += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch (e) { /* gone meanwhile */ }
  }
  return kib / 1024;
}

async function heap(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const h = await cdp.send('Runtime.getHeapUsage');
  return h.usedSize / 1048576;
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavorin_page_bench_'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavorin_chromium_'));
  const st = kit.generatePlant(opt.generator, Number(opt.variables), path.join(dir, 'plant.st'));
  let service = null;
  let context = null;
  try {
    service = await kit.startService(path.resolve(opt.binary), dir, st, LONG);
    context = await kit.launch(chromium, profile);
    const page = context.pages()[0] || await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const loadStart = Date.now();
    await kit.login(page, service, dir, LONG);
    const loadMs = Date.now() - loadStart;
    const cdp = await context.newCDPSession(page);
    const result = { variables: await page.evaluate(() => state.vars.length), load_ms: loadMs,
                     full_stream: await page.evaluate(() => state.streamed === null) };

    // Every node unfolded, then one pass from the top to the bottom.
    const rows = await page.evaluate(() => {
      const all = (n) => { for (const c of n.nodes.values()) { tree.open.add(c.key); all(c); } };
      all(tree.root);
      layoutTree();
      document.querySelector('.table-wrap').scrollTop = 0;
      return tree.flat.length;
    });
    await kit.sleep(500);
    await record(page, Number(opt.step));
    await kit.until('the bottom of the tree', () => page.evaluate(() => window.benchStop), LONG);
    result.scroll = { rows, step_px: Number(opt.step), ...summary(await stopRecording(page)) };
    result.scroll.drawn_rows = await page.locator('#vars tbody tr').count();

    // Searches typed as a user types them, each key re-filtering the whole catalogue.
    await page.evaluate(() => { document.querySelector('.table-wrap').scrollTop = 0; });
    await record(page, 0);
    for (const text of ['TANK*.LEVEL', 'unit17', 'REAL_5[4', 'position']) {
      await page.click('#filter');
      await page.keyboard.type(text, { delay: 120 });
      await kit.sleep(300);
      await page.fill('#filter', '');
      await kit.sleep(300);
    }
    result.filter = summary(await stopRecording(page));

    // Streaming, with the trend's longest window and a few variables plotted.
    await page.selectOption('#window', '300');
    result.heap_mb = [await heap(cdp)];
    result.renderer_rss_mb = [rendererRss(profile)];
    const minutes = Number(opt.minutes);
    const t0 = Date.now();
    for (let m = 1; m <= Math.ceil(minutes); m++) {
      await kit.sleep(Math.max(0, t0 + Math.min(m, minutes) * 60000 - Date.now()));
      result.heap_mb.push(await heap(cdp));
      result.renderer_rss_mb.push(rendererRss(profile));
    }
    result.minutes = minutes;
    result.samples = await page.evaluate(() => Number(document.querySelector('#st-tick').textContent));
    result.heap_end_mb = result.heap_mb[result.heap_mb.length - 1];
    result.errors = errors;
    const text = JSON.stringify(result, null, 1);
    if (opt.json) fs.writeFileSync(opt.json, text + '\n');
    console.log(text);
  } finally {
    if (context) await context.close();
    await kit.stopService(service);
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

// The web debugger page: a variable table fed by the live stream, a trend chart of the ticked
// variables, the log and the audit trail, and a status bar. The page holds no state the
// service does not also hold: after a reconnect it reloads variables and forced states from
// the service.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  vars: [],            // from /api/variables, in index order
  large: false,        // more than LARGE variables: the tree, drawn for the rows in view
  streamId: null,      // this stream's id, when it takes a subscription
  streamed: null,      // Set of the paths the stream carries; null: every variable
  fullStream: false,   // the service has no subscriptions: take every variable
  byPath: new Map(),   // path -> var
  rows: new Map(),     // path -> {tr, value, input, last}
  forced: {},          // path -> IEC text
  plotted: new Set(),  // paths to plot (choosePlotted)
  chart: null,
  digital: null,
  series: [],          // paths in chart order
  trend: null,         // the samples of the plotted series (a Trend), from the first one on
  view: null,          // the snapshot the charts show (and the export writes)
  zoom: null,          // {min, max} in seconds while zoomed
  hold: null,          // while paused or zoomed: the time (s) the view ends at
  keep: 30,            // the time window, s
  interval: 0,         // the usual time between samples, ms
  gapPending: false,
  lastSample: null,    // wall time (ms) of the latest sample
  latest: {},          // path -> latest value, for rows shown again after a filter
  pending: null,       // values not yet put into the table
  sort: { key: null, dir: 1 },
  paused: false,
  stream: null,
  connected: false,
  retryDelay: 0,       // ms before the next reconnect; 0 after a stream said hello
  retryTimer: null,
  logSince: 0,
  logCount: 0,
  auditSince: 0,
  auditCount: 0,
  auditMissing: false,
};

// ---- talking to the service -------------------------------------------------------------

// A refused request throws an Error with the service's text, its HTTP status and its code
// (the kind of refusal, which is what the page acts on).
async function api(path, body, retried) {
  const opts = body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  };
  const res = await fetch(path, { credentials: 'same-origin', cache: 'no-store', ...opts });
  let data = null;
  try { data = await res.json(); } catch (e) { /* not JSON */ }
  const code = data && typeof data.code === 'string' ? data.code : null;
  if (code === 'login-required') { location.href = '/'; throw new Error('login required'); }
  // The service restarted since this page got its session: fetch the new one and try again.
  if (code === 'session-expired' && !retried) {
    await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
    return api(path, body, true);
  }
  if (!res.ok) {
    const err = new Error((data && data.error) || `HTTP ${res.status}`);
    err.status = res.status;
    err.code = code;
    throw err;
  }
  return data;
}

function toast(text, ok) {
  const t = $('toast');
  t.textContent = text;
  t.className = 'show' + (ok ? ' ok' : '');
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => { t.className = ''; }, ok ? 1800 : 6000);
}

function setConn(s, text) {
  $('conn').dataset.state = s;
  $('conn-text').textContent = text || s;
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

// Wall time as the plant floor reads it: local, 24-hour, to the millisecond.
function clock(ms, withMs = true) {
  const d = new Date(ms);
  const hms = `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  return withMs ? `${hms}.${pad(d.getMilliseconds(), 3)}` : hms;
}

// ---- what is plotted --------------------------------------------------------------------
// The user's choice, kept in the browser. Before there is one the chart shows the first few
// numbers of the program.

const PLOTTED_KEY = 'tavorin.plotted';
const NUMERIC = /^(U?[SDL]?INT|BYTE|D?WORD|LWORD|L?REAL)$/;

function loadPlotted() {
  try {
    const kept = JSON.parse(localStorage.getItem(PLOTTED_KEY));
    return Array.isArray(kept) ? new Set(kept.filter((p) => typeof p === 'string')) : null;
  } catch (e) {
    return null;
  }
}

function savePlotted() {
  try { localStorage.setItem(PLOTTED_KEY, JSON.stringify([...state.plotted])); } catch (e) { /* private mode */ }
}

// A choice made for another program (none of its paths are here) counts as none.
function choosePlotted(vars) {
  const kept = loadPlotted();
  if (kept && (kept.size === 0 || vars.some((v) => kept.has(v.path)))) return kept;
  return new Set(vars.filter((v) => NUMERIC.test(v.type) && !v.enum_values).slice(0, 3).map((v) => v.path));
}

function setPlotted(path, on) {
  if (on) state.plotted.add(path); else state.plotted.delete(path);
  savePlotted();
  rebuildChart();
  subscribeLater();
}

// ---- the variable table -----------------------------------------------------------------

function fmt(v, value) {
  if (value === null || value === undefined) return '–';
  if (v.type === 'BOOL') return value ? 'TRUE' : 'FALSE';
  if ((v.type === 'REAL' || v.type === 'LREAL') && typeof value === 'number') return realText(value);
  return String(value);  // TIME, dates and enumerations come as IEC text
}

// A real in IEC form, as the service prints it: 100.0, 0.5, 1.0E21.
function realText(x) {
  const t = String(x);
  const m = /^(-?\d+)(?:\.(\d+))?e([+-]\d+)$/.exec(t);
  if (m) return `${m[1]}.${m[2] || '0'}E${Number(m[3])}`;
  return t.includes('.') ? t : t + '.0';
}

// Milliseconds of a TIME's IEC text (T#1s500ms, T#-250ms), for the chart.
function timeMs(text) {
  const m = /^T#(-)?(.*)$/i.exec(text);
  if (!m) return null;
  const unit = { d: 864e5, h: 36e5, m: 6e4, s: 1e3, ms: 1, us: 1e-3, ns: 1e-6 };
  let ms = 0;
  for (const [, n, u] of m[2].matchAll(/(\d+(?:\.\d+)?)(d|h|ms|us|ns|m|s)/gi)) ms += Number(n) * unit[u.toLowerCase()];
  return m[1] ? -ms : ms;
}

// The number a value stands for on the chart: BOOL as 0/1, TIME in ms; texts (dates, names)
// are not plotted.
function plotValue(p, x) {
  if (typeof x === 'number') return x;
  if (typeof x === 'boolean') return x ? 1 : 0;
  const v = state.byPath.get(p);
  return v && v.type === 'TIME' && typeof x === 'string' ? timeMs(x) : null;
}

function groupLabel(instance) {
  const parts = instance.split('.');
  return parts.length > 2 ? parts.slice(2).join('.') : instance;
}

function buildTable() {
  const table = $('vars');
  for (const tb of table.querySelectorAll('tbody')) tb.remove();
  table.classList.remove('large');
  document.querySelector('.table-wrap').classList.remove('large');
  state.rows.clear();
  const groups = new Map();
  for (const v of state.vars) {
    if (!groups.has(v.instance)) groups.set(v.instance, []);
    groups.get(v.instance).push(v);
  }
  const frag = document.createDocumentFragment();
  for (const [instance, members] of groups) {
    const tbody = document.createElement('tbody');
    tbody.setAttribute('role', 'rowgroup');
    tbody.dataset.instance = instance;
    const head = document.createElement('tr');
    head.className = 'group';
    head.setAttribute('role', 'row');
    const td = document.createElement('td');
    td.colSpan = 5;
    td.setAttribute('role', 'cell');
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.className = 'grp';
    toggle.setAttribute('aria-expanded', 'true');
    toggle.innerHTML = '<span class="caret" aria-hidden="true">▾</span>';
    toggle.append(groupLabel(instance));
    const count = document.createElement('span');
    count.className = 'count';
    count.textContent = instance.split('.').length > 2 ? `${instance} · ${members.length}`
                                                       : `program · ${members.length}`;
    // Its name is what it shows, and what the number counts.
    const counted = document.createElement('span');
    counted.className = 'sr-only';
    counted.textContent = ' variables';
    count.append(counted);
    toggle.append(count);
    td.append(toggle);
    head.append(td);
    toggle.addEventListener('click', () => {
      const collapsed = head.classList.toggle('collapsed');
      toggle.setAttribute('aria-expanded', String(!collapsed));
      applyFilter();
    });
    tbody.append(head);
    members.forEach((v) => tbody.append(buildRow(v)));
    frag.append(tbody);
  }
  table.append(frag);
  if (state.sort.key) sortRows();
  applyFilter();
  watchRows();
}

const EXAMPLES = { BOOL: 'TRUE/FALSE', TIME: 'T#50ms', REAL: '1.5', LREAL: '1.5', DATE: 'D#2024-03-01',
                   TOD: 'TOD#12:00:00', DT: 'DT#2024-03-01-12:00:00', STRING: "'text'" };

function button(text, cls, label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.className = cls;
  b.setAttribute('aria-label', label);
  b.title = label;
  b.addEventListener('click', onClick);
  return b;
}

function buildRow(v) {
  const tr = document.createElement('tr');
  tr.className = 'var';
  tr.setAttribute('role', 'row');
  tr.dataset.path = v.path;
  tr.dataset.name = v.name;
  tr.dataset.idx = String(v.index !== undefined ? v.index : state.rows.size);

  const plot = document.createElement('td');
  plot.className = 'c-plot';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'plot';
  box.checked = state.plotted.has(v.path);
  box.setAttribute('aria-label', 'Plot ' + v.name);
  box.title = 'plot ' + v.path;
  box.addEventListener('change', () => setPlotted(v.path, box.checked));
  plot.append(box);

  const name = document.createElement('td');
  name.className = 'name';
  name.textContent = v.member;
  name.title = v.path;

  const type = document.createElement('td');
  type.className = 'type';
  type.textContent = v.declared_type || v.type;

  const value = document.createElement('td');
  value.className = 'value c-val';
  // The value's own box, of a fixed size: a new value lays out this box alone, never the table.
  const shown = document.createElement('span');
  shown.className = 'v';
  value.append(shown);

  const force = document.createElement('td');
  force.className = 'force c-force';
  const input = document.createElement('input');
  input.placeholder = v.enum_values ? v.enum_values[0] : EXAMPLES[v.type] || '0';
  input.setAttribute('aria-label', 'Value for ' + v.name);
  input.title = 'IEC value: Enter forces it, Shift+Enter or Set writes it once';
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.shiftKey) doWrite(v, input.value);
    else if (e.key === 'Enter') doForce(v, input.value);
    if (e.key === 'Escape') input.value = '';
  });
  // Each button is named by its act and its variable, as a screen reader lists them.
  force.append(input,
               button('Force', 'go', 'Force ' + v.name, () => doForce(v, input.value)),
               button('Set', 'set', `Set ${v.name} once`, () => doWrite(v, input.value)));
  if (v.type === 'BOOL') {
    for (const b of ['TRUE', 'FALSE']) {
      const digit = b === 'TRUE' ? '1' : '0';
      force.append(button(digit, 'quick', `Force ${v.name} ${digit} (${b})`, () => doForce(v, b)));
    }
  }
  force.append(button('Release', 'rel', 'Release ' + v.name, () => doRelease(v)));

  for (const td of [plot, name, type, value, force]) td.setAttribute('role', 'cell');
  tr.append(plot, name, type, value, force);
  state.rows.set(v.path, { tr, value: shown, input, last: undefined });
  return tr;
}

function showValue(path, value) {
  const row = state.rows.get(path);
  if (!row || row.last === value) return;
  const v = state.byPath.get(path);
  if (!v) return;
  row.last = value;
  if (v.type === 'BOOL' && value !== null) {
    let b = row.value.firstElementChild;
    if (!b) { b = document.createElement('span'); row.value.textContent = ''; row.value.append(b); }
    b.className = 'b ' + (value ? 't' : 'f');
    b.textContent = value ? 'TRUE' : 'FALSE';
  } else {
    row.value.textContent = fmt(v, value);
  }
}

// Samples come faster than a table of thousands of rows should be touched: the latest values
// go in once a frame, and only into the rows on screen (or near it) whose value changed; a row
// scrolled into view takes the latest value then.
let onScreen = [];     // paths of the rows in view and a screen's height around it
let shownRows = [];    // the rows not hidden, in table order

function listRows() {
  shownRows = [...$('vars').querySelectorAll('tr.var')].filter((tr) => !tr.hidden);
  findOnScreen();
}

// A binary search for the first row in view: a handful of reads, whatever the table's size.
function findOnScreen() {
  if (state.large) { renderTree(); return; }
  const wrap = document.querySelector('.table-wrap').getBoundingClientRect();
  const margin = 40;
  const top = wrap.top - margin;
  const bottom = wrap.bottom + margin;
  let lo = 0;
  let hi = shownRows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (shownRows[mid].getBoundingClientRect().bottom < top) lo = mid + 1; else hi = mid;
  }
  const before = new Set(onScreen);
  onScreen = [];
  for (let i = lo; i < shownRows.length; i++) {
    const tr = shownRows[i];
    if (tr.getBoundingClientRect().top > bottom) break;
    const p = tr.dataset.path;
    onScreen.push(p);
    if (!before.has(p) && p in state.latest) showValue(p, state.latest[p]);
  }
}

function watchRows() {
  const wrap = document.querySelector('.table-wrap');
  if (!watchRows.done) {
    watchRows.done = true;
    let queued = false;
    const later = () => {
      if (queued) return;
      queued = true;
      requestAnimationFrame(() => { queued = false; findOnScreen(); });
    };
    wrap.addEventListener('scroll', later, { passive: true });
    window.addEventListener('resize', later);
  }
  listRows();
}

// A large table is refreshed a few times a second, which a reader can follow anyway.
function queueValues(values, complete) {
  // A sample of every variable of a large program replaces the latest values at once, rather
  // than copying tens of thousands of them one by one.
  if (complete && state.large) state.latest = values; else Object.assign(state.latest, values);
  if (state.pending) return;
  state.pending = true;
  const wait = state.rows.size > 500 ? 250 : 50;
  setTimeout(() => requestAnimationFrame(() => {
    state.pending = false;
    queueValues.last = performance.now();
    for (const path of onScreen) showValue(path, state.latest[path]);
  }), Math.max(0, wait - (performance.now() - (queueValues.last || 0))));
}

function showForced(forced) {
  const before = state.forced;
  state.forced = forced;
  const has = (o, p) => Object.prototype.hasOwnProperty.call(o, p);
  for (const path of new Set([...Object.keys(before), ...Object.keys(forced)])) {
    const row = state.rows.get(path);
    if (!row) continue;
    const f = has(forced, path);
    row.tr.classList.toggle('forced', f);
    row.tr.title = f ? `forced to ${forced[path]}` : '';
  }
  $('st-forced').textContent = Object.keys(forced).length;
  const list = $('forced-list');
  list.textContent = '';
  const paths = Object.keys(forced).sort();
  if (!paths.length) {
    const li = document.createElement('li');
    li.className = 'none';
    li.textContent = 'nothing is forced';
    list.append(li);
  }
  for (const path of paths) {
    const v = state.byPath.get(path);
    const li = document.createElement('li');
    li.dataset.path = path;
    const n = document.createElement('span');
    n.className = 'n';
    n.textContent = v ? v.name : path;
    n.title = path;
    const val = document.createElement('span');
    val.className = 'fv';
    val.textContent = forced[path];
    li.append(n, val, button('Release', 'rel', 'Release ' + (v ? v.name : path),
                             () => doRelease(v || { path, name: path })));
    list.append(li);
  }
  $('forced-box').classList.toggle('empty', !paths.length);
  // The list above the table may have moved its rows.
  findOnScreen();
}

function applyFilter() {
  if (state.large) { filterTree(); return; }
  const test = pathFilter($('filter').value);
  for (const tbody of $('vars').querySelectorAll('tbody')) {
    let shown = 0;
    const collapsed = tbody.querySelector('tr.group').classList.contains('collapsed');
    for (const r of tbody.querySelectorAll('tr.var')) {
      const match = !test || test(r.dataset.path);
      const hide = !match || collapsed;
      if (r.hidden && !hide) {
        r.hidden = false;
        const p = r.dataset.path;
        if (p in state.latest) showValue(p, state.latest[p]);
      } else {
        r.hidden = hide;
      }
      if (match) shown++;
    }
    tbody.hidden = shown === 0;
  }
  listRows();
}

// Sorting moves the rows within their instance; nothing is rebuilt.
function sortValue(tr, key) {
  if (key === 'name') return tr.dataset.name.toLowerCase();
  if (key === 'type') return tr.querySelector('td.type').textContent;
  const p = tr.dataset.path;
  const x = p in state.latest ? state.latest[p] : (state.rows.get(p) || {}).last;
  if (typeof x === 'boolean') return x ? 1 : 0;
  if (typeof x === 'string') { const ms = timeMs(x); return ms === null ? x : ms; }
  return x === undefined ? null : x;
}

function compare(a, b) {
  if (a === b) return 0;
  if (a === null) return 1;
  if (b === null) return -1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return String(a).localeCompare(String(b), undefined, { numeric: true });
}

function sortRows() {
  const { key, dir } = state.sort;
  if (state.large) {
    layoutTree();
  } else {
    for (const tbody of $('vars').querySelectorAll('tbody')) {
      const rows = [...tbody.querySelectorAll('tr.var')];
      const keyed = rows.map((tr) => [key ? sortValue(tr, key) : null, Number(tr.dataset.idx), tr]);
      keyed.sort((a, b) => (key ? dir * compare(a[0], b[0]) : 0) || a[1] - b[1]);
      for (const [, , tr] of keyed) tbody.append(tr);
    }
    listRows();
  }
  for (const th of $('vars').querySelectorAll('th[data-sort]')) {
    th.setAttribute('aria-sort', th.dataset.sort !== key ? 'none' : dir > 0 ? 'ascending' : 'descending');
  }
}

function sortBy(key) {
  state.sort = { key, dir: state.sort.key === key ? -state.sort.dir : 1 };
  sortRows();
}

async function doForce(v, text) {
  text = text.trim();
  if (!text) { toast(`type a value for ${v.name}`); return; }
  const row = state.rows.get(v.path);
  try {
    const r = await api('/api/force', { name: v.path, value: text });
    row.tr.classList.remove('error');
    row.input.value = '';
    toast(`${v.name} forced to ${r.value}`, true);
    showForced({ ...state.forced, [v.path]: r.value });
  } catch (e) {
    row.tr.classList.add('error');
    toast(e.message);
  }
}

// A one-shot write: the program may overwrite the value in its next cycle.
async function doWrite(v, text) {
  text = text.trim();
  if (!text) { toast(`type a value for ${v.name}`); return; }
  const row = state.rows.get(v.path);
  try {
    const r = await api('/api/write', { name: v.path, value: text });
    row.tr.classList.remove('error');
    row.input.value = '';
    toast(`${v.name} set once to ${r && r.value !== undefined ? r.value : text}`, true);
  } catch (e) {
    row.tr.classList.add('error');
    if (e.code === 'not-found') {
      toast('this service cannot write a value once (POST /api/write is not there): ' +
            'force the value and release it instead');
    } else {
      toast(e.message);
    }
  }
}

async function doRelease(v) {
  try {
    await api('/api/release', { name: v.path });
    const f = { ...state.forced };
    delete f[v.path];
    showForced(f);
  } catch (e) { toast(e.message); }
}

async function releaseAll() {
  try {
    const r = await api('/api/release', { all: true });
    showForced({});
    toast(r.released.length ? `released ${r.released.length}` : 'nothing was forced', true);
  } catch (e) { toast(e.message); }
}

// ---- the tree of a large program --------------------------------------------------------
// Beyond LARGE variables the table is a tree by resource, instance, block, array and struct,
// built here from the paths (one /api/variables answer; a filter or an unfolded node is then
// a walk over memory, with no round trip and no wait). Only the rows in view and a margin
// exist in the page, and only their variables (with the plotted ones) are streamed.

const LARGE = 400;
const ROW_H = 26;      // every row of the tree is this high, so a row's place is its number
const MARGIN = 10;     // rows drawn beyond each edge of the view
const OPEN_KEY = 'tavorin.expanded';

const tree = {
  root: null,
  flat: [],            // the rows as shown: {node} or {v, depth}
  open: new Set(),     // keys of unfolded nodes
  filterClosed: new Set(),  // nodes folded by hand while a filter unfolds all that match
  matched: null,       // Set of var paths passing the filter, null without one
  slots: [],           // the row elements drawn, in the order of the rows they show
  range: [0, 0],
};

// "RES0.INSTANCE0.INT_0[3]" -> RES0, INSTANCE0, INT_0, [3]: an element is a node's child.
function pathParts(path) {
  return path.match(/\[[^\]]*\]|[^.[]+/g) || [path];
}

function buildTreeModel(vars) {
  const root = { key: '', label: '', depth: -1, nodes: new Map(), leaves: [], count: 0, first: 0 };
  vars.forEach((v, i) => {
    const parts = pathParts(v.path);
    let node = root;
    let key = '';
    for (let k = 0; k < parts.length - 1; k++) {
      key += (k && !parts[k].startsWith('[') ? '.' : '') + parts[k];
      let next = node.nodes.get(parts[k]);
      if (!next) {
        next = { key, label: parts[k], depth: k, nodes: new Map(), leaves: [], count: 0, first: i, parent: node };
        node.nodes.set(parts[k], next);
      }
      node.count++;
      node = next;
    }
    node.count++;
    v.depth = parts.length - 1;
    v.label = parts[parts.length - 1];
    node.leaves.push(v);
  });
  return root;
}

function loadOpen(root) {
  try {
    const kept = JSON.parse(localStorage.getItem(OPEN_KEY));
    if (Array.isArray(kept) && kept.length) return new Set(kept.filter((k) => typeof k === 'string'));
  } catch (e) { /* none kept */ }
  // The first level unfolded, and a lone child below an unfolded node as well (one resource
  // of one instance shows that instance's members at once).
  const open = new Set();
  for (const n of root.nodes.values()) {
    open.add(n.key);
    let lone = n;
    while (lone.nodes.size === 1 && !lone.leaves.length) {
      lone = lone.nodes.values().next().value;
      open.add(lone.key);
    }
  }
  return open;
}

function saveOpen() {
  try { localStorage.setItem(OPEN_KEY, JSON.stringify([...tree.open])); } catch (e) { /* private mode */ }
}

// The search box's text as a test of a path: with * or ? a glob over the whole path or its
// tail after a dot ("TANK*.LEVEL"), else a substring; case is ignored, as in IEC names.
function pathFilter(text) {
  const f = text.trim();
  if (!f) return null;
  if (!/[*?]/.test(f)) {
    const low = f.toLowerCase();
    return (p) => p.toLowerCase().includes(low);
  }
  const body = f.split('').map((c) => (c === '*' ? '.*' : c === '?' ? '.' : c.replace(/[.+^${}()|[\]\\]/g, '\\$&'))).join('');
  const re = new RegExp(`^(?:.*\\.)?${body}$`, 'i');
  return (p) => re.test(p);
}

function sortKeyOf(v, key) {
  if (key === 'name') return v.label.toLowerCase();
  if (key === 'type') return v.declared_type || v.type;
  const x = state.latest[v.path];
  if (typeof x === 'boolean') return x ? 1 : 0;
  if (typeof x === 'string') { const ms = timeMs(x); return ms === null ? x : ms; }
  return x === undefined ? null : x;
}

function buildTree() {
  tree.root = buildTreeModel(state.vars);
  tree.open = loadOpen(tree.root);
  tree.filterClosed.clear();
  const table = $('vars');
  for (const tb of table.querySelectorAll('tbody')) tb.remove();
  state.rows.clear();
  tree.slots = [];
  const body = document.createElement('tbody');
  body.id = 'tree';
  body.setAttribute('role', 'rowgroup');
  table.append(body);
  table.classList.add('large');
  document.querySelector('.table-wrap').classList.add('large');
  layoutTree();
  watchRows();
}

function isOpen(node) {
  return tree.matched ? !tree.filterClosed.has(node.key) : tree.open.has(node.key);
}

// The rows as shown, from the tree, the fold of each node, the filter and the sort.
function layoutTree() {
  const flat = [];
  const { key, dir } = state.sort;
  const matched = tree.matched;
  // How many of a node's variables pass the filter, counted once per filter.
  const shown = new Map();
  const countShown = (node) => {
    let n = 0;
    for (const c of node.nodes.values()) n += countShown(c);
    for (const v of node.leaves) if (matched.has(v.path)) n++;
    shown.set(node, n);
    return n;
  };
  if (matched) countShown(tree.root);
  const walk = (node) => {
    let leaves = matched ? node.leaves.filter((v) => matched.has(v.path)) : node.leaves;
    if (key) {
      leaves = leaves.map((v) => [sortKeyOf(v, key), v]);
      leaves.sort((a, b) => dir * compare(a[0], b[0]) || a[1].index - b[1].index);
      leaves = leaves.map((e) => e[1]);
    }
    // Members and sub-nodes in the program's order: a block's variables before the next block.
    const items = [...node.nodes.values()].filter((c) => !matched || shown.get(c) > 0)
      .map((c) => [c.first, c]).concat(key ? [] : leaves.map((v) => [v.index, v]));
    items.sort((a, b) => a[0] - b[0]);
    if (key) for (const v of leaves) items.push([0, v]);
    for (const [, item] of items) {
      if (item.nodes) {
        flat.push({ node: item, count: matched ? shown.get(item) : item.count });
        if (isOpen(item)) walk(item);
      } else {
        flat.push({ v: item });
      }
    }
  };
  walk(tree.root);
  tree.flat = flat;
  const table = $('vars');
  table.setAttribute('aria-rowcount', String(flat.length + 1));
  $('tree').style.height = `${flat.length * ROW_H}px`;
  tree.range = [0, 0];
  renderTree(true);
}

function keyOf(item) { return item.node ? 'n:' + item.node.key : item.v.path; }

function groupSlot() {
  const tr = document.createElement('tr');
  tr.className = 'group';
  tr.setAttribute('role', 'row');
  const td = document.createElement('td');
  td.setAttribute('role', 'cell');
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'grp';
  toggle.dataset.part = 'grp';
  const caret = document.createElement('span');
  caret.className = 'caret';
  caret.setAttribute('aria-hidden', 'true');
  caret.textContent = '▾';
  const label = document.createElement('span');
  const count = document.createElement('span');
  count.className = 'count';
  const n = document.createElement('span');
  const counted = document.createElement('span');
  counted.className = 'sr-only';
  counted.textContent = ' variables';
  count.append(n, counted);
  toggle.append(caret, label, count);
  toggle.addEventListener('click', () => {
    const node = tr.item.node;
    if (tree.matched) {
      // Under a filter every node with a match stands open until folded by hand.
      if (!tree.filterClosed.delete(node.key)) tree.filterClosed.add(node.key);
    } else {
      if (!tree.open.delete(node.key)) tree.open.add(node.key);
      saveOpen();
    }
    layoutTree();
  });
  td.append(toggle);
  tr.append(td);
  tr.parts = { toggle, label, n };
  return tr;
}

function bindGroup(tr, item) {
  const { node } = item;
  const p = tr.parts;
  const open = isOpen(node);
  if (tr.dataset.node !== node.key) {
    tr.dataset.node = node.key;
    p.label.textContent = node.label;
    p.toggle.style.paddingLeft = `${4 + node.depth * 16}px`;
  }
  p.n.textContent = String(item.count);
  if (tr.classList.contains('collapsed') === open) tr.classList.toggle('collapsed', !open);
  p.toggle.setAttribute('aria-expanded', String(open));
  tr.item = item;
}

// A row of the tree for any variable: its controls act on the variable it shows now.
function varSlot() {
  const tr = document.createElement('tr');
  tr.className = 'var';
  tr.setAttribute('role', 'row');
  const cell = (cls) => {
    const td = document.createElement('td');
    td.className = cls;
    td.setAttribute('role', 'cell');
    return td;
  };
  const v = () => tr.item.v;
  // A press that began while the row showed another variable (it was rebound by a scroll in
  // between) acts on none: a click only ever acts on the variable it was aimed at.
  tr.addEventListener('pointerdown', () => { tr.pressedOn = v(); }, true);
  tr.addEventListener('click', (e) => {
    if (e.detail > 0 && tr.pressedOn !== v()) { e.preventDefault(); e.stopPropagation(); }
  }, true);
  const plot = cell('c-plot');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'plot';
  box.dataset.part = 'plot';
  box.addEventListener('change', () => setPlotted(v().path, box.checked));
  plot.append(box);
  const name = cell('name');
  const type = cell('type');
  const value = cell('value c-val');
  const shown = document.createElement('span');
  shown.className = 'v';
  value.append(shown);
  const force = cell('force c-force');
  const input = document.createElement('input');
  input.dataset.part = 'input';
  input.title = 'IEC value: Enter forces it, Shift+Enter or Set writes it once';
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.shiftKey) doWrite(v(), input.value);
    else if (e.key === 'Enter') doForce(v(), input.value);
    if (e.key === 'Escape') input.value = '';
  });
  const go = button('Force', 'go', '', () => doForce(v(), input.value));
  const set = button('Set', 'set', '', () => doWrite(v(), input.value));
  const one = button('1', 'quick', '', () => doForce(v(), 'TRUE'));
  const zero = button('0', 'quick', '', () => doForce(v(), 'FALSE'));
  const rel = button('Release', 'rel', '', () => doRelease(v()));
  [go, set, one, zero, rel].forEach((b, i) => { b.dataset.part = 'b' + i; });
  force.append(input, go, set, one, zero, rel);
  tr.append(plot, name, type, value, force);
  tr.parts = { box, name, type, shown, input, go, set, one, zero, rel };
  return tr;
}

function label(el, text) {
  el.setAttribute('aria-label', text);
  el.title = text;
}

function bindVar(tr, item) {
  const { v } = item;
  const p = tr.parts;
  const old = tr.item && tr.item.v;
  tr.item = item;
  if (old !== v) {
    if (old && state.rows.get(old.path) && state.rows.get(old.path).tr === tr) state.rows.delete(old.path);
    tr.dataset.path = v.path;
    tr.dataset.name = v.name;
    tr.dataset.idx = String(v.index);
    label(p.box, 'Plot ' + v.name);
    p.box.title = 'plot ' + v.path;
    p.name.textContent = v.label;
    p.name.title = v.path;
    p.name.style.paddingLeft = `${8 + v.depth * 16}px`;
    p.type.textContent = v.declared_type || v.type;
    p.input.value = '';
    p.input.placeholder = v.enum_values ? v.enum_values[0] : EXAMPLES[v.type] || '0';
    p.input.setAttribute('aria-label', 'Value for ' + v.name);
    label(p.go, 'Force ' + v.name);
    label(p.set, `Set ${v.name} once`);
    label(p.one, `Force ${v.name} 1 (TRUE)`);
    label(p.zero, `Force ${v.name} 0 (FALSE)`);
    label(p.rel, 'Release ' + v.name);
    const bool = v.type === 'BOOL';
    if (p.one.hidden === bool) { p.one.hidden = !bool; p.zero.hidden = !bool; }
    if (tr.classList.contains('error')) tr.classList.remove('error');
    p.shown.textContent = '';
    state.rows.set(v.path, { tr, value: p.shown, input: p.input, last: undefined });
  }
  p.box.checked = state.plotted.has(v.path);
  const forced = Object.prototype.hasOwnProperty.call(state.forced, v.path);
  if (tr.classList.contains('forced') !== forced) tr.classList.toggle('forced', forced);
  tr.title = forced ? `forced to ${state.forced[v.path]}` : '';
}

// Draws the rows in view (plus MARGIN on each side) into a fixed run of row elements: a scroll
// changes their texts, not the page's elements, so the browser restyles only the rows whose
// kind or marks changed. Focus moves along with the variable it was on.
function renderTree(force) {
  const wrap = document.querySelector('.table-wrap');
  const body = $('tree');
  if (!body) return;
  const head = $('vars').tHead.offsetHeight;
  const n = tree.flat.length;
  const top = Math.max(0, wrap.scrollTop - head);
  const first = Math.max(0, Math.floor(top / ROW_H) - MARGIN);
  const last = Math.min(n, Math.ceil((top + wrap.clientHeight) / ROW_H) + MARGIN);
  if (!force && first === tree.range[0] && last === tree.range[1]) return;
  tree.range = [first, last];
  const active = document.activeElement;
  const focusTr = active && body.contains(active) ? active.closest('tr') : null;
  const focus = focusTr && focusTr.item
    ? { key: keyOf(focusTr.item), part: active.dataset.part, typed: active.dataset.part === 'input' ? active.value : '' }
    : null;
  const slots = tree.slots;
  while (slots.length > last - first) slots.pop().remove();
  const before = new Set(onScreen);
  onScreen = [];
  let refocus = null;
  for (let i = first; i < last; i++) {
    const item = tree.flat[i];
    const s = i - first;
    const kind = item.node ? 'group' : 'var';
    let tr = slots[s];
    if (!tr || !tr.classList.contains(kind)) {
      const fresh = item.node ? groupSlot() : varSlot();
      if (tr) {
        if (tr.item && tr.item.v && state.rows.get(tr.item.v.path) && state.rows.get(tr.item.v.path).tr === tr) state.rows.delete(tr.item.v.path);
        tr.replaceWith(fresh);
      } else {
        body.append(fresh);
      }
      tr = slots[s] = fresh;
    }
    if (item.node) bindGroup(tr, item); else bindVar(tr, item);
    tr.setAttribute('aria-rowindex', String(i + 2));
    const k = keyOf(item);
    if (focus && k === focus.key) refocus = tr;
    if (item.v) {
      onScreen.push(k);
      if (k in state.latest && (!before.has(k) || state.rows.get(k).last === undefined)) showValue(k, state.latest[k]);
    }
  }
  body.style.paddingTop = `${first * ROW_H}px`;
  if (focus) {
    const el = refocus && refocus.querySelector(`[data-part="${focus.part}"]`);
    if (el && el !== active) {
      if (focus.typed) el.value = focus.typed;
      el.focus({ preventScroll: true });
    }
    else if (!el) active.blur();  // its variable left the page: no key goes to another one
  }
  subscribeLater();
}

function filterTree() {
  const test = pathFilter($('filter').value);
  tree.matched = test ? new Set(state.vars.filter((v) => test(v.path)).map((v) => v.path)) : null;
  tree.filterClosed.clear();
  // What was searched and how much was found, for whoever reads the page's state (its test).
  $('vars').dataset.filter = $('filter').value;
  $('vars').dataset.matches = tree.matched ? String(tree.matched.size) : '';
  document.querySelector('.table-wrap').scrollTop = 0;
  layoutTree();
}

// ---- what the stream carries --------------------------------------------------------------
// A large program's stream carries the rows in view and the plotted variables, set by POST
// /api/stream/subscription a moment after they change. A service without it streams every
// variable (and says no stream id in its hello, or 404 to the POST): then the page takes that.

const SUBSCRIBE_DELAY = 120;  // ms: a scroll settles before the set is sent
const FULL_STREAM_HZ = 5;

function wantedVars() {
  return [...new Set([...onScreen, ...state.series])].sort();
}

// An EventSource of a stream read by stream_worker.js, which passes on only wantedVars().
class WorkerStream {
  constructor(url) {
    this.handlers = new Map();
    this.onerror = null;
    this.worker = new Worker('/stream_worker.js');
    this.worker.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'error') { if (this.onerror) this.onerror(); return; }
      for (const fn of this.handlers.get(m.type) || []) fn({ data: m.data });
    };
    this.worker.postMessage({ url, wanted: wantedVars() });
  }

  addEventListener(type, fn) {
    if (!this.handlers.has(type)) this.handlers.set(type, []);
    this.handlers.get(type).push(fn);
  }

  want(vars) { this.worker.postMessage({ wanted: vars }); }

  close() {
    this.handlers.clear();
    this.onerror = null;
    this.worker.terminate();
  }
}

function subscribeLater() {
  if (state.stream instanceof WorkerStream) {
    clearTimeout(state.subTimer);
    state.subTimer = setTimeout(() => { if (state.stream instanceof WorkerStream) state.stream.want(wantedVars()); }, SUBSCRIBE_DELAY);
    return;
  }
  if (!state.streamId) return;
  clearTimeout(state.subTimer);
  state.subTimer = setTimeout(subscribe, SUBSCRIBE_DELAY);
}

// One request at a time, so that an older set never lands after a newer one; a change
// meanwhile is sent when the request in flight is answered.
async function subscribe() {
  const id = state.streamId;
  if (!id) return;
  if (state.subBusy) { state.subAgain = true; return; }
  const vars = wantedVars();
  const text = vars.join(',');
  if (text === state.subSent) return;
  state.subSent = text;
  state.subBusy = true;
  try {
    await api('/api/stream/subscription', { stream: id, vars });
    state.subBusy = false;
    if (state.subAgain) { state.subAgain = false; subscribe(); }
  } catch (e) {
    state.subBusy = false;
    const again = state.subAgain;
    state.subAgain = false;
    if (state.streamId !== id) {
      if (again) subscribe();  // for the stream opened since
      return;
    }
    // A set refused as such (a path the service does not know) is not sent again until it
    // changes; anything else is tried again.
    if (e.status === 400) return;
    state.subSent = null;
    if (e.status === 404 && e.code !== 'unknown-stream') {
      // This service streams every variable: take the full stream from now on.
      state.fullStream = true;
      state.streamId = null;
      connect();
    } else if (e.code === 'unknown-stream') {
      connect();
    } else {
      state.subTimer = setTimeout(subscribe, 1000);
    }
  }
}

// ---- the trend chart --------------------------------------------------------------------
// Two charts on one time axis, of one width and one cursor: numbers (TIME in ms) above, and
// BOOLs below as digital lanes, one lane per variable, as a logic analyser shows them.

const COLORS = ['#4fa3ff', '#3ecf8e', '#ff9f1c', '#e05cff', '#f5c542', '#ff5c5c', '#5ce1e6',
                '#b3e05c', '#ff8fb1', '#a0a0ff'];
const LANE = 1.6;  // a lane's height in the digital chart's units; TRUE is 1 high

// The i-th series' colour: the palette, then hues a golden angle apart, so no two are equal.
function colorOf(i) {
  if (i < COLORS.length) return COLORS[i];
  const k = i - COLORS.length;
  const h = (k * 137.508 + 20) % 360;
  const l = [0.62, 0.72, 0.52][k % 3];
  const a = 0.75 * Math.min(l, 1 - l);
  const f = (n) => {
    const q = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(q - 3, 9 - q, 1)))).toString(16).padStart(2, '0');
  };
  const c = `#${f(0)}${f(8)}${f(4)}`;
  return COLORS.includes(c) ? colorOf(i + 1) : c;
}

// The samples of the plotted series over the time window: one ring of times and one ring of
// values per series, all with the same start and length, so that a sample is written in place
// and the oldest leave by moving the start. A break of an outage is a row whose values are
// all null, so that no line crosses it. The ring doubles when the window needs more rows, up
// to MAX_ROWS; beyond that the oldest go (a long pause at a high rate).
const MAX_ROWS = 1 << 18;

class Trend {
  constructor(capacity = 1024) {
    this.cap = capacity;
    this.start = 0;
    this.len = 0;
    this.t = new Float64Array(capacity);
    this.gap = new Uint8Array(capacity);
    this.cols = new Map();  // path -> Array of numbers (BOOL as 0/1) or null
    this.version = 0;       // counts the changes, so a view is copied only when it is stale
  }

  // A series plotted from now on: nothing is known of it before.
  add(path) {
    if (!this.cols.has(path)) this.cols.set(path, new Array(this.cap).fill(null));
  }

  remove(path) { this.cols.delete(path); }

  lastTime() { return this.len ? this.t[(this.start + this.len - 1) % this.cap] : null; }

  push(t, gap, valueOf) {
    if (this.len === this.cap) {
      if (this.cap < MAX_ROWS) this.grow(); else this.drop(1);
    }
    const i = (this.start + this.len) % this.cap;
    this.t[i] = t;
    this.gap[i] = gap ? 1 : 0;
    for (const [p, col] of this.cols) col[i] = gap ? null : valueOf(p);
    this.len++;
    this.version++;
  }

  // Drops the rows before time `t0`.
  dropBefore(t0) {
    let n = 0;
    while (n < this.len && this.t[(this.start + n) % this.cap] < t0) n++;
    if (n) this.drop(n);
  }

  drop(n) {
    this.start = (this.start + n) % this.cap;
    this.len -= n;
    this.version++;
  }

  grow() {
    const cap = this.cap * 2;
    const order = (a, b) => {
      for (let k = 0; k < this.len; k++) b[k] = a[(this.start + k) % this.cap];
      return b;
    };
    this.t = order(this.t, new Float64Array(cap));
    this.gap = order(this.gap, new Uint8Array(cap));
    for (const [p, col] of this.cols) this.cols.set(p, order(col, new Array(cap).fill(null)));
    this.cap = cap;
    this.start = 0;
  }

  // The rows from `lo` to `hi` (s) of `paths`, as the plain arrays a chart takes, and the
  // number of breaks among them.
  slice(paths, lo, hi) {
    let a = 0;
    while (a < this.len && this.t[(this.start + a) % this.cap] < lo) a++;
    let b = this.len;
    while (b > a && this.t[(this.start + b - 1) % this.cap] > hi) b--;
    const copy = (from, to) => {
      for (let k = a; k < b; k++) to[k - a] = from[(this.start + k) % this.cap];
      return to;
    };
    const t = copy(this.t, new Array(b - a));
    let gaps = 0;
    for (let k = a; k < b; k++) gaps += this.gap[(this.start + k) % this.cap];
    const cols = new Map(paths.map((p) => [p, copy(this.cols.get(p), new Array(b - a))]));
    return { t, cols, gaps, version: this.version };
  }
}

function charts() { return [state.chart, state.digital].filter(Boolean); }

function chartSizes() {
  const el = $('chart');
  const width = Math.max(200, el.clientWidth - 8);
  const lanes = state.series.filter((p) => state.byPath.get(p).type === 'BOOL').length;
  const digital = lanes ? 56 + lanes * 34 : 0;  // the time axis below takes about 50 px
  // The analog chart's legend sits below it and takes about 30 px.
  const analog = state.series.length > lanes ? Math.max(120, el.clientHeight - digital - 40) : 0;
  return { width, analog, digital };
}

// 24-hour labels; between whole seconds only the milliseconds, so that labels keep apart.
function timeAxisValues(u, splits, ax, space, incr) {
  return splits.map((t, i) => {
    if (t === null) return '';
    const ms = Math.round(t * 1000);
    return incr >= 1 || i === 0 || ms % 1000 === 0 ? clock(ms, ms % 1000 !== 0) : '.' + pad(ms % 1000, 3);
  });
}
const TIME_INCRS = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30,
                    60, 120, 300, 600, 900, 1800, 3600];
const MS_AXIS = 64;  // the analog chart's right axis, of TIME values in ms

function rebuildChart() {
  const el = $('chart');
  for (const c of charts()) c.destroy();
  state.chart = state.digital = null;
  el.innerHTML = '';
  state.series = state.vars.filter((v) => state.plotted.has(v.path)).map((v) => v.path);
  const plotted = new Set(state.series);
  for (const p of state.series) state.trend.add(p);
  for (const p of [...state.trend.cols.keys()]) if (!plotted.has(p)) state.trend.remove(p);
  state.view = makeView();
  if (!state.series.length) {
    el.innerHTML = '<div class="empty-chart">Tick variables in the table to plot them.</div>';
    return;
  }
  const sizes = chartSizes();
  state.colors = new Map(state.series.map((p, i) => [p, colorOf(i)]));
  const color = state.colors;
  state.analogPaths = state.series.filter((p) => state.byPath.get(p).type !== 'BOOL');
  state.digitalPaths = state.series.filter((p) => state.byPath.get(p).type === 'BOOL');
  // Both charts give their value axis the same room, so their plots line up to the pixel.
  const longest = Math.max(0, ...state.digitalPaths.map((p) => state.byPath.get(p).name.length));
  const ySize = Math.max(72, Math.ceil(longest * 7.4 + 18));
  const axis = { stroke: '#8593a6', grid: { stroke: '#2c3644', width: 1 }, ticks: { stroke: '#2c3644' } };
  // Room for a label to the millisecond between two ticks of the time axis.
  const xAxis = { ...axis, space: 80, incrs: TIME_INCRS, values: timeAxisValues };
  // TIME values (ms) get a scale and an axis of their own at the right; the BOOL lanes below
  // keep the same room free there.
  const times = state.analogPaths.some((p) => state.byPath.get(p).type === 'TIME');
  const others = state.analogPaths.some((p) => state.byPath.get(p).type !== 'TIME');
  const right = 24;
  const timeSeries = { label: 'time', value: (u, t) => (t === null || t === undefined ? '–' : clock(t * 1000)) };
  const opts = (extra, pad, bottom = 0) => ({
    width: sizes.width,
    // A fixed right margin: uPlot would otherwise leave room for the last time label on the
    // chart that shows the axis only, and the two plots would differ in width.
    padding: [10, pad, bottom, 0],
    cursor: {
      sync: { key: 'trend' },
      drag: { x: true, y: false, setScale: false },
      // The page resets the zoom itself, for both charts at once.
      bind: { dblclick: () => null },
    },
    hooks: { setSelect: [zoomFromSelection], setCursor: [showCursorTime], ready: [(u) => u.over.addEventListener('dblclick', resetZoom)] },
    ...extra,
  });

  if (state.analogPaths.length) {
    const series = [{ ...timeSeries }];
    for (const p of state.analogPaths) {
      const v = state.byPath.get(p);
      series.push({ label: v.name + (v.type === 'TIME' ? ' ms' : ''), stroke: color.get(p), width: 1.5,
                    scale: v.type === 'TIME' && others ? 'ms' : 'y',
                    points: { show: false }, spanGaps: false,
                    // Integers change in steps from one cycle to the next; a TIME runs.
                    paths: v.type === 'TIME' ? undefined : uPlot.paths.stepped({ align: 1 }),
                    value: (u, x) => (x === null || x === undefined ? '–' : x) });
    }
    const box = document.createElement('div');
    box.className = 'analog';
    el.append(box);
    const range = (u, lo, hi) => [Math.min(0, lo), hi > lo ? hi + (hi - Math.min(0, lo)) * 0.08 : lo + 1];
    const axes = [{ ...xAxis, show: !state.digitalPaths.length }];
    const msValues = (u, ticks) => ticks.map((t) => t + ' ms');
    // Without a number plotted, the ms axis stands at the left where the numbers have theirs.
    if (!others) axes.push({ ...axis, scale: 'y', size: ySize, values: msValues });
    else axes.push({ ...axis, scale: 'y', size: ySize });
    if (times && others) {
      axes.push({ ...axis, scale: 'ms', side: 1, size: MS_AXIS, grid: { show: false }, values: msValues });
    }
    state.chart = new uPlot(opts({
      height: sizes.analog, series, axes,
      scales: { x: { time: true }, y: { auto: true, range }, ms: { auto: true, range } },
      legend: { live: true },
    }, right, state.digitalPaths.length ? 8 : 0), analogData(state.view), box);
  }
  if (state.digitalPaths.length) {
    const n = state.digitalPaths.length;
    const series = [{ ...timeSeries }];
    // Each lane has a scale of its own, shifted by the lane's place, so that it draws the 0/1
    // values of the trend as they are. The lowest lane's scale is the chart's own: the names'
    // axis stands on it.
    const scales = { x: { time: true } };
    state.digitalPaths.forEach((p, i) => {
      const v = state.byPath.get(p);
      const lane = (n - 1 - i) * LANE;
      scales['lane' + i] = { range: [-0.25 - lane, (n - 1) * LANE + 1.25 - lane] };
      series.push({ label: v.name, scale: 'lane' + i, stroke: color.get(p), width: 1.5,
                    fill: color.get(p) + '22', fillTo: 0,
                    paths: uPlot.paths.stepped({ align: 1 }), points: { show: false }, spanGaps: false,
                    value: (u, x) => (x === null || x === undefined ? '–' : x ? 'TRUE' : 'FALSE') });
    });
    const box = document.createElement('div');
    box.className = 'digital';
    el.append(box);
    state.digital = new uPlot(opts({
      height: sizes.digital, series,
      axes: [{ ...xAxis }, {
        ...axis, scale: 'lane' + (n - 1), size: ySize, grid: { show: false },
        splits: () => state.digitalPaths.map((p, i) => (n - 1 - i) * LANE + 0.5),
        values: (u, ticks) => ticks.map((t) => state.byPath.get(state.digitalPaths[n - 1 - Math.round((t - 0.5) / LANE)]).name),
      }],
      scales,
      // The lanes are named on their axis and the values stand in the table.
      legend: { show: false },
    }, right + (others && times ? MS_AXIS : 0)), digitalData(state.view), box);
  }
  if (state.zoom) applyZoom();
  showView();
}

// The window of the trend that ends with its latest sample, or where the view is held.
function makeView() {
  const end = state.hold !== null ? state.hold : state.trend.lastTime();
  if (end === null) return { t: [], cols: new Map(state.series.map((p) => [p, []])), gaps: 0, version: -1 };
  return state.trend.slice(state.series, end - state.keep, end);
}

// Both charts take the view's columns as they are.
function analogData(view) {
  return [view.t, ...state.analogPaths.map((p) => view.cols.get(p))];
}

function digitalData(view) {
  return [view.t, ...state.digitalPaths.map((p) => view.cols.get(p))];
}

function showView() {
  const el = $('chart');
  const t = state.view.t;
  el.dataset.points = String(t.length);
  el.dataset.gaps = String(state.view.gaps);
  el.dataset.last = t.length ? String(Math.round(t[t.length - 1] * 1000)) : '';
  showRange();
}

function setView() {
  state.view = makeView();
  if (state.chart) state.chart.setData(analogData(state.view));
  if (state.digital) state.digital.setData(digitalData(state.view));
  showView();
}

// While paused or zoomed in the view holds still where it is; samples go on into the trend,
// and letting go shows them.
function hold() {
  if (state.hold !== null) return;
  const t = state.view ? state.view.t : [];
  state.hold = t.length ? t[t.length - 1] : (state.trend.lastTime() ?? Date.now() / 1000);
}

function letGo() {
  if (state.paused || state.zoom) return;
  state.hold = null;
  if (charts().length) setView();
}

function setPaused(on) {
  state.paused = on;
  const b = $('pause');
  b.textContent = on ? 'Resume' : 'Pause';
  b.setAttribute('aria-pressed', String(on));
  $('chart').dataset.paused = String(on);
  if (on) hold(); else letGo();
  showHint();
}

function showHint() {
  $('chart-hint').textContent = state.paused ? 'paused: samples go on arriving'
    : state.zoom ? 'zoomed: the chart holds still · double-click resets'
      : 'drag to zoom · double-click to reset';
}

// The time span shown, in seconds, for whoever reads the page's state (its test).
function showRange() {
  const [lo, hi] = visibleRange();
  $('chart').dataset.span = Number.isFinite(hi - lo) ? (hi - lo).toFixed(3) : '';
}

function addPoint(t, values) {
  const trend = state.trend;
  const latest = trend.lastTime();
  const last = latest === null ? null : latest * 1000;
  // A reconnect, or samples that stopped for much longer than usual, break every line.
  if (last !== null) {
    const dt = t - last;
    if (state.gapPending || dt > Math.max(2000, 4 * state.interval)) {
      trend.push((last + Math.min(1, dt / 2)) / 1000, true);
    } else if (dt > 0) {
      state.interval = state.interval ? 0.9 * state.interval + 0.1 * dt : dt;
    }
  }
  state.gapPending = false;
  trend.push(t / 1000, false, (p) => (p in values ? plotValue(p, values[p]) : null));
  // A held view keeps its window.
  const now = t / 1000;
  trend.dropBefore((state.hold !== null ? Math.min(state.hold, now) : now) - state.keep);
}

// The charts follow the trend unless the view is held; a view is copied only when the trend
// has changed since.
function drawChart() {
  if (state.hold === null && charts().length && (!state.view || state.view.version !== state.trend.version)) {
    setView();
  } else if (!charts().length) {
    $('chart').dataset.points = String(state.trend.len);
  }
  requestAnimationFrame(() => setTimeout(drawChart, 100));
}

function zoomFromSelection(u) {
  const sel = u.select;
  if (sel.width < 3) return;
  const min = u.posToVal(sel.left, 'x');
  const max = u.posToVal(sel.left + sel.width, 'x');
  u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
  hold();
  state.zoom = { min, max };
  applyZoom();
}

function applyZoom() {
  for (const c of charts()) c.setScale('x', { min: state.zoom.min, max: state.zoom.max });
  showRange();
  $('chart').dataset.zoomed = 'true';
  $('zoom-reset').disabled = false;
  showHint();
}

function resetZoom() {
  state.zoom = null;
  $('chart').dataset.zoomed = 'false';
  $('zoom-reset').disabled = true;
  showHint();
  if (state.paused) {
    if (charts().length) setView();
  } else {
    letGo();
  }
}

function showCursorTime(u) {
  const { left, idx } = u.cursor;
  const out = $('cursor-time');
  if (left === undefined || left < 0) { out.textContent = ''; return; }
  const t = idx !== null && idx !== undefined && u.data[0][idx] !== undefined ? u.data[0][idx] : u.posToVal(left, 'x');
  out.textContent = clock(t * 1000);
}

function resizeCharts() {
  const s = chartSizes();
  if (state.chart) state.chart.setSize({ width: s.width, height: s.analog });
  if (state.digital) state.digital.setSize({ width: s.width, height: s.digital });
}

// ---- export of what the chart shows -----------------------------------------------------

// The zoomed range, or all of the snapshot shown (uPlot commits a new scale a moment later,
// so its own figures may still be those before).
function visibleRange() {
  if (state.zoom) return [state.zoom.min, state.zoom.max];
  const t = state.view ? state.view.t : [];
  return t.length ? [t[0], t[t.length - 1]] : [-Infinity, Infinity];
}

function stamp() {
  const d = new Date();
  return `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}-${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function csvCell(text) {
  return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function exportCsv() {
  const view = state.view;
  if (!view || !state.series.length) { toast('nothing is plotted'); return; }
  const [lo, hi] = visibleRange();
  const lines = [['time', ...state.series].map(csvCell).join(',')];
  for (let i = 0; i < view.t.length; i++) {
    const t = view.t[i];
    if (t < lo || t > hi) continue;
    const cells = [new Date(t * 1000).toISOString()];
    for (const p of state.series) {
      const x = view.cols.get(p)[i];
      const bool = state.byPath.get(p).type === 'BOOL';
      cells.push(x === null || x === undefined ? '' : bool ? (x ? 'TRUE' : 'FALSE') : String(x));
    }
    lines.push(cells.join(','));
  }
  download(new Blob([lines.join('\n') + '\n'], { type: 'text/csv' }), `tavorin-trend-${stamp()}.csv`);
}

function exportPng() {
  const cs = charts();
  if (!cs.length) { toast('nothing is plotted'); return; }
  const ratio = cs[0].ctx.canvas.width / cs[0].width;
  const head = 26;
  const w = cs[0].width;
  const h = head + cs.reduce((sum, c) => sum + c.height, 0);
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const ctx = canvas.getContext('2d');
  ctx.scale(ratio, ratio);
  ctx.fillStyle = '#1a2029';
  ctx.fillRect(0, 0, w, h);
  // The names with their colours, and the time range, stand above the plots.
  ctx.font = '12px "DejaVu Sans", sans-serif';
  ctx.textBaseline = 'middle';
  const [lo, hi] = visibleRange();
  let x = 8;
  ctx.fillStyle = '#8593a6';
  const range = `${clock(lo * 1000)} – ${clock(hi * 1000)}`;
  ctx.fillText(range, x, head / 2);
  x += ctx.measureText(range).width + 16;
  for (const p of state.series) {
    ctx.fillStyle = state.colors.get(p);
    ctx.fillRect(x, head / 2 - 5, 10, 10);
    ctx.fillStyle = '#d7dde6';
    const name = state.byPath.get(p).name;
    ctx.fillText(name, x + 14, head / 2);
    x += 14 + ctx.measureText(name).width + 14;
  }
  let y = head;
  for (const c of cs) {
    ctx.drawImage(c.ctx.canvas, 0, y, c.width, c.height);
    y += c.height;
  }
  canvas.toBlob((blob) => download(blob, `tavorin-trend-${stamp()}.png`), 'image/png');
}

// ---- the live stream --------------------------------------------------------------------

// One way back after a lost stream: the page closes it (so that EventSource does not retry by
// itself as well) and opens a new one after a delay that doubles with each failure, from
// RETRY_MIN to RETRY_MAX, with some jitter so that many pages do not come back at once. A
// stream that says hello starts the delays again; a restart the status poll sees ends the wait.
const RETRY_MIN = 500;
const RETRY_MAX = 10000;

function connect() {
  clearTimeout(state.retryTimer);
  state.retryTimer = null;
  if (state.stream) state.stream.close();
  // A large program starts its stream empty and then asks for what it shows.
  const chosen = state.large && !state.fullStream;
  // Every variable of a large program, as a service without subscriptions sends them, is
  // taken at a few samples a second: each sample is then hundreds of kilobytes to parse.
  // (Never above the rate the service allows, which its first hello told.)
  const hz = Math.max(1, Math.min(FULL_STREAM_HZ, Math.floor(state.streamHz || FULL_STREAM_HZ)));
  const url = chosen ? '/api/stream?subscribe=none' : state.large ? `/api/stream?hz=${hz}` : '/api/stream';
  const es = state.large && state.fullStream ? new WorkerStream(url) : new EventSource(url);
  state.stream = es;
  state.streamId = null;
  state.subSent = null;
  clearTimeout(state.subTimer);
  state.streamed = chosen ? new Set() : null;
  es.addEventListener('hello', async (e) => {
    state.retryDelay = 0;
    let hello = {};
    try { hello = JSON.parse(e.data); } catch (err) { /* an older service's hello */ }
    if (typeof hello.hz === 'number' && !state.streamHz) state.streamHz = hello.hz;
    if (chosen && typeof hello.stream === 'string') {
      state.streamId = hello.stream;
    } else if (chosen) {
      // It sends every variable, at its full rate: ask again for fewer samples.
      state.fullStream = true;
      connect();
      return;
    } else {
      state.streamed = null;  // every variable comes
    }
    if (!state.connected) {
      // After a restart the service has a new session secret and may have other forces.
      try { await resync(); } catch (e) { /* the next status poll retries */ }
    }
    state.connected = true;
    setConn('live');
    showStale(false);
    if (state.streamId) subscribe();
  });
  es.addEventListener('subscribed', (e) => {
    if (state.stream !== es) return;
    state.streamed = new Set(JSON.parse(e.data).vars);
  });
  es.addEventListener('sample', (e) => {
    const s = JSON.parse(e.data);
    state.lastSample = s.t;
    queueValues(s.values, state.streamed === null && !(es instanceof WorkerStream));
    $('st-tick').textContent = s.tick;
    addPoint(s.t, s.values);
  });
  es.addEventListener('forced', (e) => {
    const forced = JSON.parse(e.data);
    // It tells of the streamed variables only; of the others the page keeps what it knew.
    if (state.streamed) {
      for (const [p, x] of Object.entries(state.forced)) {
        if (!state.streamed.has(p) && !(p in forced)) forced[p] = x;
      }
    }
    showForced(forced);
  });
  es.addEventListener('end', () => lost('the service stopped'));
  es.onerror = () => lost('connection lost');
}

// While the page has no connection its values are the last ones seen: greyed, with their time.
function showStale(on) {
  document.body.classList.toggle('stale', on);
  const note = $('stale');
  const moved = note.hidden === on;
  note.hidden = !on;
  if (moved) findOnScreen();
  if (on) {
    note.textContent = state.lastSample === null
      ? 'not connected: no values received yet'
      : `not connected: values as last seen at ${clock(state.lastSample)}`;
  }
}

function lost(why) {
  if (state.stream) { state.stream.close(); state.stream = null; }
  if (state.connected || !document.body.classList.contains('stale')) showStale(true);
  state.connected = false;
  state.gapPending = true;
  setConn('reconnecting', 'reconnecting · ' + why);
  if (state.retryTimer !== null) return;
  state.retryDelay = Math.min(RETRY_MAX, state.retryDelay ? state.retryDelay * 2 : RETRY_MIN);
  const wait = state.retryDelay * (0.8 + 0.4 * Math.random());
  state.retryTimer = setTimeout(connect, wait);
}

// The service is back (the status poll got an answer from a new start): no need to wait.
function reconnectNow() {
  if (state.retryTimer === null) return;
  state.retryDelay = 0;
  connect();
}

async function resync() {
  await api('/api/session');
  const r = await api('/api/variables');
  const fresh = JSON.stringify(r.variables.map((v) => v.path)) !== JSON.stringify(state.vars.map((v) => v.path));
  state.vars = r.variables;
  state.vars.forEach((v, i) => { if (v.index === undefined) v.index = i; });
  state.byPath = new Map(state.vars.map((v) => [v.path, v]));
  if (fresh) {
    state.plotted = choosePlotted(state.vars);
    const large = state.vars.length > LARGE;
    const changed = large !== state.large;
    state.large = large;
    if (large) buildTree(); else buildTable();
    rebuildChart();
    // A stream opened for the other kind of program is opened again.
    if (changed && state.stream) connect();
  }
  const forced = {};
  const values = {};
  for (const v of state.vars) {
    values[v.path] = v.value;
    if (v.forced) forced[v.path] = v.forced_value;
  }
  queueValues(values);
  showForced(forced);
}

// ---- status, log and audit trail --------------------------------------------------------

function us(x) {
  if (typeof x !== 'number') return '–';
  if (x < 100) return `${x.toFixed(1)} µs`;
  return x < 1000 ? `${x.toFixed(0)} µs` : `${(x / 1000).toFixed(2)} ms`;
}

function showCycle(c, tasks) {
  const box = $('st-cycle-box');
  box.hidden = !c;
  if (!c) return;
  $('st-cycle').textContent = `${us(c.last_us)} · max ${us(c.max_us)} · mean ${us(c.mean_us)} · ` +
                              `${c.overruns} overrun${c.overruns === 1 ? '' : 's'} · late max ${us(c.late_max_us)}`;
  const lines = [`cycles ${c.count}: last ${us(c.last_us)}, min ${us(c.min_us)}, max ${us(c.max_us)}, ` +
                 `mean ${us(c.mean_us)}, late max ${us(c.late_max_us)}, overruns ${c.overruns}`];
  for (const t of tasks || []) {
    lines.push(`${t.resource}.${t.name} (${t.interval_ms} ms): last ${us(t.last_us)}, max ${us(t.max_us)}, ` +
               `mean ${us(t.mean_us)}, overruns ${t.overruns}`);
  }
  box.title = lines.join('\n');
  box.classList.toggle('overrun', c.overruns > 0);
}

async function pollStatus() {
  try {
    const s = await api('/api/status');
    if (state.started !== undefined && s.started !== state.started) {
      // A new start of the service numbers its log from 1 again.
      state.logSince = 0;
      state.fullStream = false;  // the new start may take subscriptions, at another rate
      state.streamHz = 0;
      addLog([{ wall: new Date().toISOString(), level: 'info', tick: 0, text: '— the service restarted —', lost: true }]);
      reconnectNow();
    }
    state.started = s.started;
    $('st-period').textContent = s.tick_period_ms + ' ms';
    $('st-rate').textContent = s.samples_per_second.toFixed(1);
    $('st-lost').textContent = s.samples_lost;
    $('st-clients').textContent = `${s.clients}/${s.max_clients}`;
    $('st-id').textContent = s.identity ? s.identity.slice(0, 12) : '–';
    $('st-id').title = s.identity;
    showCycle(s.cycle, s.tasks);
    if (s.tick !== null && !state.connected) $('st-tick').textContent = s.tick;
  } catch (e) {
    if (!state.connected) setConn('offline', 'offline · retrying');
  }
  setTimeout(pollStatus, 1000);
}

async function pollLog() {
  try {
    const r = await api(`/api/log?since=${state.logSince}&level=${$('log-level').value}`);
    state.logSince = r.last_seq;
    addLog(r.entries);
  } catch (e) { /* shown by the connection state */ }
  setTimeout(pollLog, 1000);
}

function keepScrolled(list, add) {
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  add();
  while (list.children.length > 1000) list.firstChild.remove();
  if (atBottom) list.scrollTop = list.scrollHeight;
}

function span(cls, text, title) {
  const s = document.createElement('span');
  s.className = cls;
  s.textContent = text;
  if (title) s.title = title;
  return s;
}

function addLog(entries) {
  const list = $('log');
  if (!entries.length) {
    if (!list.children.length) list.innerHTML = '<div class="none">No messages at this level yet.</div>';
    return;
  }
  const none = list.querySelector('.none');
  if (none) none.remove();
  keepScrolled(list, () => {
    for (const e of entries) {
      const div = document.createElement('div');
      div.className = 'e' + (e.lost ? ' lost' : '');
      div.append(span('w', clock(Date.parse(e.wall)), e.wall), span('lv ' + e.level, e.level),
                 span('k', '#' + e.tick), span('t', e.text));
      list.append(div);
      state.logCount++;
    }
  });
  showLogCount();
}

async function pollAudit() {
  let wait = 1000;
  try {
    const r = await api(`/api/audit?since=${state.auditSince}`);
    // A trail that starts again (a new state directory) numbers from the start.
    if (r.next < state.auditSince) state.auditSince = 0;
    else state.auditSince = r.next;
    state.auditMissing = false;
    addAudit(r.records || []);
  } catch (e) {
    if (e.code === 'not-found' && !state.auditMissing) {
      state.auditMissing = true;
      $('audit').innerHTML = '<div class="none">This service keeps no audit trail (GET /api/audit is not there).</div>';
      showLogCount();
    }
    wait = e.code === 'not-found' ? 10000 : 1000;
  }
  setTimeout(pollAudit, wait);
}

function addAudit(records) {
  const list = $('audit');
  if (!records.length) {
    if (!list.children.length) list.innerHTML = '<div class="none">No changes recorded yet.</div>';
    return;
  }
  const none = list.querySelector('.none');
  if (none) none.remove();
  keepScrolled(list, () => {
    for (const r of records) {
      const div = document.createElement('div');
      div.className = 'e a-' + r.action;
      div.dataset.seq = r.seq;
      const who = r.source + (r.client ? ' ' + r.client : '') + (r.unit !== null && r.unit !== undefined ? ` unit ${r.unit}` : '');
      const change = r.variable
        ? `${r.variable}${r.old !== null && r.old !== undefined ? ' ' + r.old : ''} → ${r.new !== null && r.new !== undefined ? r.new : '–'}`
        : '';
      div.append(span('w', clock(Date.parse(r.time)), r.time), span('lv act', r.action),
                 span('k', who, who),
                 span('t', change + (r.count > 1 ? ` (×${r.count})` : '')));
      list.append(div);
      state.auditCount++;
    }
  });
  showLogCount();
}

function showLogCount() {
  const audit = $('tab-audit').getAttribute('aria-selected') === 'true';
  $('log-count').textContent = audit ? (state.auditMissing ? '' : `${state.auditCount} records`)
                                     : `${state.logCount} messages`;
}

function showTab(audit) {
  $('tab-log').setAttribute('aria-selected', String(!audit));
  $('tab-audit').setAttribute('aria-selected', String(audit));
  $('tab-log').tabIndex = audit ? -1 : 0;
  $('tab-audit').tabIndex = audit ? 0 : -1;
  $('log').hidden = audit;
  $('audit').hidden = !audit;
  $('log-level').hidden = audit;
  showLogCount();
}

// ---- start ------------------------------------------------------------------------------

async function main() {
  state.trend = new Trend();
  state.keep = Number($('window').value);
  $('release-all').addEventListener('click', releaseAll);
  let filterTimer = null;
  $('filter').addEventListener('input', () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(applyFilter, 80);
  });
  for (const th of document.querySelectorAll('#vars th[data-sort]')) {
    th.querySelector('button').addEventListener('click', () => sortBy(th.dataset.sort));
  }
  $('window').addEventListener('change', () => {
    state.keep = Number($('window').value);
    rebuildChart();
  });
  $('pause').addEventListener('click', () => setPaused(!state.paused));
  $('zoom-reset').addEventListener('click', resetZoom);
  $('export-csv').addEventListener('click', exportCsv);
  $('export-png').addEventListener('click', exportPng);
  $('log-level').addEventListener('change', () => {
    $('log').innerHTML = '';
    state.logSince = 0;
    state.logCount = 0;
  });
  $('log-clear').addEventListener('click', () => {
    const audit = $('tab-audit').getAttribute('aria-selected') === 'true';
    if (audit) { $('audit').innerHTML = ''; state.auditCount = 0; } else { $('log').innerHTML = ''; state.logCount = 0; }
    showLogCount();
  });
  $('tab-log').addEventListener('click', () => showTab(false));
  $('tab-audit').addEventListener('click', () => showTab(true));
  for (const id of ['tab-log', 'tab-audit']) {
    $(id).addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      const audit = id === 'tab-log';
      showTab(audit);
      $(audit ? 'tab-audit' : 'tab-log').focus();
    });
  }
  showTab(false);
  window.addEventListener('resize', resizeCharts);
  setConn('connecting');
  try { await resync(); } catch (e) { setConn('offline', 'offline · retrying'); }
  connect();
  pollStatus();
  pollLog();
  pollAudit();
  drawChart();
}

main();

// The web debugger page: a variable table fed by the live stream, a trend chart of the ticked
// variables, the log, and a status bar. The page holds no state the service does not also
// hold: after a reconnect it reloads variables and forced states from the service.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  vars: [],            // from /api/variables, in index order
  byPath: new Map(),   // path -> var
  rows: new Map(),     // path -> {tr, value, input}
  forced: {},          // path -> IEC text
  plotted: new Set(JSON.parse(localStorage.getItem('tavorin.plotted') || 'null') ||
                   ['RES0.INSTANCE0.LEVEL_IN', 'RES0.INSTANCE0.OUT_A']),
  chart: null,
  series: [],          // paths in chart order
  data: { t: [], v: new Map() },
  paused: false,
  stream: null,
  connected: false,
  logSince: 0,
  logCount: 0,
};

// ---- talking to the service -------------------------------------------------------------

async function api(path, body, retried) {
  const opts = body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  };
  const res = await fetch(path, { credentials: 'same-origin', cache: 'no-store', ...opts });
  let data = null;
  try { data = await res.json(); } catch (e) { /* not JSON */ }
  if (res.status === 401) { location.href = '/'; throw new Error('login required'); }
  // The service restarted since this page got its session: fetch the new one and try again.
  if (res.status === 403 && !retried && data && /session secret/.test(data.error || '')) {
    await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
    return api(path, body, true);
  }
  if (!res.ok) throw new Error((data && data.error) || `HTTP ${res.status}`);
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

// The number a value stands for on the chart: TIME in ms; texts (dates, names) are not plotted.
function plotValue(p, x) {
  if (typeof x === 'number' || typeof x === 'boolean') return x;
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
  state.rows.clear();
  const groups = new Map();
  for (const v of state.vars) {
    if (!groups.has(v.instance)) groups.set(v.instance, []);
    groups.get(v.instance).push(v);
  }
  for (const [instance, members] of groups) {
    const tbody = document.createElement('tbody');
    tbody.dataset.instance = instance;
    const head = document.createElement('tr');
    head.className = 'group';
    const td = document.createElement('td');
    td.colSpan = 5;
    td.innerHTML = '<span class="caret">▾</span>';
    td.append(groupLabel(instance));
    const count = document.createElement('span');
    count.className = 'count';
    count.textContent = instance.split('.').length > 2 ? `${instance} · ${members.length}`
                                                       : `program · ${members.length}`;
    td.append(count);
    head.append(td);
    head.addEventListener('click', () => {
      head.classList.toggle('collapsed');
      for (const r of tbody.querySelectorAll('tr.var')) r.hidden = head.classList.contains('collapsed');
    });
    tbody.append(head);
    for (const v of members) tbody.append(buildRow(v));
    table.append(tbody);
  }
  applyFilter();
}

function buildRow(v) {
  const tr = document.createElement('tr');
  tr.className = 'var';
  tr.dataset.path = v.path;
  tr.dataset.name = v.name;

  const plot = document.createElement('td');
  plot.className = 'c-plot';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'plot';
  box.checked = state.plotted.has(v.path);
  box.title = 'plot ' + v.name;
  box.addEventListener('change', () => {
    if (box.checked) state.plotted.add(v.path); else state.plotted.delete(v.path);
    localStorage.setItem('tavorin.plotted', JSON.stringify([...state.plotted]));
    rebuildChart();
  });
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

  const force = document.createElement('td');
  force.className = 'force c-force';
  const input = document.createElement('input');
  const examples = { BOOL: 'TRUE/FALSE', TIME: 'T#50ms', REAL: '1.5', LREAL: '1.5', DATE: 'D#2024-03-01',
                     TOD: 'TOD#12:00:00', DT: 'DT#2024-03-01-12:00:00', STRING: "'text'" };
  input.placeholder = v.enum_values ? v.enum_values[0] : examples[v.type] || '0';
  input.title = 'IEC value to force; Enter forces';
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') doForce(v, input.value);
    if (e.key === 'Escape') input.value = '';
  });
  const go = document.createElement('button');
  go.textContent = 'Force';
  go.className = 'go';
  go.addEventListener('click', () => doForce(v, input.value));
  force.append(input, go);
  if (v.type === 'BOOL') {
    for (const b of ['TRUE', 'FALSE']) {
      const q = document.createElement('button');
      q.className = 'quick';
      q.textContent = b === 'TRUE' ? '1' : '0';
      q.title = 'force ' + b;
      q.addEventListener('click', () => doForce(v, b));
      force.append(q);
    }
  }
  const rel = document.createElement('button');
  rel.textContent = 'Release';
  rel.className = 'rel';
  rel.addEventListener('click', () => doRelease(v));
  force.append(rel);

  tr.append(plot, name, type, value, force);
  state.rows.set(v.path, { tr, value, input, last: undefined });
  return tr;
}

function showValue(path, value) {
  const row = state.rows.get(path);
  const v = state.byPath.get(path);
  if (!row || !v || row.last === value) return;
  row.last = value;
  if (v.type === 'BOOL' && value !== null) {
    row.value.innerHTML = '';
    const b = document.createElement('span');
    b.className = 'b ' + (value ? 't' : 'f');
    b.textContent = value ? 'TRUE' : 'FALSE';
    row.value.append(b);
  } else {
    row.value.textContent = fmt(v, value);
  }
}

function showForced(forced) {
  state.forced = forced;
  for (const [path, row] of state.rows) {
    const f = Object.prototype.hasOwnProperty.call(forced, path);
    row.tr.classList.toggle('forced', f);
    row.tr.title = f ? `forced to ${forced[path]}` : '';
  }
  $('st-forced').textContent = Object.keys(forced).length;
}

function applyFilter() {
  const f = $('filter').value.trim().toLowerCase();
  for (const tbody of $('vars').querySelectorAll('tbody')) {
    let shown = 0;
    const collapsed = tbody.querySelector('tr.group').classList.contains('collapsed');
    for (const r of tbody.querySelectorAll('tr.var')) {
      const match = !f || r.dataset.path.toLowerCase().includes(f);
      r.hidden = !match || collapsed;
      if (match) shown++;
    }
    tbody.hidden = shown === 0;
  }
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

// ---- the trend chart --------------------------------------------------------------------
// Two charts on one time axis: numbers (TIME in ms) above, and BOOLs below as digital lanes,
// one lane per variable, as a logic analyser shows them.

const COLORS = ['#4fa3ff', '#3ecf8e', '#ff9f1c', '#e05cff', '#f5c542', '#ff5c5c', '#5ce1e6',
                '#b3e05c', '#ff8fb1', '#a0a0ff'];
const LANE = 1.6;  // a lane's height in the digital chart's units; TRUE is 1 high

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

function rebuildChart() {
  const el = $('chart');
  for (const c of charts()) c.destroy();
  state.chart = state.digital = null;
  el.innerHTML = '';
  state.series = state.vars.filter((v) => state.plotted.has(v.path)).map((v) => v.path);
  for (const p of state.series) if (!state.data.v.has(p)) state.data.v.set(p, new Array(state.data.t.length).fill(null));
  if (!state.series.length) {
    el.innerHTML = '<div class="empty-chart">Tick variables in the table to plot them.</div>';
    return;
  }
  const sizes = chartSizes();
  const color = new Map(state.series.map((p, i) => [p, COLORS[i % COLORS.length]]));
  const axis = { stroke: '#8593a6', grid: { stroke: '#2c3644', width: 1 }, ticks: { stroke: '#2c3644' } };
  const cursor = { sync: { key: 'trend' }, drag: { x: false, y: false } };
  state.analogPaths = state.series.filter((p) => state.byPath.get(p).type !== 'BOOL');
  state.digitalPaths = state.series.filter((p) => state.byPath.get(p).type === 'BOOL');

  if (state.analogPaths.length) {
    const series = [{}];
    for (const p of state.analogPaths) {
      const v = state.byPath.get(p);
      series.push({ label: v.name + (v.type === 'TIME' ? ' ms' : ''), stroke: color.get(p), width: 1.5,
                    points: { show: false },
                    // Integers change in steps from one cycle to the next; a TIME runs.
                    paths: v.type === 'TIME' ? undefined : uPlot.paths.stepped({ align: 1 }), value: (u, x) => (x === null || x === undefined ? '–' : x) });
    }
    const box = document.createElement('div');
    el.append(box);
    state.chart = new uPlot({
      width: sizes.width, height: sizes.analog, series, cursor,
      axes: [{ ...axis, show: !state.digitalPaths.length }, { ...axis, size: 72 }],
      scales: { x: { time: true }, y: { auto: true, range: (u, lo, hi) => [Math.min(0, lo), hi > lo ? hi * 1.08 : lo + 1] } },
      legend: { live: true },
    }, analogData(), box);
  }
  if (state.digitalPaths.length) {
    const n = state.digitalPaths.length;
    const series = [{}];
    state.digitalPaths.forEach((p, i) => {
      const v = state.byPath.get(p);
      const lane = (n - 1 - i) * LANE;
      series.push({ label: v.name, stroke: color.get(p), width: 1.5, fill: color.get(p) + '22', fillTo: lane,
                    paths: uPlot.paths.stepped({ align: 1 }), points: { show: false },
                    value: (u, x) => (x === null || x === undefined ? '–' : x > lane + 0.5 ? 'TRUE' : 'FALSE') });
    });
    const box = document.createElement('div');
    el.append(box);
    state.digital = new uPlot({
      width: sizes.width, height: sizes.digital, series, cursor,
      axes: [{ ...axis }, {
        ...axis, size: 72, grid: { show: false },
        splits: () => state.digitalPaths.map((p, i) => (n - 1 - i) * LANE + 0.5),
        values: (u, ticks) => ticks.map((t) => state.byPath.get(state.digitalPaths[n - 1 - Math.round((t - 0.5) / LANE)]).name),
      }],
      scales: { x: { time: true }, y: { range: [-0.25, (n - 1) * LANE + 1.25] } },
      // The lanes are named on their axis and the values stand in the table.
      legend: { show: false },
    }, digitalData(), box);
  }
}

function analogData() {
  return [state.data.t, ...state.analogPaths.map((p) => state.data.v.get(p))];
}

function digitalData() {
  const n = state.digitalPaths.length;
  return [state.data.t, ...state.digitalPaths.map((p, i) => {
    const lane = (n - 1 - i) * LANE;
    return state.data.v.get(p).map((x) => (x === null ? null : lane + (x ? 1 : 0)));
  })];
}

function addPoint(t, values) {
  const d = state.data;
  d.t.push(t / 1000);
  for (const [p, arr] of d.v) arr.push(p in values ? plotValue(p, values[p]) : null);
  for (const p of state.series) if (!d.v.has(p)) d.v.set(p, new Array(d.t.length).fill(null));
  const keep = Number($('window').value);
  const cut = d.t.findIndex((x) => x >= d.t[d.t.length - 1] - keep);
  if (cut > 0) { d.t.splice(0, cut); for (const arr of d.v.values()) arr.splice(0, cut); }
}

function drawChart() {
  if (!state.paused) {
    if (state.chart) state.chart.setData(analogData());
    if (state.digital) state.digital.setData(digitalData());
    $('chart').dataset.points = String(state.data.t.length);
  }
  requestAnimationFrame(() => setTimeout(drawChart, 100));
}

function resizeCharts() {
  const s = chartSizes();
  if (state.chart) state.chart.setSize({ width: s.width, height: s.analog });
  if (state.digital) state.digital.setSize({ width: s.width, height: s.digital });
}

// ---- the live stream --------------------------------------------------------------------

function connect() {
  if (state.stream) state.stream.close();
  const es = new EventSource('/api/stream');
  state.stream = es;
  es.addEventListener('hello', async () => {
    if (!state.connected) {
      // After a restart the service has a new session secret and may have other forces.
      try { await resync(); } catch (e) { /* the next status poll retries */ }
    }
    state.connected = true;
    setConn('live');
  });
  es.addEventListener('sample', (e) => {
    const s = JSON.parse(e.data);
    for (const [p, val] of Object.entries(s.values)) showValue(p, val);
    $('st-tick').textContent = s.tick;
    if (!state.paused) addPoint(s.t, s.values);
  });
  es.addEventListener('forced', (e) => showForced(JSON.parse(e.data)));
  es.addEventListener('end', () => lost('the service stopped'));
  es.onerror = () => lost('connection lost');
}

function lost(why) {
  if (state.stream) { state.stream.close(); state.stream = null; }
  state.connected = false;
  setConn('reconnecting', 'reconnecting · ' + why);
  clearTimeout(connect.timer);
  connect.timer = setTimeout(connect, 1000);
}

async function resync() {
  await api('/api/session');
  const r = await api('/api/variables');
  const fresh = JSON.stringify(r.variables.map((v) => v.path)) !== JSON.stringify(state.vars.map((v) => v.path));
  state.vars = r.variables;
  state.byPath = new Map(state.vars.map((v) => [v.path, v]));
  if (fresh) { buildTable(); rebuildChart(); }
  const forced = {};
  for (const v of state.vars) {
    showValue(v.path, v.value);
    if (v.forced) forced[v.path] = v.forced_value;
  }
  showForced(forced);
}

// ---- status and log ---------------------------------------------------------------------

async function pollStatus() {
  try {
    const s = await api('/api/status');
    if (state.started !== undefined && s.started !== state.started) {
      // A new start of the service numbers its log from 1 again.
      state.logSince = 0;
      addLog([{ wall: new Date().toISOString(), level: 'info', tick: 0, text: '— the service restarted —', lost: true }]);
    }
    state.started = s.started;
    $('st-period').textContent = s.tick_period_ms + ' ms';
    $('st-rate').textContent = s.samples_per_second.toFixed(1);
    $('st-lost').textContent = s.samples_lost;
    $('st-clients').textContent = `${s.clients}/${s.max_clients}`;
    $('st-id').textContent = s.identity ? s.identity.slice(0, 12) : '–';
    $('st-id').title = s.identity;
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

function addLog(entries) {
  const list = $('log');
  if (!entries.length) {
    if (!list.children.length) list.innerHTML = '<div class="none">No messages at this level yet.</div>';
    return;
  }
  const none = list.querySelector('.none');
  if (none) none.remove();
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  for (const e of entries) {
    const div = document.createElement('div');
    div.className = 'e' + (e.lost ? ' lost' : '');
    const w = document.createElement('span'); w.className = 'w'; w.textContent = e.wall.slice(11, 23);
    w.title = e.wall;
    const lv = document.createElement('span'); lv.className = 'lv ' + e.level; lv.textContent = e.level;
    const k = document.createElement('span'); k.className = 'k'; k.textContent = '#' + e.tick;
    const t = document.createElement('span'); t.className = 't'; t.textContent = e.text;
    div.append(w, lv, k, t);
    list.append(div);
    state.logCount++;
  }
  while (list.children.length > 1000) list.firstChild.remove();
  $('log-count').textContent = `${state.logCount} messages`;
  if (atBottom) list.scrollTop = list.scrollHeight;
}

// ---- start ------------------------------------------------------------------------------

async function main() {
  $('release-all').addEventListener('click', releaseAll);
  $('filter').addEventListener('input', applyFilter);
  $('window').addEventListener('change', () => rebuildChart());
  $('pause').addEventListener('click', () => {
    state.paused = !state.paused;
    $('pause').textContent = state.paused ? 'Resume' : 'Pause';
  });
  $('log-level').addEventListener('change', () => {
    $('log').innerHTML = '';
    state.logSince = 0;
    state.logCount = 0;
  });
  $('log-clear').addEventListener('click', () => { $('log').innerHTML = ''; state.logCount = 0; });
  window.addEventListener('resize', resizeCharts);
  setConn('connecting');
  try { await resync(); } catch (e) { setConn('offline', 'offline · retrying'); }
  connect();
  pollStatus();
  pollLog();
  drawChart();
}

main();

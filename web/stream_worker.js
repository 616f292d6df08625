// The live stream of a large program from a service that sends every variable in each sample:
// parsed here, off the page's thread, and handed on with only the variables the page shows
// (the page says which). The other events pass as they come.
'use strict';

let stream = null;
let wanted = new Set();

onmessage = (e) => {
  const m = e.data;
  if (m.wanted) wanted = new Set(m.wanted);
  if (!m.url || stream) return;
  stream = new EventSource(m.url);
  for (const type of ['hello', 'forced', 'end', 'subscribed']) {
    stream.addEventListener(type, (ev) => postMessage({ type, data: ev.data }));
  }
  stream.addEventListener('sample', (ev) => {
    const s = JSON.parse(ev.data);
    const values = {};
    for (const p of wanted) if (p in s.values) values[p] = s.values[p];
    s.values = values;
    postMessage({ type: 'sample', data: JSON.stringify(s) });
  });
  stream.onerror = () => postMessage({ type: 'error' });
};

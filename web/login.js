// The login form: hands the access token to the service once; the session cookie it sets
// serves from then on.
'use strict';

document.getElementById('login').addEventListener('submit', async (e) => {
  e.preventDefault();
  const msg = document.getElementById('msg');
  msg.textContent = '';
  try {
    const res = await fetch('/api/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify({ token: document.getElementById('token').value.trim() }),
    });
    if (res.ok) { location.href = '/'; return; }
    const data = await res.json().catch(() => ({}));
    msg.textContent = data.error || `HTTP ${res.status}`;
  } catch (err) {
    msg.textContent = 'the service cannot be reached';
  }
});

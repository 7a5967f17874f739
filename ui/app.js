'use strict';
// The panel page. It reaches the host only through window.bridge; opened in an ordinary
// browser it has no bridge and answers its own calls from made-up data (preview).

// Linux desktops get the PC wording as well: "Mac" and the macOS permissions mean nothing there.
const WINDOWS = /Windows|Linux/.test(navigator.userAgent);
const THIS = WINDOWS ? 'PC' : 'Mac';
const DEFAULT_SERVER = 'https://pair.quillory.app';

const PILL = {
  unpaired: ['Not connected', ''],
  offline: ['Offline', ''],
  paused: ['Paused', 'paused'],
  idle: ['Connected', 'on'],
  working: ['Working', 'busy'],
  sharing: ['Screen shared', 'alert'],
  controlling: ['In control', 'alert'],
  starting: ['Starting', ''],
};

const icon = (d) => `<svg viewBox="0 0 24 24" fill-rule="evenodd"><path d="${d}"/></svg>`;
const ICONS = {
  command: icon('M5.5 3h13A3.5 3.5 0 0 1 22 6.5v11a3.5 3.5 0 0 1-3.5 3.5h-13A3.5 3.5 0 0 1 2 17.5v-11A3.5 3.5 0 0 1 5.5 3zm.3 1.8a2 2 0 0 0-2 2v10.4a2 2 0 0 0 2 2h12.4a2 2 0 0 0 2-2V6.8a2 2 0 0 0-2-2zM6.6 8.9l1.3-1.3 4.4 4.4-4.4 4.4-1.3-1.3 3.1-3.1zm5.9 5.7h5v1.8h-5z'),
  app: icon('M5 3h4a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zm10 0h4a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2h-4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zM5 13h4a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2zm10 0h4a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2h-4a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2z'),
  screenshot: icon('M5 6h3.5l1.3-2.2h4.4L15.5 6H19a3 3 0 0 1 3 3v8a3 3 0 0 1-3 3H5a3 3 0 0 1-3-3V9a3 3 0 0 1 3-3zm7 2.5a4.5 4.5 0 1 0 0 9a4.5 4.5 0 1 0 0-9zm0 1.8a2.7 2.7 0 1 1 0 5.4a2.7 2.7 0 1 1 0-5.4z'),
  files: icon('M6 2h7.2v5.3a1.5 1.5 0 0 0 1.5 1.5H20V20a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm8.4.3l5.3 5.3h-4.6a.7 .7 0 0 1-.7-.7z'),
  control: icon('M5 3v16.5l4.3-4.1 2.9 6.2 2.7-1.2-2.8-6.1H18z'),
  screen: icon('M4.5 3h15A2.5 2.5 0 0 1 22 5.5v9a2.5 2.5 0 0 1-2.5 2.5h-6v2.2H17V21H7v-1.8h3.5V17h-6A2.5 2.5 0 0 1 2 14.5v-9A2.5 2.5 0 0 1 4.5 3zm-.7 1.8v10.4h16.4V4.8zM12 7.8a2.2 2.2 0 1 1 0 4.4a2.2 2.2 0 1 1 0-4.4z'),
  stop: icon('M8 5h8a3 3 0 0 1 3 3v8a3 3 0 0 1-3 3H8a3 3 0 0 1-3-3V8a3 3 0 0 1 3-3z'),
  pause: icon('M7.5 4h1A1.5 1.5 0 0 1 10 5.5v13A1.5 1.5 0 0 1 8.5 20h-1A1.5 1.5 0 0 1 6 18.5v-13A1.5 1.5 0 0 1 7.5 4zm8 0h1A1.5 1.5 0 0 1 18 5.5v13a1.5 1.5 0 0 1-1.5 1.5h-1a1.5 1.5 0 0 1-1.5-1.5v-13A1.5 1.5 0 0 1 15.5 4z'),
  ok: icon('M4.3 12.8L6.1 11l3.4 3.4 8.4-8.4 1.8 1.8L9.5 18z'),
  // The ring's hole winds the other way and the bar the same way as the ring, so the
  // bar stays solid where it crosses the ring.
  no: '<svg viewBox="0 0 24 24"><path d="M12 3a9 9 0 1 1 0 18a9 9 0 1 1 0-18zm0 2a7 7 0 1 0 0 14a7 7 0 1 0 0-14zM16.95 5.63l1.41 1.41L7.05 18.35l-1.41-1.41z"/></svg>',
};

const PERMS = [
  ['screen', 'Screen Recording', 'Screenshots, and showing agents your screen when you share it.'],
  ['accessibility', 'Accessibility', 'The mouse and keyboard, when you let an agent take control.'],
  ['automation', 'Automation', 'Using apps (Notes, Mail, Xcode…). macOS asks once for each app.'],
];

const $ = (id) => document.getElementById(id);

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A daemon value goes into the page as text whatever its type: a text as it is, a number or a
// boolean as written, anything else as nothing. Converting it any other way can throw (an object
// whose toString is no function), and a throw halfway through would leave a view half drawn.
const text = (v) => (typeof v === 'string' ? v
  : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');
const present = (v) => text(v) !== '';
// Keys come from the daemon, so only the tables' own entries count, never Object's.
const lookup = (table, key) => (typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined);
const errorText = (e) => (typeof e === 'string' ? e : e instanceof Error ? e.message : text(e));
// Milliseconds of an ISO 8601 time, NaN for anything else.
const instant = (iso) => (typeof iso === 'string' ? Date.parse(iso) : NaN);

// Each picture parsed once: a long list takes copies instead of parsing markup per row.
const PICTURES = new Map();
function picture(kind) {
  const name = lookup(ICONS, kind) === undefined ? 'command' : kind;
  if (!PICTURES.has(name)) {
    const t = document.createElement('template');
    t.innerHTML = ICONS[name];
    PICTURES.set(name, t.content);
  }
  return PICTURES.get(name).cloneNode(true);
}

function badge(kind, extra = '') {
  const b = el('span', extra ? `badge ${extra}` : 'badge');
  b.append(picture(kind));
  return b;
}

function whatText(s) {
  const out = el('span');
  text(s).split('`').forEach((piece, i) => {
    out.append(i % 2 ? el('code', '', piece) : piece);
  });
  return out;
}

function ago(iso) {
  const s = Math.max(0, Math.round((Date.now() - instant(iso)) / 1000));
  if (Number.isNaN(s)) return '';
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

// Empty for a time that is none, rather than the engine's "Invalid Date".
function clock(iso) {
  const t = instant(iso);
  if (Number.isNaN(t)) return '';
  return new Date(t).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

function host(url) {
  return text(url).replace(/^https?:\/\//, '').replace(/\/$/, '');
}

// Changes only what differs, so that drawing the same again touches nothing.
function setText(e, t) {
  if (e.textContent !== t) e.textContent = t;
}
function setHidden(e, hidden) {
  if (e.hidden !== hidden) e.hidden = hidden;
}
function setClass(e, cls) {
  if (e.className !== cls) e.className = cls;
}

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const STARTING = { state: 'starting', activity: [] };
let status = STARTING;
let tab = 'now';
let disconnectArmed = false;
// What the page shows now, as the text of the tab and the status drawn last: the status event
// comes every second, mostly with the same report, which then costs one comparison.
let drawn = null;
// The Now tab's rows as drawn, each with the text of its entry, so that a redraw keeps the rows
// whose entry is unchanged instead of building the whole list again.
let rows = [];

const stateOf = (s) => (isRecord(s) && s.state !== undefined && s.state !== null ? s.state : 'starting');
const isPaired = (state) => state !== 'unpaired' && state !== 'starting';

function drawnKey(report) {
  try {
    return JSON.stringify([tab, report ?? null]);
  } catch {
    return null; // not data the bridge hands on; drawn every time
  }
}

// Everything is worked out before the first change to the page, so that a status is drawn whole.
function render(report) {
  status = report;
  const key = drawnKey(report);
  if (key !== null && key === drawn) return;

  const s = isRecord(report) ? report : {};
  const state = stateOf(s);
  const [label, cls] = lookup(PILL, state) ?? PILL.starting;
  const where = state === 'unpaired' ? 'Not connected yet'
    : present(s.name) ? `${text(s.name)} · ${host(s.server)}` : 'Starting…';
  const paired = isPaired(state);
  const paused = state === 'paused';
  // An entry that is no object still counts, as it does in the tray's count, and shows as an
  // unnamed agent's.
  const items = paired && Array.isArray(s.activity) ? s.activity.map((a) => (isRecord(a) ? a : {})) : [];
  const next = paired ? activityRows(items) : rows;
  const until = s.pausedUntil === 'resume' ? 'Until you resume. '
    : present(clock(s.pausedUntil)) ? `Until ${clock(s.pausedUntil)}. ` : '';

  drawn = key;
  const opening = state === 'unpaired' && $('pairing').hidden;
  setClass($('pill'), cls ? `pill ${cls}` : 'pill');
  setText($('pill').querySelector('b'), label);
  setText($('where'), where);
  setHidden($('pairing'), state !== 'unpaired');
  setHidden($('tabs'), !paired);
  for (const b of $('tabs').querySelectorAll('[data-tab]')) {
    if (b.classList.contains('on') !== (b.dataset.tab === tab)) b.classList.toggle('on');
  }
  for (const section of document.querySelectorAll('main.tab')) {
    setHidden(section, !(paired && section.id === `tab-${tab}`));
  }
  // The pairing view opens with the code field ready, whatever showed it.
  if (opening) $('code').focus();
  // When not paired, the Now tab keeps what it last showed.
  if (!paired) return;

  placeRows(next);
  setHidden($('nothing'), items.length > 0 || paused);
  setHidden($('stop'), items.length === 0);
  setHidden($('paused-card'), !paused);
  setHidden($('pause-row'), paused);
  if (paused) setText($('paused-until'), `${until}Agents are told the ${THIS} is paused.`);
}

// The rows for `items`: the drawn row of an unchanged entry, a new row for any other.
function activityRows(items) {
  const spare = new Map();
  for (const row of rows) {
    if (!spare.has(row.key)) spare.set(row.key, []);
    spare.get(row.key).push(row);
  }
  return items.map((a) => {
    const key = JSON.stringify(a);
    return spare.get(key)?.shift() ?? activityRow(a, key);
  });
}

// Moves as few rows as it can: every row taken out and put back would be styled and laid out
// anew, which is what makes a long list slow.
function placeRows(next) {
  const list = $('activity');
  const kept = new Set(next.map((row) => row.li));
  for (const row of rows) if (!kept.has(row.li)) row.li.remove();
  let at = list.firstElementChild;
  for (const row of next) {
    if (row.li === at) at = at.nextElementSibling;
    else list.insertBefore(row.li, at);
  }
  rows = next;
  drawTimes();
}

// The time line: how long the entry has run, or nothing for a start that is no time.
function sinceText(a) {
  const t = ago(a.since);
  if (t === '') return '';
  return a.kind === 'control' ? `for ${t}` : `${t} ago`;
}

function activityRow(a, key) {
  const alert = a.kind === 'control' || a.kind === 'screen';
  const li = el('li', alert ? 'item alert' : 'item');
  const body = el('div', 'item-body');
  const who = a.who !== undefined && a.who !== null ? text(a.who)
    : a.kind === 'screen' ? 'Screen share' : 'An agent';
  const what = el('div', 'what');
  what.append(whatText(a.what));
  const since = el('div', 'since');
  body.append(el('div', 'who', who), what, since);
  li.append(badge(a.kind), body);
  return { key, entry: a, li, since };
}

// The elapsed times of the rows as drawn; the 15 s redraw is this alone.
function drawTimes() {
  for (const row of rows) setText(row.since, sinceText(row.entry));
}

// --- tabs ---

function showTab(name) {
  tab = name;
  render(status);
  if (name === 'history') loadHistory();
  else if (name === 'permissions') loadPermissions();
  else if (name === 'settings') loadSettings();
}

const dayOf = (d) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

function historyFailure(error) {
  const box = el('div', 'empty');
  const again = el('button', 'small secondary', 'Try again');
  again.type = 'button';
  again.addEventListener('click', loadHistory);
  box.append(el('div', 'strong', "Couldn't load the history"), el('p', 'muted', errorText(error)), again);
  return [box];
}

async function loadHistory() {
  let shown;
  try {
    shown = historyList(await call('quillod_call', { method: 'GET', path: '/history?limit=300' }));
  } catch (e) {
    // A failed load, or an answer that could not be drawn: never shown as an empty history.
    shown = { out: historyFailure(e), empty: false };
  }
  $('history-empty').hidden = !shown.empty;
  const all = document.createDocumentFragment();
  all.append(...shown.out);
  $('history').replaceChildren(all);
}

// The headers and rows of the answer, made before any of them replaces the list.
function historyList(entries) {
  const list = (Array.isArray(entries) ? entries : []).filter(isRecord);
  const now = Date.now();
  const today = dayOf(new Date(now));
  const yesterday = dayOf(new Date(now - 86400000));
  const out = [];
  let groupDay = null;
  for (const h of list) {
    const t = instant(h.at);
    // An entry without a valid time stays in the group before it rather than head a group of
    // an invalid day.
    if (!Number.isNaN(t) && dayOf(new Date(t)) !== groupDay) {
      groupDay = dayOf(new Date(t));
      const name = groupDay === today ? 'Today'
        : groupDay === yesterday ? 'Yesterday'
        : new Date(t).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
      out.push(el('div', 'day', name));
    }
    out.push(historyRow(h));
  }
  return { out, empty: list.length === 0 };
}

function historyRow(h) {
  const bad = h.result === 'failed' || h.result === 'refused';
  const row = el('div', bad ? 'h-item bad' : 'h-item');
  const what = el('div', 'what');
  what.append(whatText(h.what));
  const meta = el('div', 'h-meta');
  if (present(clock(h.at))) meta.append(el('span', '', clock(h.at)));
  if (present(h.who)) meta.append(el('span', '', `· ${text(h.who)}`));
  if (present(h.result) && h.result !== 'ok') meta.append(el('span', bad ? 'chip bad' : 'chip', text(h.result)));
  if (present(h.detail)) meta.append(el('span', '', text(h.detail)));
  const body = el('div', 'item-body');
  body.append(what, meta);
  row.append(badge(h.kind), body);
  return row;
}

async function loadPermissions() {
  let report = {};
  try {
    report = await call('quillod_call', { method: 'GET', path: '/permissions' });
  } catch {
    // Shown as nothing granted; the next load tells the truth.
  }
  $('permissions').replaceChildren(...PERMS.map(([key, name, reason]) => {
    const granted = key !== 'automation' && report?.[key] === true;
    const row = el('li', 'item perm');
    const body = el('div', 'item-body');
    body.append(el('div', 'who', name), el('div', 'since', reason));
    const button = key === 'automation' ? el('button', 'small secondary', 'Review')
      : granted ? el('button', 'small secondary', 'Settings')
      : el('button', 'small primary', 'Allow…');
    button.type = 'button';
    button.addEventListener('click', () => {
      call('quillod_call', { method: 'POST', path: '/permissions/open', body: { which: key } })
        .then(() => setTimeout(loadPermissions, 3000), () => {});
    });
    const icon = key === 'automation' ? badge('app', 'no') : granted ? badge('ok', 'ok') : badge('no', 'no');
    row.append(icon, body, button);
    return row;
  }));
}

async function loadSettings() {
  const s = isRecord(status) ? status : {};
  $('set-name').textContent = text(s.name);
  $('set-server').textContent = host(s.server);
  $('set-version').textContent = present(s.updating) ? `${text(s.version)} → ${text(s.updating)}` : text(s.version);
  try {
    $('login').checked = (await call('login_item', {})) === true;
  } catch {
    $('login').checked = false;
  }
}

// --- design preview ---

function preview(cmd, args) {
  const state = new URLSearchParams(location.search).get('state') ?? 'working';
  const now = Date.now();
  const before = (ms) => new Date(now - ms).toISOString();
  const base = { version: '0.5.2', server: DEFAULT_SERVER, name: "Robin's workstation" };
  const idle = { ...base, state: 'idle', activity: [] };
  const activity = {
    working: [{ id: '1', kind: 'command', who: 'Scout', what: 'Running `npm test -- --watch=false`', since: before(42000) }],
    controlling: [
      { id: '2', kind: 'control', who: 'Scout', what: 'Filling in the expense form', since: before(130000) },
      { id: '3', kind: 'screen', what: 'Watching the screen', since: before(300000) },
    ],
  };
  let answer = idle;
  if (cmd === 'status') {
    if (state === 'unpaired') answer = { version: '0.5.2', state, activity: [] };
    else {
      answer = { ...base, state, activity: lookup(activity, state) ?? [] };
      if (state === 'paused') answer.pausedUntil = new Date(now + 3600000).toISOString();
    }
  } else if (cmd === 'login_item') {
    answer = true;
  } else if (cmd === 'quillod_call' && String(args?.path).startsWith('/history')) {
    answer = [
      { at: before(60000), kind: 'command', who: 'Scout', what: 'Ran `git status`', result: 'ok', durationMs: 120 },
      { at: before(600000), kind: 'screenshot', who: 'Maya', what: 'Took a screenshot', result: 'ok' },
      { at: before(900000), kind: 'command', who: 'Scout', what: 'Ran `make release`', result: 'failed', detail: 'exit code 2' },
      { at: before(3000000), kind: 'pause', what: 'Agents paused for 1 hour' },
      { at: before(90000000), kind: 'control', who: 'Scout', what: 'Controlled the mouse and keyboard', result: 'ok' },
      { at: before(90100000), kind: 'app', who: 'Maya', what: 'Asked to open Mail', result: 'refused', detail: 'agents were paused' },
    ];
  } else if (cmd === 'quillod_call' && args?.path === '/permissions') {
    answer = { screen: true, accessibility: false };
  }
  return Promise.resolve(answer);
}

// --- start ---

// The shell defines window.bridge as a fixed global, which a top-level `const bridge` would
// collide with; the page keeps its own name for it.
const hostBridge = window.bridge;
const call = (cmd, args) => (hostBridge ? hostBridge.invoke(cmd, args) : preview(cmd, args));

if (WINDOWS) {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    n.data = n.data.replace(/(?<![\p{L}\p{Nd}_])Mac(?![\p{L}\p{Nd}_])/gu, 'PC');
  }
  document.querySelector('[data-tab="permissions"]').hidden = true;
}

for (const b of $('tabs').querySelectorAll('[data-tab]')) {
  b.addEventListener('click', () => showTab(b.dataset.tab));
}
$('stop').addEventListener('click', async () => {
  $('stop').disabled = true;
  try {
    render(await call('stop_all'));
  } catch {
    // The next status event shows what the daemon did.
  } finally {
    $('stop').disabled = false;
  }
});
const pause = (minutes) => {
  call('quillod_call', { method: 'POST', path: '/pause', body: { minutes } }).then(render, () => {});
};
for (const b of document.querySelectorAll('[data-pause]')) {
  b.addEventListener('click', () => pause(b.dataset.pause === 'resume' ? null : Number(b.dataset.pause)));
}
$('resume').addEventListener('click', () => pause(0));

$('login').addEventListener('change', () => {
  const login = $('login');
  call('login_item', { enabled: login.checked }).then(
    (on) => { login.checked = on === true; },
    () => { login.checked = !login.checked; });
});
$('pointer-demo').addEventListener('click', () => {
  call('quillod_call', { method: 'POST', path: '/pointer/demo' }).catch(() => {});
});
$('unpair').addEventListener('click', () => {
  if (!disconnectArmed) {
    disconnectArmed = true;
    $('unpair').textContent = 'Click again to disconnect';
    setTimeout(() => {
      disconnectArmed = false;
      $('unpair').textContent = `Disconnect this ${THIS}`;
    }, 4000);
    return;
  }
  tab = 'now';
  call('quillod_call', { method: 'POST', path: '/unpair' }).then(render, () => {});
});
$('quit').addEventListener('click', () => {
  call('quit').catch(() => {});
});

$('server-label').textContent = host(DEFAULT_SERVER);
$('server-change').addEventListener('click', () => {
  const edit = $('server-edit');
  if (edit.hidden) {
    edit.hidden = false;
    $('server-change').textContent = "Use quillory's";
    $('server').focus();
  } else {
    edit.hidden = true;
    $('server-change').textContent = 'Change';
    $('server').value = '';
  }
});
$('pair-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  // Blanks pass `required`; emptied, the field asks for a code as an empty one does.
  if ($('code').value.trim() === '') {
    $('code').value = '';
    $('code').reportValidity();
    return;
  }
  $('pair-btn').disabled = true;
  $('pair-error').hidden = true;
  const server = $('server').value.trim() || DEFAULT_SERVER;
  const code = $('code').value.trim().toUpperCase();
  try {
    render(await call('pair', { code, server }));
    $('code').value = '';
    // The pairing view has given way: the focus goes to the first control of what shows now.
    if (!$('tabs').hidden) $('tabs').querySelector('button:not([hidden])').focus();
  } catch (e) {
    $('pair-error').textContent = errorText(e);
    $('pair-error').hidden = false;
    if (!$('pairing').contains(document.activeElement)) $('code').focus();
  } finally {
    $('pair-btn').disabled = false;
  }
});

if (hostBridge) hostBridge.listen('status', render);

window.addEventListener('focus', () => {
  call('status').then(render, () => {});
  if (tab === 'history') loadHistory();
  else if (tab === 'permissions') loadPermissions();
});

call('status').then(render, () => render(STARTING));

setInterval(() => {
  if (tab === 'now' && isPaired(stateOf(status))) drawTimes();
}, 15000);

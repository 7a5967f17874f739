// The panel page in headless Chromium, behind a stand-in bridge, on a paused clock.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launch, SHOT_DIR } from './harness.mjs';
import { openPanel, IDLE, NOON, UA } from './panel-page.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const iso = (ms) => new Date(ms).toISOString();
const secondsAgo = (s) => iso(NOON - s * 1000);
const DEFAULT_SERVER = 'https://pair.quillory.app';

// Opens the panel, runs body, and fails on any page error (a policy violation included).
async function withPanel(options, body) {
  const panel = await openPanel(browser, options);
  try {
    await body(panel);
    assert.deepEqual(panel.errors, []);
  } finally {
    await panel.close();
  }
}

// ICONS as the page's own parser writes them back, to compare with what badges hold.
const pictures = (p) => p.page.evaluate(() => Object.fromEntries(Object.entries(ICONS).map(([kind, markup]) => {
  const t = document.createElement('template');
  t.innerHTML = markup;
  return [kind, t.innerHTML];
})));

async function views(p) {
  return {
    pill: await p.page.$eval('#pill', (e) => e.className),
    label: await p.text('#pill b'),
    where: await p.text('#where'),
    pairing: !(await p.hidden('#pairing')),
    tabs: !(await p.hidden('#tabs')),
    now: !(await p.hidden('#tab-now')),
  };
}

describe('status rendering', () => {
  test('the header and the views follow the state', async () => {
    const cases = [
      // state, pill class, label, pairing, tabs and Now shown
      { state: 'unpaired', pill: 'pill', label: 'Not connected', pairing: true, paired: false },
      { state: 'offline', pill: 'pill', label: 'Offline', pairing: false, paired: true },
      { state: 'paused', pill: 'pill paused', label: 'Paused', pairing: false, paired: true },
      { state: 'idle', pill: 'pill on', label: 'Connected', pairing: false, paired: true },
      { state: 'working', pill: 'pill busy', label: 'Working', pairing: false, paired: true },
      { state: 'sharing', pill: 'pill alert', label: 'Screen shared', pairing: false, paired: true },
      { state: 'controlling', pill: 'pill alert', label: 'In control', pairing: false, paired: true },
      { state: 'starting', pill: 'pill', label: 'Starting', pairing: false, paired: false },
      // A state the page does not know is drawn as starting but counts as paired.
      { state: 'upgrading', pill: 'pill', label: 'Starting', pairing: false, paired: true },
      // Names of Object's own members are no states either.
      { state: 'constructor', pill: 'pill', label: 'Starting', pairing: false, paired: true },
      { state: null, pill: 'pill', label: 'Starting', pairing: false, paired: false },
      { state: undefined, pill: 'pill', label: 'Starting', pairing: false, paired: false },
    ];
    await withPanel({}, async (p) => {
      for (const c of cases) {
        const status = { name: 'desk', server: 'https://q.example.org', activity: [] };
        if (c.state !== undefined) status.state = c.state;
        await p.emit(status);
        const v = await views(p);
        assert.deepEqual(v, {
          pill: c.pill, label: c.label, pairing: c.pairing, tabs: c.paired, now: c.paired,
          where: c.state === 'unpaired' ? 'Not connected yet' : 'desk · q.example.org',
        }, `state ${c.state}`);
      }
    });
  });

  test('the where-line', async () => {
    const cases = [
      [{ state: 'idle', name: 'desk', server: 'https://q.example.org/' }, 'desk · q.example.org'],
      [{ state: 'idle', name: 'desk' }, 'desk · '],
      [{ state: 'idle', name: '', server: 'https://q.example.org' }, 'Starting…'],
      [{ state: 'idle', server: 'https://q.example.org' }, 'Starting…'],
      [{ state: 'unpaired', name: 'desk', server: 'https://q.example.org' }, 'Not connected yet'],
      [{ name: 'desk', server: 'http://10.0.0.2:8080/q/' }, 'desk · 10.0.0.2:8080/q'],
    ];
    await withPanel({}, async (p) => {
      for (const [status, where] of cases) {
        await p.emit(status);
        assert.equal(await p.text('#where'), where, JSON.stringify(status));
      }
    });
  });

  test('before the first reply only the header shows, and a failed status stays starting', async () => {
    await withPanel({ hold: ['status'] }, async (p) => {
      assert.deepEqual(await views(p), {
        pill: 'pill', label: 'Starting', where: 'Starting…', pairing: false, tabs: false, now: false,
      });
      assert.deepEqual(await p.page.evaluate(() => window.testBridge.listened()), ['status']);
      await p.release('status', { error: "quillod isn't running yet" });
      assert.deepEqual(await views(p), {
        pill: 'pill', label: 'Starting', where: 'Starting…', pairing: false, tabs: false, now: false,
      });
      assert.deepEqual(await p.callsOf('status'), [{ name: 'status', args: '(none)' }]);
    });
  });

  test('the reply of status at load is drawn', async () => {
    await withPanel({ answers: { status: { value: { ...IDLE, state: 'working' } } } }, async (p) => {
      assert.equal(await p.text('#pill b'), 'Working');
      assert.equal(await p.text('#where'), 'desk · q.example.org');
    });
  });
});

describe('helpers', () => {
  test('host', async () => {
    await withPanel({}, async (p) => {
      const cases = [
        ['https://q.example.org/', 'q.example.org'],
        ['https://q.example.org/team/', 'q.example.org/team'],
        ['https://q.example.org//', 'q.example.org/'],
        ['http://q.example.org:8443', 'q.example.org:8443'],
        ['HTTPS://q.example.org/', 'HTTPS://q.example.org'],
        ['ftp://q.example.org', 'ftp://q.example.org'],
        [null, ''],
        [undefined, ''],
      ];
      for (const [url, want] of cases) {
        assert.equal(await p.page.evaluate((u) => host(u), url), want, String(url));
      }
    });
  });

  test('ago', async () => {
    await withPanel({}, async (p) => {
      const cases = [[42, '42s'], [59.5, '1 min'], [59.4, '59s'], [130, '2 min'], [3599, '59 min'],
        [3600, '1 h 0 min'], [3725, '1 h 2 min'], [90061, '25 h 1 min'], [-30, '0s'], [0, '0s']];
      for (const [s, want] of cases) {
        assert.equal(await p.page.evaluate((t) => ago(t), secondsAgo(s)), want, `${s} s`);
      }
    });
  });
});

describe('the Now tab', () => {
  test('activity rows', async () => {
    await withPanel({}, async (p) => {
      await p.emit({
        state: 'controlling', name: 'desk', activity: [
          { id: 1, kind: 'command', who: 'Scout', what: 'ran `ls -la` here', since: secondsAgo(42) },
          { id: 2, kind: 'control', what: 'moving', since: secondsAgo(130) },
          { id: 3, kind: 'screen', what: 'sharing', since: secondsAgo(3725) },
          { id: 4, kind: 'screen', who: null, what: 'one `tick only', since: secondsAgo(59.5) },
          { id: 5, kind: 'teleport', who: 'Ada', what: 'plain', since: secondsAgo(-5) },
        ],
      });
      const rows = await p.page.$$eval('#activity > li', (lis) => lis.map((li) => ({
        cls: li.className,
        badge: li.querySelector('.badge').className,
        icon: li.querySelector('.badge').innerHTML,
        who: li.querySelector('.item-body .who').textContent,
        what: li.querySelector('.item-body .what').innerHTML,
        since: li.querySelector('.item-body .since').textContent,
      })));
      const icons = await pictures(p);
      assert.deepEqual(rows, [
        { cls: 'item', badge: 'badge', icon: icons.command, who: 'Scout',
          what: '<span>ran <code>ls -la</code> here</span>', since: '42s ago' },
        { cls: 'item alert', badge: 'badge', icon: icons.control, who: 'An agent',
          what: '<span>moving</span>', since: 'for 2 min' },
        { cls: 'item alert', badge: 'badge', icon: icons.screen, who: 'Screen share',
          what: '<span>sharing</span>', since: '1 h 2 min ago' },
        { cls: 'item alert', badge: 'badge', icon: icons.screen, who: 'Screen share',
          what: '<span>one <code>tick only</code></span>', since: '1 min ago' },
        { cls: 'item', badge: 'badge', icon: icons.command, who: 'Ada',
          what: '<span>plain</span>', since: '0s ago' },
      ]);
      assert.equal(new Set(Object.values(icons)).size, 10);
      assert.equal(await p.hidden('#nothing'), true);
      assert.equal(await p.hidden('#stop'), false);
      assert.equal(await p.hidden('#pause-row'), false);
      assert.equal(await p.hidden('#paused-card'), true);

      await p.emit({ state: 'idle', name: 'desk', activity: null });
      assert.equal(await p.page.$$eval('#activity > li', (l) => l.length), 0);
      assert.equal(await p.shown('#nothing'), true);
      assert.equal(await p.shown('#stop'), false);

      // Entries that are no objects are rows of an unnamed agent, and the list goes on working.
      await p.emit({ state: 'working', name: 'desk', activity: [null, 5, { kind: 'command', what: 'a', since: secondsAgo(1) }] });
      assert.deepEqual(await p.page.$$eval('#activity .who', (l) => l.map((e) => e.textContent)),
        ['An agent', 'An agent', 'An agent']);
      await p.emit({ state: 'idle', name: 'desk', activity: [] });
      assert.equal(await p.page.$$eval('#activity > li', (l) => l.length), 0);
    });
  });

  test('badge falls back to the command picture, also for names of Object members', async () => {
    await withPanel({}, async (p) => {
      const icons = await pictures(p);
      const got = await p.page.evaluate(() => ['toString', '__proto__', 'nope', 'ok', undefined].map((k) => [
        badge(k).innerHTML, badge(k, 'no').className, badge(k).className]));
      assert.deepEqual(got, [
        [icons.command, 'badge no', 'badge'], [icons.command, 'badge no', 'badge'],
        [icons.command, 'badge no', 'badge'], [icons.ok, 'badge no', 'badge'],
        [icons.command, 'badge no', 'badge']]);
    });
  });

  test('the paused card', async () => {
    await withPanel({ timezoneId: 'Europe/Berlin' }, async (p) => {
      await p.emit({ state: 'paused', name: 'desk', activity: [], pausedUntil: 'resume' });
      assert.equal(await p.shown('#paused-card'), true);
      assert.equal(await p.shown('#pause-row'), false);
      assert.equal(await p.shown('#nothing'), false);
      assert.equal(await p.shown('#stop'), false);
      assert.equal(await p.text('#paused-until'),
        'Until you resume. Agents are told the PC is paused.');

      await p.emit({
        state: 'paused', name: 'desk', pausedUntil: '2025-01-15T13:30:00Z',
        activity: [{ kind: 'command', what: 'x', since: secondsAgo(1) }],
      });
      assert.equal(await p.text('#paused-until'), 'Until 14:30. Agents are told the PC is paused.');
      assert.equal(await p.shown('#stop'), true);
      assert.equal(await p.page.$$eval('#activity > li', (l) => l.length), 1);

      // Leaving the pause hides the card and keeps its last text.
      await p.emit({ state: 'idle', name: 'desk', activity: [] });
      assert.equal(await p.shown('#paused-card'), false);
      assert.equal(await p.shown('#pause-row'), true);
      assert.equal(await p.text('#paused-until'), 'Until 14:30. Agents are told the PC is paused.');
    });
  });

  test('not paired keeps what the Now tab last showed', async () => {
    await withPanel({}, async (p) => {
      await p.emit({ state: 'working', name: 'desk', activity: [{ kind: 'command', what: 'a', since: secondsAgo(3) }] });
      await p.emit({ state: 'unpaired', activity: [] });
      assert.equal(await p.page.$$eval('#activity > li', (l) => l.length), 1);
      assert.equal(await p.hidden('#stop'), false);
    });
  });

  test('stop, pause and resume send their requests and draw the replies', async () => {
    const stopped = { ...IDLE, state: 'idle' };
    const paused = { ...IDLE, state: 'paused', pausedUntil: 'resume' };
    await withPanel({
      answers: {
        status: { value: { ...IDLE, state: 'working', activity: [{ kind: 'command', what: 'a', since: secondsAgo(3) }] } },
        'quillod_call POST /pause': { value: paused },
      },
      hold: ['stop_all'],
    }, async (p) => {
      await p.page.click('#stop');
      assert.equal(await p.page.$eval('#stop', (b) => b.disabled), true);
      await p.release('stop_all', { value: stopped });
      assert.equal(await p.page.$eval('#stop', (b) => b.disabled), false);
      assert.equal(await p.text('#pill b'), 'Connected');
      assert.deepEqual(await p.callsOf('stop_all'), [{ name: 'stop_all', args: '(none)' }]);

      // A failure changes nothing but gives the button back.
      await p.emit({ ...IDLE, state: 'working', activity: [{ kind: 'command', what: 'a', since: secondsAgo(3) }] });
      await p.page.click('#stop');
      await p.release('stop_all', { error: 'daemon said no' });
      assert.equal(await p.page.$eval('#stop', (b) => b.disabled), false);
      assert.equal(await p.text('#pill b'), 'Working');

      await p.page.click('[data-pause="60"]');
      assert.equal(await p.text('#pill b'), 'Paused');
      await p.emit(IDLE);
      await p.page.click('[data-pause="resume"]');
      await p.page.click('#resume');
      const bodies = (await p.callsOf('quillod_call')).map((c) => c.args);
      assert.deepEqual(bodies, [
        { method: 'POST', path: '/pause', body: { minutes: 60 } },
        { method: 'POST', path: '/pause', body: { minutes: null } },
        { method: 'POST', path: '/pause', body: { minutes: 0 } },
      ]);
    });
  });

  test('the Now tab is drawn again every 15 s, and only while it is current', async () => {
    const status = { ...IDLE, state: 'working', activity: [{ kind: 'command', what: 'a', since: secondsAgo(0) }] };
    await withPanel({ answers: { status: { value: status }, 'quillod_call GET /history?limit=300': { value: [] } } }, async (p) => {
      assert.equal(await p.text('#activity .since'), '0s ago');
      await p.run(14999);
      assert.equal(await p.text('#activity .since'), '0s ago');
      await p.run(1);
      assert.equal(await p.text('#activity .since'), '15s ago');
      await p.page.click('[data-tab="history"]');
      await p.run(45000);
      assert.equal(await p.text('#activity .since'), '15s ago');
      await p.page.click('[data-tab="now"]');
      assert.equal(await p.text('#activity .since'), '1 min ago');
    });
  });
});

describe('pairing', () => {
  const unpaired = { answers: { status: { value: { state: 'unpaired', activity: [] } } } };

  test('the code is trimmed and upper-cased, the server defaults', async () => {
    await withPanel({ ...unpaired, hold: ['pair'] }, async (p) => {
      assert.equal(await p.text('#server-label'), 'pair.quillory.app');
      await p.page.fill('#code', '  abcd1234 ');
      await p.page.press('#code', 'Enter');
      assert.equal(await p.page.$eval('#pair-btn', (b) => b.disabled), true);
      assert.deepEqual((await p.callsOf('pair')).map((c) => c.args),
        [{ code: 'ABCD1234', server: DEFAULT_SERVER }]);
      await p.release('pair', { value: IDLE });
      assert.equal(await p.page.$eval('#pair-btn', (b) => b.disabled), false);
      assert.equal(await p.page.inputValue('#code'), '');
      assert.equal(await p.shown('#pairing'), false);
      assert.equal(await p.shown('#tab-now'), true);
      assert.equal(p.page.url().endsWith('/index.html'), true);
    });
  });

  test('the server field: blank means the default, a typed one is trimmed', async () => {
    await withPanel({ ...unpaired, answers: { ...unpaired.answers, pair: { error: 'x' } } }, async (p) => {
      await p.page.click('#server-change');
      for (const [typed, sent] of [['   ', DEFAULT_SERVER], ['', DEFAULT_SERVER],
        [' https://mine.example.net ', 'https://mine.example.net']]) {
        await p.page.fill('#server', typed);
        await p.page.fill('#code', 'c0de');
        await p.page.click('#pair-btn');
        const calls = await p.callsOf('pair');
        assert.deepEqual(calls.at(-1).args, { code: 'C0DE', server: sent }, JSON.stringify(typed));
      }
      assert.equal(await p.text('#server-label'), 'pair.quillory.app');
    });
  });

  test('a failed pairing shows the error and keeps the fields until the next try', async () => {
    await withPanel({ ...unpaired, hold: ['pair'] }, async (p) => {
      await p.page.click('#server-change');
      await p.page.fill('#server', 'https://mine.example.net');
      await p.page.fill('#code', 'abc');
      await p.page.click('#pair-btn');
      await p.release('pair', { error: 'That code has expired <b>now</b>' });
      assert.equal(await p.text('#pair-error'), 'That code has expired <b>now</b>');
      assert.equal(await p.page.$$eval('#pair-error b', (b) => b.length), 0);
      assert.equal(await p.shown('#pair-error'), true);
      assert.equal(await p.page.inputValue('#code'), 'abc');
      assert.equal(await p.page.inputValue('#server'), 'https://mine.example.net');
      assert.equal(await p.page.$eval('#pair-btn', (b) => b.disabled), false);
      await p.page.click('#pair-btn');
      assert.equal(await p.shown('#pair-error'), false);
      await p.release('pair', { value: IDLE });
    });
  });

  test('an empty or blank code is not sent', async () => {
    await withPanel(unpaired, async (p) => {
      for (const typed of ['', '   ', ' \t ']) {
        await p.page.fill('#code', typed);
        await p.page.click('#pair-btn');
        assert.deepEqual(await p.callsOf('pair'), [], JSON.stringify(typed));
        // Emptied, the field reports what an empty one does, and the form stays ready.
        assert.deepEqual(await p.page.$eval('#code', (c) => [c.value, c.validity.valueMissing]), ['', true]);
        assert.equal(await p.page.$eval('#pair-btn', (b) => b.disabled), false);
      }
      assert.equal(await p.page.$eval('#code', (c) => c.maxLength), 12);
    });
  });

  test('focus goes to the first control of the view that opens', async () => {
    const UNPAIR = 'quillod_call POST /unpair';
    const focused = (p) => p.page.evaluate(() => {
      const e = document.activeElement;
      return e === document.body ? 'body' : e.id || `${e.localName}[data-tab=${e.dataset.tab}]`;
    });
    // The pairing view at load, after pairing the Now tab's bar, after a failure the code again.
    await withPanel({ ...unpaired, hold: ['pair'] }, async (p) => {
      assert.equal(await focused(p), 'code');
      await p.page.fill('#code', 'abcd');
      await p.page.click('#pair-btn');
      await p.release('pair', { error: 'expired' });
      assert.equal(await focused(p), 'code');
      await p.page.click('#pair-btn');
      await p.release('pair', { value: IDLE });
      assert.equal(await focused(p), 'button[data-tab=now]');
      // A status event that changes no view leaves the focus where the user put it.
      await p.page.focus('[data-tab="history"]');
      await p.emit({ ...IDLE, state: 'working' });
      assert.equal(await focused(p), 'button[data-tab=history]');
    });
    // Disconnecting shows the pairing view with the code field ready; typing in the server field
    // is not disturbed by the status events that follow.
    await withPanel({ answers: { [UNPAIR]: { value: { state: 'unpaired', activity: [] } }, login_item: { value: false } } }, async (p) => {
      assert.equal(await focused(p), 'body', 'a paired page opens without moving the focus');
      await p.page.click('[data-tab="settings"]');
      await p.page.click('#unpair');
      await p.page.click('#unpair');
      assert.equal(await focused(p), 'code');
      await p.page.click('#server-change');
      await p.emit({ state: 'unpaired', activity: [], name: 'x' });
      assert.equal(await focused(p), 'server');
    });
  });

  test('the server toggle', async () => {
    await withPanel(unpaired, async (p) => {
      assert.equal(await p.shown('#server-edit'), false);
      await p.page.click('#server-change');
      assert.equal(await p.shown('#server-edit'), true);
      assert.equal(await p.text('#server-change'), "Use quillory's");
      assert.equal(await p.page.evaluate(() => document.activeElement.id), 'server');
      await p.page.fill('#server', 'https://mine.example.net');
      await p.page.click('#server-change');
      assert.equal(await p.shown('#server-edit'), false);
      assert.equal(await p.text('#server-change'), 'Change');
      await p.page.click('#server-change');
      assert.equal(await p.page.inputValue('#server'), '');
    });
  });
});

describe('tabs', () => {
  const answers = {
    'quillod_call GET /history?limit=300': { value: [] },
    'quillod_call GET /permissions': { value: {} },
    login_item: { value: false },
  };
  const loads = async (p) => (await p.calls()).map((c) => (c.name === 'quillod_call' ? c.args.path : c.name));

  test('a click shows the tab and starts its loader, also on the current tab', async () => {
    await withPanel({ ua: UA.mac, answers }, async (p) => {
      await p.clearCalls();
      for (const [name, load] of [['history', ['/history?limit=300']], ['history', ['/history?limit=300']],
        ['permissions', ['/permissions']], ['settings', ['login_item']], ['now', []]]) {
        await p.page.click(`[data-tab="${name}"]`);
        assert.deepEqual(await loads(p), load, name);
        await p.clearCalls();
        const on = await p.page.$$eval('#tabs .on', (b) => b.map((x) => x.dataset.tab));
        assert.deepEqual(on, [name]);
        const shown = await p.page.$$eval('main.tab', (m) => m.filter((x) => !x.hidden).map((x) => x.id));
        assert.deepEqual(shown, [`tab-${name}`]);
      }
    });
  });

  test('focus asks for the status and reloads History or Permissions only', async () => {
    await withPanel({ ua: UA.mac, answers }, async (p) => {
      for (const [name, load] of [['now', ['status']], ['history', ['status', '/history?limit=300']],
        ['permissions', ['status', '/permissions']], ['settings', ['status']]]) {
        await p.page.click(`[data-tab="${name}"]`);
        await p.clearCalls();
        await p.focus();
        assert.deepEqual(await loads(p), load, name);
      }
    });
  });

  test('a failed focus refresh keeps what the page shows', async () => {
    await withPanel({ answers: { status: { value: { ...IDLE, state: 'working' } } } }, async (p) => {
      await p.answer('status', { error: 'gone' });
      await p.focus();
      assert.equal(await p.text('#pill b'), 'Working');
    });
  });

  test('losing the pairing hides the tabs and keeps the current tab', async () => {
    await withPanel({ answers }, async (p) => {
      await p.page.click('[data-tab="settings"]');
      await p.emit({ state: 'starting' });
      const shown = await p.page.$$eval('main', (m) => m.filter((x) => !x.hidden).map((x) => x.id));
      assert.deepEqual(shown, []);
      await p.emit(IDLE);
      assert.equal(await p.shown('#tab-settings'), true);
    });
  });
});

describe('History', () => {
  const HISTORY = 'quillod_call GET /history?limit=300';
  const entry = (at, more = {}) => ({ at, kind: 'command', what: 'w', ...more });
  const list = (p) => p.page.$$eval('#history > *', (els) => els.map((e) =>
    (e.classList.contains('day') ? `# ${e.textContent}` : e.querySelector('.what').textContent)));

  async function historyOf(options, entries) {
    let got;
    await withPanel({ ...options, answers: { [HISTORY]: { value: entries } } }, async (p) => {
      await p.page.click('[data-tab="history"]');
      got = await list(p);
    });
    return got;
  }

  test('entries are grouped by local day', async () => {
    const cases = [
      {
        name: 'a minute apart across local midnight',
        tz: 'Europe/Berlin', now: '2025-03-10T23:00:30Z',
        entries: ['2025-03-10T23:00:10Z', '2025-03-10T22:59:10Z', '2025-03-08T10:00:00Z'],
        want: ['# Today', '0', '# Yesterday', '1', '# Saturday 8 Mar', '2'],
      },
      {
        // The day after the clocks went forward: 24 h back is two calendar days back.
        name: 'first hour after a short day',
        tz: 'Europe/Berlin', now: '2025-03-30T22:30:00Z',
        entries: ['2025-03-30T22:10:00Z', '2025-03-30T10:00:00Z', '2025-03-29T19:00:00Z'],
        want: ['# Today', '0', '# Sunday 30 Mar', '1', '# Yesterday', '2'],
      },
      {
        // The last hour of a long day: 24 h back is still today, so nothing reads Yesterday.
        name: 'last hour of a long day',
        tz: 'Europe/Berlin', now: '2025-10-26T22:30:00Z',
        entries: ['2025-10-26T22:00:00Z', '2025-10-25T22:10:00Z', '2025-10-25T19:00:00Z'],
        want: ['# Today', '0', '1', '# Saturday 25 Oct', '2'],
      },
      {
        name: 'not newest first: a header at every change of day',
        tz: 'UTC', now: '2025-01-15T12:00:00Z',
        entries: ['2025-01-15T10:00:00Z', '2025-01-14T10:00:00Z', '2025-01-15T09:00:00Z'],
        want: ['# Today', '0', '# Yesterday', '1', '# Today', '2'],
      },
    ];
    for (const c of cases) {
      const entries = c.entries.map((at, i) => entry(at, { what: String(i) }));
      const got = await historyOf({ timezoneId: c.tz, time: Date.parse(c.now) }, entries);
      assert.deepEqual(got, c.want, c.name);
    }
  });

  test('entries that are no objects are left out', async () => {
    const got = await historyOf({ timezoneId: 'UTC', time: Date.parse('2025-01-15T12:00:00Z') },
      [null, 'x', entry('2025-01-15T10:00:00Z', { what: 'kept' }), [1]]);
    assert.deepEqual(got, ['# Today', 'kept']);
  });

  test('rows: time, who, chip and detail; failed and refused are bad', async () => {
    const at = '2025-01-15T09:05:00Z';
    await withPanel({
      answers: {
        [HISTORY]: {
          value: [
            entry(at, { who: 'Scout', result: 'ok' }),
            entry(at, {}),
            entry(at, { who: '', result: 'failed', detail: 'exit code 2' }),
            entry(at, { who: 'Maya', result: 'refused' }),
            entry(at, { result: 'skipped', detail: 'later' }),
            entry(at, { kind: 'screenshot', what: 'took `shot`', who: 'Maya', result: '' }),
          ],
        },
      },
    }, async (p) => {
      await p.page.click('[data-tab="history"]');
      const rows = await p.page.$$eval('#history .h-item', (els) => els.map((e) => ({
        cls: e.className,
        meta: [...e.querySelector('.h-meta').children].map((c) => (c.className ? `[${c.className}] ` : '') + c.textContent),
      })));
      assert.deepEqual(rows, [
        { cls: 'h-item', meta: ['09:05', '· Scout'] },
        { cls: 'h-item', meta: ['09:05'] },
        { cls: 'h-item bad', meta: ['09:05', '[chip bad] failed', 'exit code 2'] },
        { cls: 'h-item bad', meta: ['09:05', '· Maya', '[chip bad] refused'] },
        { cls: 'h-item', meta: ['09:05', '[chip] skipped', 'later'] },
        { cls: 'h-item', meta: ['09:05', '· Maya'] },
      ]);
      const last = await p.page.$eval('#history .h-item:last-child', (e) => ({
        what: e.querySelector('.what').innerHTML, icon: e.querySelector('.badge').innerHTML,
      }));
      assert.equal(last.what, '<span>took <code>shot</code></span>');
      assert.equal(last.icon, (await pictures(p)).screenshot);
      assert.equal(await p.shown('#history-empty'), false);
    });
  });

  test('an empty history, a failed one, and Try again', async () => {
    await withPanel({ answers: { [HISTORY]: { value: [] } } }, async (p) => {
      await p.page.click('[data-tab="history"]');
      assert.equal(await p.shown('#history-empty'), true);
      assert.equal(await p.page.$$eval('#history > *', (e) => e.length), 0);

      await p.answer(HISTORY, { error: "quillod isn't running yet" });
      await p.focus();
      assert.equal(await p.shown('#history-empty'), false);
      assert.deepEqual(await p.page.$$eval('#history > .empty > *', (els) => els.map((e) => [e.tagName, e.className, e.textContent])), [
        ['DIV', 'strong', "Couldn't load the history"],
        ['P', 'muted', "quillod isn't running yet"],
        ['BUTTON', 'small secondary', 'Try again'],
      ]);

      await p.answer(HISTORY, { value: [entry('2025-01-15T11:00:00Z', { what: 'back' })] });
      await p.clearCalls();
      await p.page.click('#history button');
      assert.deepEqual((await p.calls()).map((c) => c.args), [{ method: 'GET', path: '/history?limit=300' }]);
      assert.deepEqual(await list(p), ['# Today', 'back']);
    });
  });
});

describe('Permissions', () => {
  const OPEN = 'quillod_call POST /permissions/open';
  const PERMS = 'quillod_call GET /permissions';
  const rows = (p) => p.page.$$eval('#permissions > li', (lis) => lis.map((li) => ({
    cls: li.className,
    badge: li.querySelector('.badge').className,
    icon: li.querySelector('.badge').innerHTML,
    name: li.querySelector('.who').textContent,
    button: `${li.querySelector('button').className}: ${li.querySelector('button').textContent}`,
  })));

  test('rows by what is granted', async () => {
    await withPanel({ ua: UA.mac, answers: { [PERMS]: { value: { screen: true, accessibility: 'yes', automation: true } } } }, async (p) => {
      const icons = await pictures(p);
      await p.page.click('[data-tab="permissions"]');
      assert.deepEqual(await rows(p), [
        { cls: 'item perm', badge: 'badge ok', icon: icons.ok, name: 'Screen Recording', button: 'small secondary: Settings' },
        { cls: 'item perm', badge: 'badge no', icon: icons.no, name: 'Accessibility', button: 'small primary: Allow…' },
        { cls: 'item perm', badge: 'badge no', icon: icons.app, name: 'Automation', button: 'small secondary: Review' },
      ]);
      await p.answer(PERMS, { error: 'down' });
      await p.focus();
      assert.deepEqual((await rows(p)).map((r) => r.button),
        ['small primary: Allow…', 'small primary: Allow…', 'small secondary: Review']);
    });
  });

  test('a successful open is followed by exactly one reload 3000 ms later, a failed one by none', async () => {
    await withPanel({ ua: UA.mac, answers: { [PERMS]: { value: {} }, [OPEN]: { value: null } } }, async (p) => {
      const reloads = async () => (await p.calls()).filter((c) => c.args?.path === '/permissions').length;
      await p.page.click('[data-tab="permissions"]');
      await p.clearCalls();
      await p.page.click('#permissions li:nth-child(2) button');
      assert.deepEqual((await p.calls()).map((c) => c.args),
        [{ method: 'POST', path: '/permissions/open', body: { which: 'accessibility' } }]);
      await p.run(2999);
      assert.equal(await reloads(), 0);
      await p.run(1);
      assert.equal(await reloads(), 1);
      await p.run(30000);
      assert.equal(await reloads(), 1);

      await p.answer(OPEN, { error: 'no such setting' });
      await p.clearCalls();
      await p.page.click('#permissions li:nth-child(1) button');
      await p.run(30000);
      assert.equal(await reloads(), 0);
    });
  });
});

describe('Settings', () => {
  test('the fields come from the status when the tab is entered', async () => {
    const status = { ...IDLE, name: 'studio', server: 'https://q.example.org/', version: '0.5.4', updating: '0.6.0' };
    await withPanel({ answers: { status: { value: status }, login_item: { value: true } } }, async (p) => {
      await p.page.click('[data-tab="settings"]');
      const fields = async () => p.texts('#tab-settings .field b');
      assert.deepEqual(await fields(), ['studio', 'q.example.org', '0.5.4 → 0.6.0']);
      assert.equal(await p.page.isChecked('#login'), true);
      assert.deepEqual((await p.callsOf('login_item')).map((c) => c.args), [{}]);

      const renamed = { ...status, name: 'renamed', updating: '' };
      await p.answer('status', { value: renamed });
      await p.emit(renamed);
      await p.focus();
      assert.deepEqual(await fields(), ['studio', 'q.example.org', '0.5.4 → 0.6.0']);
      await p.page.click('[data-tab="settings"]');
      assert.deepEqual(await fields(), ['renamed', 'q.example.org', '0.5.4']);
      await p.emit({ state: 'idle', name: 'x' });
      await p.page.click('[data-tab="settings"]');
      assert.deepEqual(await fields(), ['x', '', '']);
    });
  });

  test('the start-at-login switch follows the answers and rolls back on rejection', async () => {
    await withPanel({ answers: { login_item: { error: 'no autostart folder' } } }, async (p) => {
      await p.page.click('[data-tab="settings"]');
      assert.equal(await p.page.isChecked('#login'), false);

      await p.answer('login_item', { value: true });
      await p.page.click('#tab-settings label.toggle');
      assert.equal(await p.page.isChecked('#login'), true);
      await p.answer('login_item', { error: 'read-only' });
      await p.page.click('#tab-settings label.toggle');
      assert.equal(await p.page.isChecked('#login'), true);
      // The host decides: asked to switch off, it may report the entry still on.
      await p.answer('login_item', { value: true });
      await p.page.click('#login');
      assert.equal(await p.page.isChecked('#login'), true);
      assert.deepEqual((await p.callsOf('login_item')).map((c) => c.args),
        [{}, { enabled: true }, { enabled: false }, { enabled: false }]);
    });
  });

  test('preview and quit', async () => {
    await withPanel({ answers: { 'quillod_call POST /pointer/demo': { error: 'busy' }, quit: { value: null } } }, async (p) => {
      await p.page.click('[data-tab="settings"]');
      await p.clearCalls();
      await p.page.click('#pointer-demo');
      await p.page.click('#quit');
      assert.deepEqual(await p.calls(), [
        { name: 'quillod_call', args: { method: 'POST', path: '/pointer/demo' } },
        { name: 'quit', args: '(none)' },
      ]);
      assert.equal(await p.shown('#tab-settings'), true);
    });
  });

  test('disconnect takes two clicks within 4000 ms and its timer is never restarted', async () => {
    const UNPAIR = 'quillod_call POST /unpair';
    await withPanel({ answers: { [UNPAIR]: { value: { state: 'unpaired', activity: [] } }, login_item: { value: false } } }, async (p) => {
      const unpairs = async () => (await p.calls()).filter((c) => c.args?.path === '/unpair').length;
      await p.page.click('[data-tab="settings"]');
      assert.equal(await p.text('#unpair'), 'Disconnect this PC');
      await p.page.click('#unpair');
      assert.equal(await p.text('#unpair'), 'Click again to disconnect');
      assert.equal(await unpairs(), 0);
      await p.run(4000);
      assert.equal(await p.text('#unpair'), 'Disconnect this PC');

      await p.page.click('#unpair');
      await p.run(1000);
      await p.page.click('#unpair');
      assert.equal(await unpairs(), 1);
      assert.equal(await p.shown('#pairing'), true);
      // Still armed: each click within the time sends again, and none moves the end.
      await p.run(2000);
      await p.page.evaluate(() => $('unpair').click());
      assert.equal(await unpairs(), 2);
      await p.run(999);
      assert.equal(await p.text('#unpair'), 'Click again to disconnect');
      await p.run(1);
      assert.equal(await p.text('#unpair'), 'Disconnect this PC');
      await p.page.evaluate(() => $('unpair').click());
      assert.equal(await unpairs(), 2);

      // Pairing again lands on Now.
      await p.emit(IDLE);
      assert.equal(await p.shown('#tab-now'), true);
      assert.deepEqual(await p.page.$$eval('#tabs .on', (b) => b.map((x) => x.dataset.tab)), ['now']);
    });
  });
});

describe('design preview', () => {
  const cases = [
    { query: '', pill: 'Working', rows: 1, pairing: false },
    { query: '?state=unpaired', pill: 'Not connected', rows: 0, pairing: true },
    { query: '?state=controlling', pill: 'In control', rows: 2, pairing: false },
    { query: '?state=paused', pill: 'Paused', rows: 0, pairing: false },
    { query: '?state=mystery', pill: 'Starting', rows: 0, pairing: false },
  ];
  test('the state parameter picks the made-up status', async () => {
    for (const c of cases) {
      await withPanel({ bridge: false, query: c.query }, async (p) => {
        assert.equal(await p.text('#pill b'), c.pill, c.query);
        assert.equal(await p.page.$$eval('#activity > li', (l) => l.length), c.rows, c.query);
        assert.equal(await p.shown('#pairing'), c.pairing, c.query);
        assert.equal(await p.shown('#tabs'), !c.pairing, c.query);
      });
    }
  });

  test('every tab and action runs on made-up answers', async () => {
    await withPanel({ bridge: false, ua: UA.mac }, async (p) => {
      assert.equal(await p.page.evaluate(() => typeof window.bridge), 'undefined');
      await p.page.click('[data-tab="history"]');
      const days = await p.texts('#history .day');
      assert.deepEqual(days, ['Today', 'Yesterday']);
      assert.equal(await p.page.$$eval('#history .h-item', (e) => e.length), 6);
      assert.equal(await p.page.$$eval('#history .h-item.bad', (e) => e.length), 2);
      await p.page.click('[data-tab="permissions"]');
      assert.deepEqual(await p.texts('#permissions button'), ['Settings', 'Allow…', 'Review']);
      await p.page.click('[data-tab="settings"]');
      assert.equal(await p.page.isChecked('#login'), true);
      assert.equal(await p.text('#set-version'), '0.5.2');
      await p.page.click('[data-tab="now"]');
      await p.page.click('#stop');
      assert.equal(await p.text('#pill b'), 'Connected');
    });
  });
});

describe('values of another type', () => {
  // An object whose toString is no function: turning it into text the ordinary way throws.
  const odd = { toString: 1 };
  const HISTORY = 'quillod_call GET /history?limit=300';

  test('a status is drawn whole, its odd values as nothing', async () => {
    const cases = [
      {
        name: 'every text of a paired status',
        status: { state: 'idle', name: odd, server: odd, activity: [{ kind: odd, who: odd, what: odd, since: odd }, odd] },
        want: { pill: 'Connected', where: 'Starting…', pairing: false, tabs: true, rows: [['', '', ''], ['An agent', '', '']] },
      },
      {
        name: 'a name that is a number',
        status: { state: 'working', name: 7, server: 'https://q.example.org', activity: [{ kind: 'command', who: 3, what: 4, since: 5 }] },
        want: { pill: 'Working', where: '7 · q.example.org', pairing: false, tabs: true, rows: [['3', '4', '']] },
      },
      {
        name: 'a state that is an object counts as paired',
        status: { state: odd, name: 'desk', activity: [] },
        want: { pill: 'Starting', where: 'desk · ', pairing: false, tabs: true, rows: [] },
      },
      {
        name: 'unpaired with odd texts',
        status: { state: 'unpaired', name: odd, activity: odd },
        want: { pill: 'Not connected', where: 'Not connected yet', pairing: true, tabs: false, rows: [] },
      },
    ];
    await withPanel({}, async (p) => {
      for (const c of cases) {
        // From the other view each time, so that every part of the page has to change.
        await p.emit(c.want.pairing ? IDLE : { state: 'unpaired', activity: [] });
        await p.emit(c.status);
        const got = {
          pill: await p.text('#pill b'),
          where: await p.text('#where'),
          pairing: await p.shown('#pairing'),
          tabs: await p.shown('#tabs'),
          rows: c.want.pairing ? [] : await p.page.$$eval('#activity > li', (lis) => lis.map((li) =>
            ['.who', '.what', '.since'].map((s) => li.querySelector(s).textContent))),
        };
        assert.deepEqual(got, c.want, c.name);
      }
      await p.emit({ state: 'paused', name: 'desk', pausedUntil: odd, activity: [] });
      assert.equal(await p.text('#paused-until'), 'Agents are told the PC is paused.');
    });
  });

  test('a history entry with odd values is one row among the others', async () => {
    const at = '2025-01-15T09:05:00Z';
    await withPanel({
      answers: {
        [HISTORY]: {
          value: [
            { at, kind: 'command', what: 'first' },
            { at: odd, kind: odd, what: odd, who: odd, result: odd, detail: odd },
            { at, kind: 'command', what: 'last', who: 5, result: 'failed', detail: false },
          ],
        },
      },
    }, async (p) => {
      await p.page.click('[data-tab="history"]');
      const rows = await p.page.$$eval('#history > *', (els) => els.map((e) => e.className + ': '
        + (e.classList.contains('day') ? e.textContent : [...e.querySelectorAll('.what, .h-meta > *')].map((x) => x.textContent).join('|'))));
      assert.deepEqual(rows, ['day: Today', 'h-item: first|09:05', 'h-item: ', 'h-item bad: last|09:05|· 5|failed|false']);
      assert.equal(await p.shown('#history-empty'), false);
    });
  });

  test('settings show odd values as nothing', async () => {
    const status = { ...IDLE, name: odd, server: odd, version: odd, updating: odd };
    await withPanel({ answers: { status: { value: status }, login_item: { value: false } } }, async (p) => {
      await p.page.click('[data-tab="settings"]');
      assert.deepEqual(await p.texts('#tab-settings .field b'), ['', '', '']);
    });
  });
});

describe('times that are none', () => {
  test('show no Invalid Date anywhere', async () => {
    const HISTORY = 'quillod_call GET /history?limit=300';
    await withPanel({
      answers: {
        status: { value: { state: 'paused', name: 'desk', pausedUntil: 'soon', activity: [{ kind: 'command', what: 'w', since: 'nope' }, { kind: 'control', what: 'c', since: '' }] } },
        [HISTORY]: {
          value: [
            { at: 'never', kind: 'command', what: 'a' },
            { at: '2025-01-15T09:05:00Z', kind: 'command', what: 'b' },
            { kind: 'command', what: 'c', who: 'Scout' },
            { at: '2025-01-14T09:05:00Z', kind: 'command', what: 'd' },
          ],
        },
      },
    }, async (p) => {
      assert.equal(await p.text('#paused-until'), 'Agents are told the PC is paused.');
      assert.deepEqual(await p.texts('#activity .since'), ['', '']);
      await p.page.click('[data-tab="history"]');
      // An entry without a time joins the group above it, and its meta line has no time.
      const rows = await p.page.$$eval('#history > *', (els) => els.map((e) =>
        (e.classList.contains('day') ? `# ${e.textContent}` : [...e.querySelectorAll('.what, .h-meta > *')].map((x) => x.textContent).join('|'))));
      assert.deepEqual(rows, ['a', '# Today', 'b|09:05', 'c|· Scout', '# Yesterday', 'd|09:05']);
      const all = await p.page.evaluate(() => document.body.textContent);
      assert.doesNotMatch(all, /Invalid Date|NaN/);
    });
  });
});

describe('redrawing', () => {
  const row = (i, more = {}) => ({ id: i, kind: 'command', who: `agent ${i}`, what: `job ${i}`, since: secondsAgo(i), ...more });
  const working = (activity) => ({ ...IDLE, state: 'working', activity });
  // Counts what changes in the page from here on.
  const watch = (p) => p.page.evaluate(() => {
    window.changes = 0;
    window.watcher?.disconnect();
    window.watcher = new MutationObserver((records) => { window.changes += records.length; });
    window.watcher.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const changes = (p) => p.page.evaluate(() => window.changes + window.watcher.takeRecords().length);
  // Marks every drawn row, so that a later look tells kept rows from new ones.
  const mark = (p) => p.page.$$eval('#activity > li', (lis) => lis.forEach((li, i) => { li.dataset.mark = String(i); }));
  const marks = (p) => p.page.$$eval('#activity > li', (lis) => lis.map((li) => li.dataset.mark ?? 'new'));

  test('a status equal to the one drawn changes nothing in the page', async () => {
    await withPanel({}, async (p) => {
      for (const status of [working([row(1), row(2)]), { state: 'unpaired', activity: [] }, { ...IDLE, state: 'paused', pausedUntil: 'resume' }]) {
        await p.emit(status);
        await watch(p);
        await p.emit(structuredClone(status));
        await p.emit(structuredClone(status));
        assert.equal(await changes(p), 0, status.state);
      }
    });
  });

  test('rows whose entry is unchanged are kept, in the new order', async () => {
    await withPanel({}, async (p) => {
      await p.emit(working([row(1), row(2), row(3), row(4)]));
      await mark(p);
      await p.emit(working([row(0), row(1), row(3, { what: 'changed' }), row(4), row(2)]));
      assert.deepEqual(await marks(p), ['new', '0', 'new', '3', '1']);
      assert.deepEqual(await p.texts('#activity .what'), ['job 0', 'job 1', 'changed', 'job 4', 'job 2']);
      // Kept rows still tell the time of now.
      await p.run(60_000);
      await p.emit(working([row(1)]));
      assert.deepEqual([await marks(p), await p.texts('#activity .since')], [['0'], ['1 min ago']]);
    });
  });

  test('10,000 rows: a change rebuilds only the rows it changes', async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => row(i));
    await withPanel({}, async (p) => {
      await p.emit(working(many));
      assert.equal(await p.page.$$eval('#activity > li', (l) => l.length), 10_000);
      await mark(p);
      await p.emit(working([row(-1), ...many.slice(0, 5000), row(5000, { who: 'someone else' }), ...many.slice(5001)]));
      const got = await marks(p);
      assert.equal(got.length, 10_001);
      assert.deepEqual(got.map((m, i) => [m, i]).filter(([m]) => m === 'new').map(([, i]) => i), [0, 5001]);
      assert.equal(await p.text('#activity > li:nth-child(5002) .who'), 'someone else');
      await watch(p);
      await p.emit(working([row(-1), ...many.slice(0, 5000), row(5000, { who: 'someone else' }), ...many.slice(5001)]));
      assert.equal(await changes(p), 0);
    });
  });
});

describe('texts from outside stay text', () => {
  test('markup in every daemon text is shown, not parsed', async () => {
    const evil = '<img src=x onerror="window.owned=1">';
    const status = {
      state: 'working', name: evil, server: `https://${evil}`, version: evil, activity: [
        { kind: 'command', who: evil, what: `${evil} \`${evil}\``, since: secondsAgo(1) },
      ],
    };
    await withPanel({
      answers: {
        status: { value: status },
        'quillod_call GET /history?limit=300': {
          value: [{ at: '2025-01-15T11:00:00Z', kind: evil, what: evil, who: evil, result: evil, detail: evil }],
        },
        login_item: { value: false },
      },
    }, async (p) => {
      await p.page.click('[data-tab="history"]');
      await p.page.click('[data-tab="settings"]');
      assert.equal(await p.page.$$eval('body img', (imgs) => imgs.length), 1); // the logo
      assert.equal(await p.page.evaluate(() => window.owned), undefined);
      assert.equal(await p.text('#where'), `${evil} · ${evil}`);
      assert.equal(await p.text('#activity .who'), evil);
      assert.equal(await p.text('#activity .what'), `${evil} ${evil}`);
      assert.equal(await p.text('#history .chip'), evil);
      assert.equal(await p.text('#set-name'), evil);
      assert.equal(await p.text('#set-version'), evil);
    });
  });
});

describe('this computer', () => {
  const cases = [
    { name: 'Linux', ua: UA.linux, word: 'PC', permissions: false },
    { name: 'Windows', ua: UA.windows, word: 'PC', permissions: false },
    { name: 'Mac', ua: UA.mac, word: 'Mac', permissions: true },
  ];
  test('texts name a PC on Linux and Windows and a Mac on a Mac', async () => {
    for (const c of cases) {
      await withPanel({ ua: c.ua, answers: { login_item: { value: false } } }, async (p) => {
        const w = c.word;
        assert.equal(await p.text('#pairing h2'), `Connect this ${w}`, c.name);
        assert.equal(await p.text('#nothing .muted'), `When an agent uses this ${w}, it shows here, and you can stop it.`);
        assert.equal(await p.text('#history-empty .muted'), `What agents do on this ${w} is kept here for 30 days, on this ${w} only.`);
        assert.deepEqual(await p.texts('#tab-settings .field .muted'), [`This ${w}`, 'Server', 'Version']);
        assert.equal(await p.text('#unpair'), `Disconnect this ${w}`);
        assert.equal(await p.shown('[data-tab="permissions"]'), c.permissions, c.name);
        assert.match(await p.text('#tab-permissions .intro'), /^macOS asks you/);
        assert.equal(await p.page.title(), 'quillory');
        assert.equal(await p.page.getAttribute('#code', 'placeholder'), 'ABCD1234');
        await p.emit({ state: 'paused', name: 'desk', pausedUntil: 'resume', activity: [] });
        assert.equal(await p.text('#paused-until'), `Until you resume. Agents are told the ${w} is paused.`);
        await p.page.click('[data-tab="settings"]');
        await p.page.click('#unpair');
        await p.run(4000);
        assert.equal(await p.text('#unpair'), `Disconnect this ${w}`);
      });
    }
  });

  test('only the whole word Mac changes, in text and not in attributes', async () => {
    const sample = 'Mac, MacBook, macOS, Mac_x, iMac, Mac1, (Mac) éMac Mac.';
    const patch = (html) => html.replace('<script', `<p id="sample" title="Mac">${sample}</p>\n<script`);
    for (const [ua, want] of [[UA.windows, 'PC, MacBook, macOS, Mac_x, iMac, Mac1, (PC) éMac PC.'], [UA.mac, sample]]) {
      await withPanel({ ua, patch }, async (p) => {
        assert.equal(await p.text('#sample'), want);
        assert.equal(await p.page.getAttribute('#sample', 'title'), 'Mac');
      });
    }
  });
});

describe('look', () => {
  // A few rows of the style tables, read back as the engine computes them, so that a rule that
  // another rule outranks shows here.
  // Family lists as names, since engines differ in which names they write back quoted.
  const MONO = ['ui-monospace', 'SF Mono', 'Menlo', 'monospace'];
  const SANS = ['-apple-system', 'BlinkMacSystemFont', 'SF Pro Text', 'system-ui', 'sans-serif'];
  const STYLES = [
    {
      name: 'the code field', selector: '#code', state: 'unpaired',
      want: {
        fontFamily: MONO, fontSize: '22px', lineHeight: '26.4px', fontWeight: '600',
        letterSpacing: '4.4px', textAlign: 'center', textTransform: 'uppercase',
        color: 'rgb(255, 255, 255)', backgroundColor: 'rgb(17, 17, 17)',
        // Blue: the pairing view opens with the focus in the field.
        borderTop: '1px solid rgb(61, 139, 255)', borderRadius: '12px', padding: '11px 13px',
      },
    },
    {
      name: 'the header', selector: 'header', state: 'idle',
      want: { display: 'flex', alignItems: 'center', gap: '10px', padding: '14px 16px 12px', fontFamily: SANS, fontSize: '13px' },
    },
    {
      name: 'a primary button', selector: '#pair-btn', state: 'unpaired',
      want: {
        fontFamily: SANS, fontSize: '13px', fontWeight: '600', color: 'rgb(255, 255, 255)',
        backgroundColor: 'rgb(61, 139, 255)', borderRadius: '12px', padding: '11px 12px', borderTopWidth: '0px',
      },
    },
    {
      name: 'a card', selector: '#tab-settings .card', state: 'idle', tab: 'settings',
      want: { padding: '12px 14px', backgroundColor: 'rgb(17, 17, 17)', borderTop: '1px solid rgb(28, 28, 28)', borderRadius: '14px' },
    },
    {
      name: 'code in a description', selector: '#activity code', state: 'working',
      want: { fontFamily: MONO, fontSize: '11.5px', lineHeight: '16.1px', color: 'rgb(217, 217, 217)' },
    },
  ];
  test('computed styles of the code field, the header, a button and a card', async () => {
    for (const c of STYLES) {
      const status = { ...IDLE, state: c.state, activity: [{ kind: 'command', what: 'run `ls`', since: secondsAgo(1) }] };
      await withPanel({ answers: { status: { value: status }, login_item: { value: false } } }, async (p) => {
        if (c.tab) await p.page.click(`[data-tab="${c.tab}"]`);
        const got = await p.page.$eval(c.selector, (e, names) => {
          const style = getComputedStyle(e);
          const value = (n) => (n === 'fontFamily'
            ? style[n].split(',').map((f) => f.trim().replace(/^"(.*)"$/, '$1')) : style[n]);
          return Object.fromEntries(names.map((n) => [n, value(n)]));
        }, Object.keys(c.want));
        assert.deepEqual(got, c.want, c.name);
      });
    }
  });

  test('frame: transparent corners, a clipped body, one-line where, breaking descriptions', async () => {
    const long = 'x'.repeat(300);
    await withPanel({
      answers: {
        status: {
          value: { ...IDLE, state: 'working', name: `a very long computer name ${long}`, activity: [{ kind: 'command', what: long, since: secondsAgo(1) }] },
        },
      },
    }, async (p) => {
      const shot = await p.page.screenshot({ omitBackground: true });
      // The panel's own policy keeps data: images out, so the picture is read on a blank page.
      const blank = await browser.newPage();
      const corner = await blank.evaluate(async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return [[0, 0], [0, 270], [5, 270]].map(([x, y]) => [...g.getImageData(x, y, 1, 1).data]);
      }, shot.toString('base64'));
      await blank.close();
      assert.equal(corner[0][3], 0, 'the corner is see-through');
      assert.deepEqual(corner[1], [0x26, 0x26, 0x26, 255], 'the edge is the border');
      assert.deepEqual(corner[2], [0, 0, 0, 255], 'inside is the black shape');

      const where = await p.page.$eval('#where', (e) => ({ h: e.clientHeight, over: e.scrollWidth > e.clientWidth, style: getComputedStyle(e).textOverflow }));
      assert.equal(where.over, true);
      assert.equal(where.style, 'ellipsis');
      assert.ok(where.h < 20, `one line, ${where.h}px`);
      const width = await p.page.evaluate(() => document.documentElement.scrollWidth);
      assert.equal(width, 380);
      const row = await p.page.$eval('#activity li', (e) => e.getBoundingClientRect().width);
      assert.ok(row <= 348, `row width ${row}`);
    });
  });

  test('sections scroll on their own; actions sit at the bottom of a short one', async () => {
    const row = (i) => ({ kind: 'command', what: `job ${i}`, since: secondsAgo(1) });
    await withPanel({ answers: { status: { value: { ...IDLE, state: 'working', activity: [row(0)] } } } }, async (p) => {
      const box = (sel) => p.page.$eval(sel, (e) => e.getBoundingClientRect().toJSON());
      const section = await box('#tab-now');
      assert.equal((await box('#tab-now .actions')).bottom, section.bottom - 16);

      await p.emit({ ...IDLE, state: 'working', activity: Array.from({ length: 20 }, (_, i) => row(i)) });
      const sizes = await p.page.$eval('#tab-now', (e) => [e.scrollHeight, e.clientHeight]);
      assert.ok(sizes[0] > sizes[1], `content ${sizes[0]} taller than the section ${sizes[1]}`);
      await p.page.$eval('#tab-now', (e) => { e.scrollTop = e.scrollHeight; });
      const last = await box('#activity li:last-child');
      const actions = await box('#tab-now .actions');
      assert.equal(actions.top, last.bottom + 12, 'the actions follow the content');
      assert.equal((await box('header')).top, 0);
      assert.deepEqual(await box('#tab-now'), section);
      assert.equal(await p.page.$eval('#tab-now', (e) => e.offsetWidth - e.clientWidth), 0, 'no visible scrollbar');
    });
  });

  test('only the working and alert pills pulse', async () => {
    await withPanel({}, async (p) => {
      const got = {};
      for (const state of ['idle', 'working', 'controlling', 'paused', 'offline']) {
        await p.emit({ state, name: 'desk', activity: [] });
        got[state] = await p.page.$eval('#pill i', (i) => getComputedStyle(i).animationName);
      }
      assert.deepEqual(got, { idle: 'none', working: 'pulse', controlling: 'pulse', paused: 'none', offline: 'none' });
    });
  });

  test('with a desktop face such as Cantarell each action of the Now tab is one line', async () => {
    // A font configuration in which the desktop's face comes first, as on a GNOME desktop.
    const dir = await mkdtemp(path.join(os.tmpdir(), 'quillory-fonts-'));
    const conf = path.join(dir, 'fonts.conf');
    const prefer = (family) => `<alias binding="strong"><family>${family}</family><prefer><family>Cantarell</family></prefer></alias>`;
    await writeFile(conf, `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
      <include ignore_missing="no">/etc/fonts/fonts.conf</include>${prefer('system-ui')}${prefer('sans-serif')}</fontconfig>`);
    const desktop = await launch({ env: { ...process.env, FONTCONFIG_FILE: conf } });
    const lines = (p) => p.page.$$eval('#tab-now button', (buttons) => buttons.filter((b) => b.getClientRects().length > 0)
      .map((b) => {
        const range = document.createRange();
        range.selectNodeContents(b);
        return [b.textContent, range.getClientRects().length, Math.round(b.getBoundingClientRect().height)];
      }));
    try {
      const open = (status) => openPanel(desktop, { answers: { status: { value: status } } });
      for (const status of [{ ...IDLE, state: 'working', activity: [{ kind: 'command', what: 'a', since: secondsAgo(1) }] },
        { ...IDLE, state: 'paused', pausedUntil: 'resume', activity: [{ kind: 'command', what: 'a', since: secondsAgo(1) }] }]) {
        const p = await open(status);
        try {
          const face = await p.page.$eval('#stop', (b) => document.fonts.check(`600 13px Cantarell`) && getComputedStyle(b).fontFamily);
          assert.ok(face, 'Cantarell is installed');
          const got = await lines(p);
          const want = status.state === 'paused' ? [['Resume', 1, 29], ['Stop everything', 1, 41]]
            : [['Stop everything', 1, 41], ['Pause 1 hour', 1, 41], ['Pause until I resume', 1, 41]];
          assert.deepEqual(got, want, status.state);
          assert.deepEqual(p.errors, []);
        } finally {
          await p.close();
        }
      }
    } finally {
      await desktop.close();
      await rm(dir, { recursive: true });
    }
  });

  test('both empty states of the History tab are centred alike', async () => {
    const HISTORY = 'quillod_call GET /history?limit=300';
    // The middle of the box's content, and the middle of the section's content box.
    const middles = (p, box) => p.page.$eval(box, (e) => {
      const section = e.closest('main');
      const s = section.getBoundingClientRect();
      const first = e.firstElementChild.getBoundingClientRect();
      const last = e.lastElementChild.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(section).paddingTop) - parseFloat(getComputedStyle(section).paddingBottom);
      return { content: Math.round((first.top + last.bottom) / 2), section: Math.round((s.top + s.bottom + pad) / 2) };
    });
    await withPanel({ answers: { [HISTORY]: { value: [] } } }, async (p) => {
      await p.page.click('[data-tab="history"]');
      const empty = await middles(p, '#history-empty');
      await p.answer(HISTORY, { error: "quillod isn't running yet" });
      await p.page.click('[data-tab="history"]');
      const failed = await middles(p, '#history > .empty');
      assert.deepEqual(empty, { content: empty.section, section: empty.section }, 'No history yet');
      assert.deepEqual(failed, { content: empty.section, section: empty.section }, "Couldn't load the history");
    });
  });

  test('a hidden element takes no space whatever its class', async () => {
    await withPanel({}, async (p) => {
      for (const id of ['#pairing', '#paused-card', '#stop', '#history-empty', '#tab-history']) {
        assert.equal(await p.page.$eval(id, (e) => getComputedStyle(e).display), 'none', id);
      }
    });
  });
});

describe('screenshots', () => {
  const views = [
    { name: 'pairing', query: '?state=unpaired' },
    { name: 'working', query: '' },
    { name: 'controlling', query: '?state=controlling' },
    { name: 'paused', query: '?state=paused' },
    { name: 'history', query: '', tab: 'history' },
    { name: 'settings', query: '', tab: 'settings' },
  ];
  test('one per main view, in design-preview mode', async () => {
    await mkdir(SHOT_DIR, { recursive: true });
    for (const v of views) {
      await withPanel({ bridge: false, query: v.query, timezoneId: 'Europe/Berlin' }, async (p) => {
        if (v.tab) await p.page.click(`[data-tab="${v.tab}"]`);
        await p.page.screenshot({ path: path.join(SHOT_DIR, `panel-${v.name}.png`), omitBackground: true, animations: 'disabled' });
      });
    }
  });
});

// Opens index.html behind a scripted stand-in bridge, on Playwright's clock, paused at load.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { newContext, ORIGIN, UI_DIR } from './harness.mjs';

export const VIEWPORT = { width: 380, height: 540 };
// A Wednesday in winter, so that local days and times are plain in every zone used here.
export const NOON = Date.parse('2025-01-15T12:00:00Z');

export const UA = {
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
};

const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'";

export const IDLE = {
  state: 'idle', name: 'desk', server: 'https://q.example.org/', version: '0.5.4', activity: [],
};

// Runs in the page before its script. Every invoke is recorded; it is answered from
// `answers` (keyed "name", or "quillod_call METHOD PATH" first), or kept pending when its
// key is in `hold` until the test releases it.
function installBridge(config) {
  const listeners = [];
  const calls = [];
  const held = [];
  const keyOf = (name, args) =>
    name === 'quillod_call' ? `${name} ${args?.method} ${args?.path}` : name;
  const settle = (pending, outcome) => {
    if ('error' in outcome) pending.reject(outcome.error);
    else pending.resolve(structuredClone(outcome.value));
  };
  const testBridge = {
    calls,
    answers: config.answers,
    hold: config.hold,
    emit(event, payload) {
      for (const l of listeners) if (l.event === event) l.handler(structuredClone(payload));
    },
    release(key, outcome) {
      const i = held.findIndex((p) => p.key === key);
      if (i < 0) throw new Error(`no pending call ${key}`);
      settle(held.splice(i, 1)[0], outcome);
    },
    listened: () => listeners.map((l) => l.event),
  };
  window.testBridge = testBridge;
  // Defined as the shell defines it: fixed, so a page script cannot shadow or replace it.
  Object.defineProperty(window, 'bridge', {
    writable: false,
    configurable: false,
    enumerable: true,
    value: {
      invoke(name, args) {
        calls.push({ name, args: args === undefined ? '(none)' : structuredClone(args) });
        const key = keyOf(name, args);
        return new Promise((resolve, reject) => {
          const pending = { key, resolve, reject };
          if (testBridge.hold.includes(key)) held.push(pending);
          else {
            const answer = testBridge.answers[key] ?? testBridge.answers[name];
            settle(pending, answer ?? { error: `no answer for ${key}` });
          }
        });
      },
      listen(event, handler) {
        const entry = { event, handler };
        listeners.push(entry);
        return Promise.resolve(() => listeners.splice(listeners.indexOf(entry), 1));
      },
    },
  });
}

// answers: { key: { value } | { error } }. bridge false opens the page without one;
// patch, when given, rewrites index.html as it is served.
export async function openPanel(browser, options = {}) {
  const {
    answers = {}, hold = [], ua = UA.linux, time = NOON, query = '', bridge = true,
    timezoneId = 'UTC', locale = 'en-GB', patch,
  } = options;
  const context = await newContext(browser, {
    viewport: VIEWPORT, userAgent: ua, timezoneId, locale,
  });
  if (bridge) {
    await context.addInitScript(installBridge, {
      answers: { status: { value: IDLE }, ...answers }, hold,
    });
  }
  const page = await context.newPage();
  if (patch) {
    const html = await readFile(path.join(UI_DIR, 'index.html'), 'utf8');
    await page.route(`${ORIGIN}/index.html*`, (route) => route.fulfill({
      headers: { 'content-type': 'text/html', 'content-security-policy': CSP }, body: patch(html),
    }));
  }
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  // Installed a little before `time`: the installed clock runs until paused, and pausing at a
  // moment already past fails on a loaded machine.
  await page.clock.install({ time: new Date(time).getTime() - 10_000 });
  await page.clock.pauseAt(time);
  await page.goto(`${ORIGIN}/index.html${query}`);
  const evaluate = (fn, arg) => page.evaluate(fn, arg);
  return {
    page,
    context,
    errors,
    calls: () => evaluate(() => window.testBridge.calls),
    callsOf: async (name) => (await evaluate(() => window.testBridge.calls)).filter((c) => c.name === name),
    clearCalls: () => evaluate(() => { window.testBridge.calls.length = 0; }),
    answer: (key, outcome) => evaluate(([k, o]) => { window.testBridge.answers[k] = o; }, [key, outcome]),
    hold: (key) => evaluate((k) => { window.testBridge.hold.push(k); }, key),
    release: (key, outcome) => evaluate(([k, o]) => window.testBridge.release(k, o), [key, outcome]),
    emit: (status) => evaluate((s) => window.testBridge.emit('status', s), status),
    focus: () => evaluate(() => window.dispatchEvent(new Event('focus'))),
    run: (ms) => page.clock.runFor(ms),
    text: (selector) => page.locator(selector).textContent(),
    texts: (selector) => page.locator(selector).allTextContents(),
    hidden: (selector) => page.$eval(selector, (e) => e.hidden),
    // Whether the element takes part in the layout at all.
    shown: (selector) => page.$eval(selector, (e) => e.getClientRects().length > 0),
    close: () => context.close(),
  };
}

// Opens pointer.html behind a stand-in bridge, on Playwright's clock, paused at load.
import { newContext, ORIGIN } from './harness.mjs';

export const VIEWPORT = { width: 800, height: 600 };

// Records what the page asks of the bridge and lets a test deliver host events.
function installBridge() {
  const listeners = [];
  const calls = { listen: [], invoke: [] };
  let keeps = () => false;
  // Defined as the shell defines it: fixed, so a page script cannot shadow or replace it.
  Object.defineProperty(window, 'bridge', {
    writable: false,
    configurable: false,
    enumerable: true,
    value: {
      listen(name, handler) {
        calls.listen.push(name);
        const entry = { name, handler };
        listeners.push(entry);
        return Promise.resolve(() => listeners.splice(listeners.indexOf(entry), 1));
      },
      invoke(name, args) {
        calls.invoke.push({ name, args });
        return Promise.reject('not offered to this page');
      },
      keepWhileHidden(predicate) {
        keeps = predicate;
      },
    },
  });

  window.testBridge = {
    calls,
    keeps: () => keeps() === true,
    emit(name, payload) {
      for (const entry of listeners) if (entry.name === name) entry.handler(payload);
    },
  };
}

export async function openPointerPage(browser, options = {}) {
  const context = await newContext(browser, { viewport: VIEWPORT, ...options });
  await context.addInitScript(installBridge);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.clock.install({ time: 0 });
  await page.goto(`${ORIGIN}/pointer.html`);
  await page.clock.pauseAt(3_600_000);
  return {
    page,
    context,
    errors,
    emit: (event) => page.evaluate((payload) => window.testBridge.emit('pointer', payload), event),
    keeps: () => page.evaluate(() => window.testBridge.keeps()),
    run: (ms) => page.clock.runFor(ms),
  };
}

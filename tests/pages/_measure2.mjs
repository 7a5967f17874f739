import { launch, newContext, ORIGIN } from './harness.mjs';
const browser = await launch();
const context = await newContext(browser, { viewport: { width: 380, height: 540 } });
await context.addInitScript(() => {
  const listeners = [];
  window.emitStatus = (s) => { for (const l of listeners) l(s); };
  Object.defineProperty(window, 'bridge', { value: {
    invoke: (name) => Promise.resolve(name === 'status' ? { state: 'idle', name: 'desk', activity: [] } : null),
    listen: (e, h) => { if (e === 'status') listeners.push(h); return Promise.resolve(() => {}); },
  } });
});
const page = await context.newPage();
await page.goto(`${ORIGIN}/index.html`);
if (process.argv[2]) await page.addStyleTag({ content: process.argv[2] });
const out = await page.evaluate(() => {
  const now = Date.now();
  const row = (i) => ({ id: i, kind: i % 3 ? 'command' : 'control', who: `agent ${i}`, what: `job \`${i}\``, since: new Date(now - i * 1000).toISOString() });
  const many = Array.from({ length: 10000 }, (_, i) => row(i));
  const time = (activity) => {
    const s = { state: 'working', name: 'desk', activity };
    const t0 = performance.now();
    window.emitStatus(s);
    const t1 = performance.now();
    document.body.offsetHeight;
    const t2 = performance.now();
    return [Math.round(t1 - t0), Math.round(t2 - t1)];
  };
  const r = {};
  r.first = time(many);
  r.same = time(structuredClone(many));
  r.oneNew = time([{ id: -1, kind: 'command', what: 'x', since: many[0].since }, ...many]);
  r.allChanged = time(many.map((x) => ({ ...x, what: x.what + '!' })));
  r.allChanged2 = time(many.map((x) => ({ ...x, what: x.what + '?' })));
  const t0 = performance.now(); JSON.stringify(many); r.stringify = Math.round(performance.now() - t0);
  return r;
});
console.log(JSON.stringify(out));
await browser.close();

import { launch } from './harness.mjs';
import { openPanel, NOON } from './panel-page.mjs';
const browser = await launch();
const p = await openPanel(browser, {});
const row = (i, more = {}) => ({ id: i, kind: i % 3 ? 'command' : 'control', who: `agent ${i}`, what: `job \`${i}\``, since: new Date(NOON - i * 1000).toISOString(), ...more });
const many = Array.from({ length: 10000 }, (_, i) => row(i));
await p.page.evaluate((many) => {
  window.many = many;
  window.variants = {
    same: () => structuredClone(many),
    oneNew: () => [{ id: -1, kind: 'command', what: 'x', since: many[0].since }, ...many],
    allChanged: () => many.map((r) => ({ ...r, what: r.what + '!' })),
    allChanged2: () => many.map((r) => ({ ...r, what: r.what + '?' })),
  };
}, many);
const time = async (name) => {
  await p.page.evaluate((n) => { if (!window.variants[n] && n !== 'first') throw new Error(n + ' ' + Object.keys(window.variants)); window.next = n === 'first' ? window.many : window.variants[n](); }, name);
  const t0 = performance.now();
  await p.page.evaluate(() => { window.testBridge.emit('status', { state: 'working', name: 'desk', activity: window.next }); return document.body.offsetHeight; });
  return Math.round(performance.now() - t0);
};
const noop = async () => { const t0 = performance.now(); await p.page.evaluate(() => document.body.offsetHeight); return Math.round(performance.now() - t0); };
const out = { noop: await noop() };
for (const n of ['first', 'same', 'same', 'oneNew', 'allChanged', 'allChanged2', 'allChanged2']) out[n + (out[n] !== undefined ? '#2' : '')] = await time(n);
console.log(JSON.stringify(out));
await p.close(); await browser.close();

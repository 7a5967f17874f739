// What wraps with the default face (DejaVu Sans here): every element whose own text runs over more than one line.
import { launch } from './harness.mjs';
import { openPanel, IDLE, NOON } from './panel-page.mjs';
const b = await launch(process.env.CONF ? { env: { ...process.env, FONTCONFIG_FILE: process.env.CONF } } : {});
for (const query of ['?state=unpaired', '', '?state=paused', '?state=controlling']) {
  for (const tab of [null, 'history', 'settings', 'permissions']) {
    if (query === '?state=unpaired' && tab) continue;
    const p = await openPanel(b, { bridge: false, query, ua: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15' });
    if (tab) await p.page.click(`[data-tab="${tab}"]`);
    const wraps = await p.page.evaluate(() => {
      const out = [];
      for (const e of document.querySelectorAll('button, .who, .strong, h1, h2, .pill, .day, .chip, .since, .h-meta > span, .field b, .field span, #where')) {
        if (e.getClientRects().length === 0) continue;
        const r = document.createRange(); r.selectNodeContents(e);
        const tops = new Set([...r.getClientRects()].map((x) => Math.round(x.top)));
        if (tops.size > 1) out.push(`${e.tagName.toLowerCase()}.${e.className}: ${e.textContent.trim()}`);
      }
      return out;
    });
    console.log(query || '(working)', tab ?? 'now', JSON.stringify(wraps));
    await p.close();
  }
}
await b.close();

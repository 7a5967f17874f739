import { launch } from './harness.mjs';
const browser = await launch();
for (const [tag, css] of [['div', ''], ['li', 'ul{list-style:none}'], ['div', '*{font-family:monospace}'], ['div', 'div{font-family:"DejaVu Sans"}']]) {
const page = await browser.newPage();
await page.setContent(`<style>${css}</style><ul id=l></ul>`);
console.log(tag, css, await page.evaluate((tag) => {
  const l = document.getElementById('l');
  const r = [];
  for (let round = 0; round < 2; round++) {
  const t0 = performance.now();
  const f = document.createDocumentFragment();
  for (let i = 0; i < 10000; i++) { const li = document.createElement(tag); li.textContent = 'row ' + i + round; f.append(li); }
  l.replaceChildren(f);
  const t1 = performance.now(); document.body.offsetHeight; const t2 = performance.now();
  r.push([Math.round(t1 - t0), Math.round(t2 - t1)]);
  }
  return JSON.stringify(r);
}, tag));
await page.close();
}
await browser.close();

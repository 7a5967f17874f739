// The overlay page in headless Chromium: the host's pointer events, on Playwright's clock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launch, newContext, ORIGIN, SHOT_DIR } from './harness.mjs';
import { openPointerPage, VIEWPORT } from './pointer-page.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// Each test gets a fresh page; the page must never log an error (a policy violation included).
async function withPage(body, options) {
  const pointer = await openPointerPage(browser, options);
  try {
    await body(pointer);
    assert.deepEqual(pointer.errors, []);
  } finally {
    await pointer.context.close();
  }
}

// What the page shows, read in one go.
function snapshot(page) {
  return page.evaluate(() => {
    const hand = document.getElementById('hand');
    const who = document.getElementById('who');
    const bubble = document.getElementById('bubble');
    const marks = (selector) =>
      [...document.querySelectorAll(selector)].map((mark) => ({
        className: mark.className,
        left: mark.style.left,
        top: mark.style.top,
        text: mark.textContent,
        dy: mark.style.getPropertyValue('--dy'),
      }));
    return {
      hidden: hand.hidden,
      on: hand.classList.contains('on'),
      press: hand.classList.contains('press'),
      transform: hand.style.transform,
      durations: hand.style.transitionDuration,
      opacity: getComputedStyle(hand).opacity,
      who: who.textContent,
      bubble: bubble.hidden ? null : bubble.textContent,
      rings: marks('body > .ripple'),
      scrolls: marks('body > .scroll'),
      paths: [...document.getElementById('trail').children].map((svg) => ({
        tag: svg.namespaceURI + ' ' + svg.localName,
        lines: [...svg.children].map((line) =>
          Object.fromEntries([...line.attributes].map((a) => [a.name, a.value])),
        ),
      })),
    };
  });
}

// Delivers `event` and lists the CSS transitions then running on the hand. CSS transitions run on
// the browser's own time, not on the test clock, so they are read in the same task, before a frame
// of the browser can start or end one. With `frame`, the page's next animation frame runs in that
// task too, as a browser runs it before it next computes styles.
function emitWatching(page, event, { frame = false } = {}) {
  return page.evaluate(
    ({ event, frame }) => {
      const callbacks = [];
      const request = window.requestAnimationFrame;
      if (frame) window.requestAnimationFrame = (callback) => callbacks.push(callback);
      try {
        window.testBridge.emit('pointer', event);
      } finally {
        window.requestAnimationFrame = request;
      }
      for (const callback of callbacks) callback(performance.now());
      return document.getElementById('hand').getAnimations().map((animation) => {
        const timing = animation.effect.getTiming();
        return [animation.transitionProperty, timing.duration, timing.easing];
      });
    },
    { event, frame },
  );
}

const easing = 'cubic-bezier(0.45, 0, 0.2, 1)';
const shown = { type: 'show', who: 'Quill', start: { x: 100, y: 80 } };

describe('page', () => {
  test('holds the trail, the hidden hand with picture, label and hidden bubble, then the script', () =>
    withPage(async ({ page }) => {
      const structure = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        title: document.title,
        body: [...document.body.children].map((e) => `${e.localName}#${e.id}`),
        hand: [...document.getElementById('hand').children].map((e) => `${e.localName}#${e.id}`),
        picture: document.querySelector('#hand img').getAttribute('src'),
        alt: document.querySelector('#hand img').getAttribute('alt'),
        pictureWidth: document.querySelector('#hand img').naturalWidth,
        inline: [...document.scripts].filter((s) => !s.src).length,
      }));
      assert.deepEqual(structure, {
        lang: 'en',
        charset: 'UTF-8',
        title: 'quillory pointer',
        body: ['div#trail', 'div#hand', 'script#'],
        hand: ['img#', 'span#who', 'span#bubble'],
        picture: 'pointer.svg',
        alt: '',
        pictureWidth: 72,
        inline: 0,
      });
      const state = await snapshot(page);
      assert.equal(state.hidden, true);
      assert.equal(state.opacity, '0');
      assert.equal(state.bubble, null);
      assert.deepEqual(state.paths, []);
    }));

  test('its face: the desktop\'s own before the generic sans-serif', () =>
    withPage(async ({ page }) => {
      const families = await page.evaluate(() => getComputedStyle(document.body).fontFamily
        .split(',').map((f) => f.trim().replace(/^"(.*)"$/, '$1')));
      assert.deepEqual(families, ['-apple-system', 'BlinkMacSystemFont', 'SF Pro Text', 'system-ui', 'sans-serif']);
    }));

  test('subscribes once to "pointer" and calls no host command', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await emit({ type: 'click', x: 1, y: 1 });
      await run(2000);
      const calls = await page.evaluate(() => window.testBridge.calls);
      assert.deepEqual(calls, { listen: ['pointer'], invoke: [] });
    }));
});

describe('show', () => {
  const cases = [
    { name: 'beside start', start: { x: 100, y: 80 }, at: [136, 108] },
    { name: 'start missing: the page centre', start: undefined, at: [436, 328] },
    { name: 'start null: the page centre', start: null, at: [436, 328] },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withPage(async ({ page, emit, run }) => {
        await emit({ type: 'show', who: 'Quill', start: c.start });
        let state = await snapshot(page);
        assert.equal(state.hidden, false);
        assert.equal(state.who, 'Quill');
        assert.equal(state.transform, `translate(${c.at[0]}px, ${c.at[1]}px)`);
        assert.equal(state.durations, '0ms, 200ms');
        assert.equal(state.on, false, 'the fade starts on the next frame');
        await run(16);
        state = await snapshot(page);
        assert.equal(state.on, true);
        // The fingertip, 16.5 px across and 4.4 px down the hand, lies on the point.
        const box = await page.evaluate(() => {
          const r = document.getElementById('hand').getBoundingClientRect();
          return [r.left, r.top, r.width, r.height];
        });
        assert.deepEqual(box.map((v) => Math.round(v * 10) / 10), [
          c.at[0] - 16.5,
          c.at[1] - 4.4,
          40,
          40,
        ]);
      }),
    );
  }

  test('fades the hand in over 200 ms, also when the next frame follows at once', () =>
    withPage(async ({ page, emit, run }) => {
      assert.deepEqual(await emitWatching(page, shown, { frame: true }), [['opacity', 200, easing]]);
      // Shown again after a hide, it fades in again.
      await emit({ type: 'hide' });
      await run(250);
      assert.deepEqual(await emitWatching(page, shown, { frame: true }), [['opacity', 200, easing]]);
    }));

  test('without who: an empty label that still draws its blue pill', () =>
    withPage(async ({ page, emit, run }) => {
      await emit({ type: 'show', start: { x: 10, y: 10 } });
      await run(16);
      const label = await page.evaluate(() => {
        const who = document.getElementById('who');
        const r = who.getBoundingClientRect();
        return { text: who.textContent, width: r.width, height: r.height,
                 background: getComputedStyle(who).backgroundColor };
      });
      assert.equal(label.text, '');
      assert.equal(label.width, 18);
      assert.ok(label.height >= 8, `height ${label.height}`);
      assert.equal(label.background, 'rgb(61, 139, 255)');
    }));

  test('while shown: the label is replaced and the hand jumps at once', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await run(16);
      await emit({ type: 'move', x: 300, y: 300, ms: 400 });
      await run(100);
      await emit({ type: 'show', who: 'Other', start: { x: 500, y: 20 } });
      const state = await snapshot(page);
      assert.equal(state.who, 'Other');
      assert.equal(state.transform, 'translate(536px, 48px)');
      assert.equal(state.durations, '0ms, 200ms');
      assert.equal(state.on, true);
      assert.equal(state.hidden, false);
    }));
});

describe('move', () => {
  test('moves the fingertip over ms with the hand easing', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await run(16);
      const running = await emitWatching(page, { type: 'move', x: 320, y: 240, ms: 450 });
      assert.deepEqual(running.filter(([property]) => property === 'transform'), [
        ['transform', 450, easing],
      ]);
      const state = await snapshot(page);
      assert.equal(state.transform, 'translate(320px, 240px)');
      assert.equal(state.durations, '450ms, 200ms');
    }));

  test('before any show: the hand stays invisible, but it and the scroll point move', () =>
    withPage(async ({ page, emit, run }) => {
      await emit({ type: 'move', x: 120, y: 90, ms: 300 });
      await run(1000);
      let state = await snapshot(page);
      assert.equal(state.hidden, true);
      assert.equal(state.opacity, '0');
      assert.equal(state.transform, 'translate(120px, 90px)');
      await emit({ type: 'scroll', dy: 1 });
      state = await snapshot(page);
      assert.deepEqual([state.scrolls[0].left, state.scrolls[0].top], ['120px', '90px']);
      await emit(shown);
      state = await snapshot(page);
      assert.equal(state.transform, 'translate(136px, 108px)');
    }));
});

describe('click', () => {
  // Ring counts sampled at these times after the click: rings start every 140 ms and live 600 ms.
  const times = [1, 139, 140, 280, 599, 600, 740, 880];
  const cases = [
    { name: 'count 3', count: 3, rings: [1, 1, 2, 3, 3, 2, 1, 0] },
    { name: 'count 0', count: 0, rings: [1, 1, 1, 1, 1, 0, 0, 0] },
    { name: 'count -1', count: -1, rings: [1, 1, 1, 1, 1, 0, 0, 0] },
    { name: 'count null', count: null, rings: [1, 1, 1, 1, 1, 0, 0, 0] },
    { name: 'count missing', count: undefined, rings: [1, 1, 1, 1, 1, 0, 0, 0] },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withPage(async ({ page, emit, run }) => {
        await emit(shown);
        await run(16);
        const before = (await snapshot(page)).transform;
        await emit({ type: 'click', x: 250, y: 150, count: c.count });
        assert.equal((await snapshot(page)).press, true);
        let now = 0;
        const seen = [];
        for (const t of times) {
          await run(t - now);
          now = t;
          const state = await snapshot(page);
          seen.push(state.rings.length);
          if (t === 139) assert.equal(state.press, true, 'pressed for 140 ms');
          if (t === 140) assert.equal(state.press, false, 'released after 140 ms');
          for (const ring of state.rings) {
            assert.deepEqual([ring.className, ring.left, ring.top], ['ripple', '250px', '150px']);
          }
          assert.equal(state.transform, before, 'a click does not move the hand');
        }
        assert.deepEqual(seen, c.rings);
      }),
    );
  }

  test('rings are blue, amber for the right button, and grow and fade in 520 ms', () =>
    withPage(async ({ page, emit, run }) => {
      await emit({ type: 'click', x: 40, y: 40, button: 'left' });
      await emit({ type: 'click', x: 80, y: 40, button: 'right' });
      await run(1);
      const rings = await page.evaluate(() =>
        [...document.querySelectorAll('.ripple')].map((ring) => {
          const [animation] = ring.getAnimations();
          const timing = animation.effect.getTiming();
          const start = getComputedStyle(ring);
          const look = [ring.className, start.borderTopColor, start.borderTopWidth, start.width];
          animation.pause();
          animation.currentTime = 520;
          const end = getComputedStyle(ring);
          return [...look, animation.animationName, timing.duration, timing.fill,
                  end.transform, end.opacity];
        }),
      );
      const grown = 'matrix(3.2, 0, 0, 3.2, 0, 0)';
      assert.deepEqual(rings, [
        ['ripple', 'rgb(61, 139, 255)', '3px', '14px', 'ripple', 520, 'forwards', grown, '0'],
        ['ripple right', 'rgb(245, 158, 11)', '3px', '14px', 'ripple', 520, 'forwards', grown, '0'],
      ]);
    }));
});

describe('bounds', () => {
  // Rings a click draws in all, counted as they are appended.
  async function ringsOf(page, emit, run, click) {
    await page.evaluate(() => {
      window.ringCount = 0;
      window.ringObserver?.disconnect();
      window.ringObserver = new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) if (n.classList?.contains('ripple')) window.ringCount += 1;
        }
      });
      window.ringObserver.observe(document.body, { childList: true });
    });
    await emit({ type: 'click', x: 10, y: 10, ...click });
    await run(5000);
    return page.evaluate(() => ({ count: window.ringCount, left: document.querySelectorAll('.ripple').length }));
  }
  const rings = [
    // count, rings drawn
    [3, 3], [10, 10], [11, 10], [1e6, 10], [1e7, 10], [Infinity, 1], ['5', 1], [{ toString: 1 }, 1], [true, 1],
  ];
  test('a click draws at most 10 rings', () =>
    withPage(async ({ page, emit, run }) => {
      for (const [count, want] of rings) {
        assert.deepEqual(await ringsOf(page, emit, run, { count }), { count: want, left: 0 },
          typeof count === 'object' ? 'an object' : String(count));
      }
    }));

  const durations = [
    // ms as sent, the move's duration
    [450, '450ms'], [10_000, '10000ms'], [10_001, '10000ms'], [1e9, '10000ms'], [-5, '0ms'],
    [null, '0ms'], [undefined, '0ms'], ['300', '0ms'], [{ toString: 1 }, '0ms'], [NaN, '0ms'],
  ];
  const named = (v) => (typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v));
  test('move and drag take 0 to 10 s', () =>
    withPage(async ({ page, emit, run }) => {
      for (const [ms, want] of durations) {
        await emit({ type: 'move', x: 5, y: 5, ms });
        assert.equal((await snapshot(page)).durations, `${want}, 200ms`, `move ${named(ms)}`);
        await emit({ type: 'drag', x: 5, y: 5, toX: 9, toY: 9, ms });
        assert.equal((await snapshot(page)).durations, `${want}, 200ms`, `drag ${named(ms)}`);
        await run(parseInt(want, 10) + 499);
        assert.equal((await snapshot(page)).paths.length, 1, `drag ${named(ms)}: the path is still up`);
        await run(1);
        assert.equal((await snapshot(page)).paths.length, 0, `drag ${named(ms)}: the path is gone`);
      }
    }));
});

describe('values of another type', () => {
  const odd = { toString: 1 };
  test('draw as absent instead of throwing', () =>
    withPage(async ({ page, emit, run }) => {
      await emit({ type: 'show', who: odd, start: { x: odd, y: 80 } });
      await run(16);
      let state = await snapshot(page);
      assert.deepEqual([state.hidden, state.on, state.who, state.transform],
        [false, true, '', 'translate(436px, 108px)']);
      await emit({ type: 'show', who: 42, start: odd });
      state = await snapshot(page);
      assert.deepEqual([state.who, state.transform], ['42', 'translate(436px, 328px)']);
      await emit({ type: 'move', x: odd, y: [1], ms: 0 });
      assert.equal((await snapshot(page)).transform, 'translate(0px, 0px)');
      await emit({ type: 'click', x: odd, y: 7, count: 1, button: odd });
      await run(1);
      assert.deepEqual((await snapshot(page)).rings.map((r) => [r.className, r.left, r.top]), [['ripple', '0px', '7px']]);
      await emit({ type: 'drag', x: odd, y: 1, toX: 2, toY: odd, ms: 100 });
      assert.deepEqual((await snapshot(page)).paths[0].lines.map((l) => [l.x1, l.y1, l.x2, l.y2]), [['0', '1', '2', '0']]);
      await emit({ type: 'type', label: odd });
      assert.equal((await snapshot(page)).bubble, '');
      await emit({ type: 'scroll', dy: odd });
      assert.equal((await snapshot(page)).scrolls[0].text, '↑');
      await emit({ type: odd });
      await emit({ type: { type: 'show' } });
    }));
});

describe('drag', () => {
  const line = (x1, y1, x2, y2) => ({
    x1, y1, x2, y2,
    stroke: '#3d8bff',
    'stroke-width': '4',
    'stroke-linecap': 'round',
    'stroke-dasharray': '2 9',
  });
  const svg = 'http://www.w3.org/2000/svg svg';

  test('draws a dashed path, moves the pressed hand, and clears both after ms + 500', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await run(16);
      await emit({ type: 'drag', x: 100, y: 100, toX: 400, toY: 200, ms: 300 });
      let state = await snapshot(page);
      assert.deepEqual(state.paths, [{ tag: svg, lines: [line('100', '100', '400', '200')] }]);
      assert.equal(state.press, true);
      assert.equal(state.transform, 'translate(400px, 200px)');
      assert.equal(state.durations, '300ms, 200ms');
      const box = await page.evaluate(() => {
        const r = document.querySelector('#trail svg').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];
      });
      assert.deepEqual(box, [0, 0, VIEWPORT.width, VIEWPORT.height]);
      await run(799);
      assert.equal((await snapshot(page)).paths.length, 1);
      await run(1);
      state = await snapshot(page);
      assert.deepEqual(state.paths, []);
      assert.equal(state.press, false);
    }));

  test('two overlapping drags: each path goes at its own time; the first ends the press', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await run(16);
      await emit({ type: 'drag', x: 10, y: 10, toX: 50, toY: 50, ms: 300 });
      await run(200);
      await emit({ type: 'drag', x: 50, y: 50, toX: 90, toY: 20, ms: 600 });
      await run(599); // 799 ms after the first
      assert.equal((await snapshot(page)).paths.length, 2);
      await run(1);
      let state = await snapshot(page);
      assert.deepEqual(state.paths, [{ tag: svg, lines: [line('50', '50', '90', '20')] }]);
      assert.equal(state.press, false, "the first drag's timer releases the hand");
      assert.equal(state.transform, 'translate(90px, 20px)');
      await run(499); // 1099 ms after the second
      assert.equal((await snapshot(page)).paths.length, 1);
      await run(1);
      state = await snapshot(page);
      assert.deepEqual(state.paths, []);
    }));
});

describe('type', () => {
  test('a second text within 900 ms replaces the first and stays 900 ms from then', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await emit({ type: 'type', label: 'git status' });
      assert.equal((await snapshot(page)).bubble, 'git status');
      await run(500);
      await emit({ type: 'type', label: 'ls' });
      assert.equal((await snapshot(page)).bubble, 'ls');
      await run(899);
      assert.equal((await snapshot(page)).bubble, 'ls');
      await run(1);
      assert.equal((await snapshot(page)).bubble, null);
    }));
});

describe('scroll', () => {
  const cases = [
    { name: 'dy > 0: down', dy: 3, text: '↓', drift: '18px', end: 18 },
    { name: 'dy 0: up', dy: 0, text: '↑', drift: '-18px', end: -18 },
    { name: 'dy < 0: up', dy: -3, text: '↑', drift: '-18px', end: -18 },
    { name: 'dy missing: up', dy: undefined, text: '↑', drift: '-18px', end: -18 },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withPage(async ({ page, emit, run }) => {
        await emit(shown);
        await emit({ type: 'move', x: 200, y: 150, ms: 100 });
        await emit({ type: 'scroll', dy: c.dy });
        const state = await snapshot(page);
        assert.deepEqual(state.scrolls, [
          { className: 'scroll', left: '200px', top: '150px', text: c.text, dy: c.drift, },
        ]);
        // At the end of its 600 ms it has faded out, drifted by --dy, and stays so.
        const end = await page.evaluate(() => {
          const mark = document.querySelector('.scroll');
          const [animation] = mark.getAnimations();
          animation.pause();
          animation.currentTime = 600;
          const style = getComputedStyle(mark);
          return [animation.animationName, animation.effect.getTiming().fill,
                  style.opacity, new DOMMatrix(style.transform).f];
        });
        assert.deepEqual(end, ['fadeout', 'forwards', '0', c.end]);
        await run(649);
        assert.equal((await snapshot(page)).scrolls.length, 1);
        await run(1);
        assert.deepEqual((await snapshot(page)).scrolls, []);
      }),
    );
  }
});

describe('hide', () => {
  test('fades the hand out and hides it after 250 ms', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await run(16);
      assert.equal((await snapshot(page)).on, true);
      // A fade-out that cuts the fade-in short would be shortened with it.
      await page.evaluate(() => {
        for (const animation of document.getElementById('hand').getAnimations()) animation.finish();
      });
      const running = await emitWatching(page, { type: 'hide' });
      assert.deepEqual(running, [['opacity', 200, easing]]);
      let state = await snapshot(page);
      assert.equal(state.on, false);
      assert.equal(state.hidden, false);
      await run(249);
      assert.equal((await snapshot(page)).hidden, false);
      await run(1);
      state = await snapshot(page);
      assert.equal(state.hidden, true);
      assert.equal(state.opacity, '0');
    }));

  test('a show within the 250 ms cancels the hide: the next session keeps its hand', () =>
    withPage(async ({ page, emit, run, keeps }) => {
      await emit(shown);
      await run(300);
      await emit({ type: 'hide' });
      await run(100);
      await emit({ type: 'show', who: 'Again', start: { x: 10, y: 10 } });
      await run(16);
      // Long after the first session's 250 ms, the second one's hand still shows.
      await run(1000);
      const state = await snapshot(page);
      assert.deepEqual([state.hidden, state.on, state.who], [false, true, 'Again']);
      assert.equal(await keeps(), true, 'the second session keeps its page');
      // And its own hide ends it as usual.
      await emit({ type: 'hide' });
      await run(250);
      assert.equal((await snapshot(page)).hidden, true);
      assert.equal(await keeps(), false);
    }));

  test('a second hide within the 250 ms keeps the first one\'s time', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await run(300);
      await emit({ type: 'hide' });
      await run(200);
      await emit({ type: 'hide' });
      await run(49);
      assert.equal((await snapshot(page)).hidden, false);
      await run(1);
      assert.equal((await snapshot(page)).hidden, true);
    }));
});

describe('kept while hidden', () => {
  test('the page asks to be kept from "show" until the hand has gone after "hide"', () =>
    withPage(async ({ emit, run, keeps }) => {
      assert.equal(await keeps(), false, 'before any session');
      await emit(shown);
      assert.equal(await keeps(), true);
      // Moves, clicks and the like while it shows, and however long a pause.
      await emit({ type: 'move', x: 300, y: 300, ms: 400 });
      await run(60_000);
      assert.equal(await keeps(), true);
      await emit({ type: 'hide' });
      await run(249);
      assert.equal(await keeps(), true, 'the hand still fades out');
      await run(1);
      assert.equal(await keeps(), false);
      await emit({ type: 'move', x: 10, y: 10 });
      assert.equal(await keeps(), false, 'a move does not bring the hand back');
    }));
});

describe('other events', () => {
  test('an unknown type, or a payload that is not an event, changes nothing', () =>
    withPage(async ({ page, emit, run }) => {
      await emit(shown);
      await run(16);
      const dom = () => page.evaluate(() => document.body.innerHTML);
      const before = await dom();
      for (const event of [{ type: 'conceal' }, { type: 'Show', who: 'x' }, { type: 'hide ' },
                           { type: 'toString' }, {}, 42, null, ['show'], 'show']) {
        await emit(event);
        await run(1000);
      }
      assert.equal(await dom(), before);
    }));

  test('markup in who and label is shown as plain text', () =>
    withPage(async ({ page, emit }) => {
      const who = '<img src=x>Agent &amp; <b>co</b>';
      const label = '</span><i>typed</i> & more';
      await emit({ type: 'show', who, start: { x: 10, y: 10 } });
      await emit({ type: 'type', label });
      const shownText = await page.evaluate(() => ({
        who: document.getElementById('who').textContent,
        bubble: document.getElementById('bubble').textContent,
        elements: document.querySelectorAll('#who *, #bubble *').length,
      }));
      assert.deepEqual(shownText, { who, bubble: label, elements: 0 });
    }));
});

// The pixels of a PNG, decoded by the browser: [r, g, b, a] at each of `points`.
async function pixels(png, points) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(
      async ({ data, points }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        return points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data]);
      },
      { data: png.toString('base64'), points },
    );
  } finally {
    await page.close();
  }
}

// A screenshot without the page's background, kept in the build folder to be looked at.
async function screenshot(page, name) {
  const png = await page.screenshot({ omitBackground: true });
  await mkdir(SHOT_DIR, { recursive: true });
  await writeFile(path.join(SHOT_DIR, name), png);
  return png;
}

const yellow = ([r, g, b, a]) => r > 200 && g > 190 && b < 120 && a > 200;

describe('picture', () => {
  test('the hand with a ring, a drag path and the bubble on a transparent page', () =>
    withPage(async ({ page, emit, run }) => {
      await emit({ type: 'show', who: 'Quill', start: { x: 200, y: 220 } });
      await run(16);
      await emit({ type: 'drag', x: 150, y: 330, toX: 330, toY: 250, ms: 400 });
      await emit({ type: 'click', x: 150, y: 330, count: 1 });
      await emit({ type: 'type', label: 'hello, world' });
      await run(1);
      // Settle the moves and fades and hold the ring a third of the way out.
      const points = await page.evaluate(() => {
        for (const animation of document.getAnimations()) {
          if (animation instanceof CSSTransition) animation.finish();
          else {
            animation.pause();
            animation.currentTime = 150;
          }
        }
        const picture = document.querySelector('#hand img').getBoundingClientRect();
        const bubble = document.getElementById('bubble').getBoundingClientRect();
        return [
          [picture.x + picture.width / 2, picture.y + picture.height / 2],
          [bubble.x + 4, bubble.y + bubble.height / 2],
        ];
      });
      const shot = await screenshot(page, 'pointer.png');
      // The path starts under the ring's hole; the ring (3 px off its point) is half faded.
      const scaled = [[5, 5], ...points, [150, 330], [153, 333 - 14]].map(([x, y]) => [
        Math.round(x * 2),
        Math.round(y * 2),
      ]);
      const [corner, hand, bubble, start, ring] = await pixels(shot, scaled);
      assert.equal(corner[3], 0, 'the page itself is transparent');
      assert.ok(yellow(hand), `hand ${hand}`);
      assert.deepEqual(bubble, [17, 17, 17, 255]);
      assert.deepEqual(start, [61, 139, 255, 255]);
      // Half-transparent pixels come back from premultiplied alpha, off by a unit or two.
      assert.ok(ring.slice(0, 3).every((v, i) => Math.abs(v - start[i]) <= 3), `ring ${ring}`);
      assert.ok(ring[3] > 50 && ring[3] < 250, `ring ${ring}`);
    }, { deviceScaleFactor: 2 }));

  test('pointer.svg: a yellow hand, index finger up, on nothing', async () => {
    const context = await newContext(browser, { viewport: { width: 72, height: 72 },
                                                deviceScaleFactor: 8 });
    try {
      const page = await context.newPage();
      await page.goto(`${ORIGIN}/pointer.svg`);
      const viewBox = await page.evaluate(() => document.documentElement.getAttribute('viewBox'));
      assert.equal(viewBox, '0 0 72 72');
      const shot = await screenshot(page, 'pointer-hand.png');
      // Index finger at (29.5, 20), fingertip outline just under 11% down, folded fingers, palm.
      const at = (x, y) => [Math.round(x * 8), Math.round(y * 8)];
      const [corner, finger, above, tip, palm] = await pixels(shot, [
        at(2, 2), at(29.5, 20), at(29.5, 5), at(29.5, 7.5), at(40, 52),
      ]);
      assert.equal(corner[3], 0);
      assert.equal(above[3], 0, 'nothing above the fingertip');
      assert.ok(tip[0] < 40 && tip[3] > 200, `outline at the tip ${tip}`);
      assert.ok(yellow(finger), `finger ${finger}`);
      assert.ok(yellow(palm), `palm ${palm}`);
    } finally {
      await context.close();
    }
  });
});

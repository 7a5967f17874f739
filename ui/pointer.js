// The overlay's page: draws the agent's hand, its clicks, drags, typing and scrolling as the host
// relays them in the event "pointer". Points are already in this page's CSS pixels.
'use strict';

const SVG_NS = 'http://www.w3.org/2000/svg';
const trail = document.getElementById('trail');
const hand = document.getElementById('hand');
const who = document.getElementById('who');
const bubble = document.getElementById('bubble');

// Bounds that real use stays well inside, so that one odd event cannot hold the page for long or
// leave marks up for days.
const MAX_RINGS = 10;
const MAX_MS = 10_000;

// The daemon's values are read by type, so an unexpected one draws as absent instead of throwing
// halfway through an event.
const number = (v, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const text = (v) => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');
const duration = (ms) => Math.min(MAX_MS, Math.max(0, number(ms)));

// Where the fingertip was last put; scroll marks are drawn there.
let at = { x: 0, y: 0 };
let bubbleTimer = null;
// The pending end of the hand after a "hide"; the next session's "show" cancels it.
let hideTimer = null;

function place(x, y, ms) {
  // Only the move takes `ms`; the fade keeps its own 200 ms.
  hand.style.transitionDuration = `${ms}ms, 200ms`;
  hand.style.transform = `translate(${x}px, ${y}px)`;
  at = { x, y };
}

function ripple(x, y, right, delay = 0) {
  setTimeout(() => {
    const ring = document.createElement('div');
    ring.className = right ? 'ripple right' : 'ripple';
    ring.style.left = `${x}px`;
    ring.style.top = `${y}px`;
    document.body.append(ring);
    setTimeout(() => ring.remove(), 600);
  }, delay);
}

function say(text, ms = 900) {
  bubble.textContent = text;
  bubble.hidden = false;
  clearTimeout(bubbleTimer);
  bubbleTimer = setTimeout(() => {
    bubble.hidden = true;
    bubbleTimer = null;
  }, ms);
}

function show(event) {
  // A session that follows the last one at once keeps its hand, as the host keeps the overlay.
  clearTimeout(hideTimer);
  hideTimer = null;
  who.textContent = text(event.who);
  hand.hidden = false;
  // Without a usable start the hand appears at the centre of the page.
  const start = event.start;
  place(number(start?.x, innerWidth / 2) + 36, number(start?.y, innerHeight / 2) + 28, 0);
  // Settle the unhidden hand at opacity 0 now: a hand that only enters the layout together with
  // the class `on` would appear at full opacity instead of fading in.
  void getComputedStyle(hand).opacity;
  requestAnimationFrame(() => hand.classList.add('on'));
}

function click(event) {
  hand.classList.add('press');
  setTimeout(() => hand.classList.remove('press'), 140);
  // A missing or non-numeric count still clicks once.
  const n = Math.min(MAX_RINGS, Math.max(1, number(event.count)));
  const [x, y] = [number(event.x), number(event.y)];
  for (let i = 0; i < n; i++) ripple(x, y, event.button === 'right', i * 140);
}

function drag(event) {
  const [x, y, toX, toY] = [event.x, event.y, event.toX, event.toY].map((v) => number(v));
  const ms = duration(event.ms);
  const svg = document.createElementNS(SVG_NS, 'svg');
  const line = document.createElementNS(SVG_NS, 'line');
  const attributes = {
    x1: x,
    y1: y,
    x2: toX,
    y2: toY,
    stroke: '#3d8bff',
    'stroke-width': '4',
    'stroke-linecap': 'round',
    'stroke-dasharray': '2 9',
  };
  for (const [name, value] of Object.entries(attributes)) line.setAttribute(name, value);
  svg.append(line);
  trail.append(svg);
  hand.classList.add('press');
  place(toX, toY, ms);
  // Each drag ends by its own timer, even when a later drag still runs.
  setTimeout(() => {
    hand.classList.remove('press');
    svg.remove();
  }, ms + 500);
}

function scroll(event) {
  const down = number(event.dy) > 0;
  const mark = document.createElement('div');
  mark.className = 'scroll';
  mark.textContent = down ? '↓' : '↑';
  mark.style.left = `${at.x}px`;
  mark.style.top = `${at.y}px`;
  mark.style.setProperty('--dy', down ? '18px' : '-18px');
  document.body.append(mark);
  setTimeout(() => mark.remove(), 650);
}

function hide() {
  hand.classList.remove('on');
  // As with the host's hide of the overlay, a second "hide" meanwhile keeps the first one's time.
  hideTimer ??= setTimeout(() => {
    hand.hidden = true;
    hideTimer = null;
  }, 250);
}

const actions = {
  show,
  move: (event) => place(number(event.x), number(event.y), duration(event.ms)),
  click,
  drag,
  type: (event) => say(text(event.label)),
  scroll,
  hide,
};

// The shell may make a page anew for a window that has stayed hidden a while. While the hand
// shows, a session is on (concealed, perhaps) and a new page, which shows the hand only at the next
// "show", would lose it.
window.bridge.keepWhileHidden(() => !hand.hidden);

window.bridge.listen('pointer', (event) => {
  const type = event?.type;
  const action = typeof type === 'string' && Object.hasOwn(actions, type) ? actions[type] : undefined;
  action?.(event);
});

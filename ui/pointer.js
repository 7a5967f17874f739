// The overlay's page: draws the agent's hand, its clicks, drags, typing and scrolling as the host
// relays them in the event "pointer". Points are already in this page's CSS pixels.
'use strict';

const SVG_NS = 'http://www.w3.org/2000/svg';
const trail = document.getElementById('trail');
const hand = document.getElementById('hand');
const who = document.getElementById('who');
const bubble = document.getElementById('bubble');

// Where the fingertip was last put; scroll marks are drawn there.
let at = { x: 0, y: 0 };
let bubbleTimer = null;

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
  who.textContent = event.who ?? '';
  hand.hidden = false;
  const start = event.start ?? { x: innerWidth / 2, y: innerHeight / 2 };
  place(start.x + 36, start.y + 28, 0);
  // Settle the unhidden hand at opacity 0 now: a hand that only enters the layout together with
  // the class `on` would appear at full opacity instead of fading in.
  void getComputedStyle(hand).opacity;
  requestAnimationFrame(() => hand.classList.add('on'));
}

function click(event) {
  hand.classList.add('press');
  setTimeout(() => hand.classList.remove('press'), 140);
  // A missing or non-numeric count still clicks once.
  const n = Math.max(1, Number(event.count) || 0);
  for (let i = 0; i < n; i++) ripple(event.x, event.y, event.button === 'right', i * 140);
}

function drag(event) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  const line = document.createElementNS(SVG_NS, 'line');
  const attributes = {
    x1: event.x,
    y1: event.y,
    x2: event.toX,
    y2: event.toY,
    stroke: '#3d8bff',
    'stroke-width': '4',
    'stroke-linecap': 'round',
    'stroke-dasharray': '2 9',
  };
  for (const [name, value] of Object.entries(attributes)) line.setAttribute(name, value);
  svg.append(line);
  trail.append(svg);
  hand.classList.add('press');
  place(event.toX, event.toY, event.ms);
  // Each drag ends by its own timer, even when a later drag still runs.
  setTimeout(() => {
    hand.classList.remove('press');
    svg.remove();
  }, event.ms + 500);
}

function scroll(event) {
  const down = event.dy > 0;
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
  // Not cancelled by a later "show": the host hides the whole overlay just after this anyway.
  setTimeout(() => {
    hand.hidden = true;
  }, 250);
}

const actions = {
  show,
  move: (event) => place(event.x, event.y, event.ms),
  click,
  drag,
  type: (event) => say(event.label),
  scroll,
  hide,
};

window.bridge.listen('pointer', (event) => {
  const action = Object.hasOwn(actions, event?.type) ? actions[event.type] : undefined;
  action?.(event);
});

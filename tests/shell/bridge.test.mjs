// The page bridge scripts, run in a fresh JavaScript realm against a fake message handler that
// answers the way the shell does: a value, or an Error whose message is the refusal text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const core = new URL('../../shell/core/', import.meta.url);
const scripts = ['bridge.js', 'autostart.js', 'positioner.js']
  .map((name) => readFileSync(new URL(name, core), 'utf8'));

// `answer(call)` gives the shell's reply to one parsed call: a value, or {refuse: text}.
function page(answer = () => null) {
  const sent = [];
  const realm = vm.createContext({ queueMicrotask });
  realm.window = realm;
  realm.webkit = {
    messageHandlers: {
      quillory: {
        postMessage(text) {
          const call = JSON.parse(text);
          sent.push({ text, call });
          const reply = answer(call);
          return reply !== null && typeof reply === 'object' && 'refuse' in reply
            ? Promise.reject(new Error(reply.refuse))
            : Promise.resolve(reply);
        },
      },
    },
  };
  for (const script of scripts) vm.runInContext(script, realm);
  return { window: realm, sent, run: (code) => vm.runInContext(code, realm) };
}

// The shell's side of event subscriptions: ids from 1.
function subscriptions(call) {
  if (call.cmd === 'event.listen') return ++subscriptions.next;
  return null;
}

test('invoke sends the command with its arguments and resolves with the answer', async () => {
  const p = page((call) => ({ echoed: call }));
  assert.deepEqual(await p.window.bridge.invoke('pair', { code: 'AB', server: null }),
    { echoed: { cmd: 'pair', args: { code: 'AB', server: null } } });
  await p.window.bridge.invoke('status');
  assert.equal(p.sent[1].text, '{"cmd":"status"}');
});

test('invoke sends bytes as raw', async () => {
  const p = page();
  await p.window.bridge.invoke('upload', p.run('new Uint8Array([0, 7, 255])'));
  await p.window.bridge.invoke('upload', p.run('new Uint8Array([1, 2]).buffer'));
  assert.deepEqual(p.sent.map((s) => s.call), [
    { cmd: 'upload', raw: [0, 7, 255] },
    { cmd: 'upload', raw: [1, 2] },
  ]);
});

test('a refusal rejects with the plain text', async () => {
  const p = page(() => ({ refuse: 'command window.hide not allowed on window `panel`' }));
  await assert.rejects(p.window.bridge.invoke('window.hide'),
    (error) => error === 'command window.hide not allowed on window `panel`');
});

test('a missing transport or a bad name rejects instead of throwing', async () => {
  const p = page();
  delete p.window.webkit;
  await assert.rejects(p.window.bridge.invoke('status'), (error) => typeof error === 'string');
  await assert.rejects(page().window.bridge.invoke(5), (error) => error === 'the command name is not a string');
});

test('listen subscribes, delivers payloads of its event only, and unlistens once', async () => {
  subscriptions.next = 0;
  const p = page(subscriptions);
  const got = [];
  const stop = await p.window.bridge.listen('status', (payload) => got.push(payload));
  const other = await p.window.bridge.listen('pointer', () => got.push('wrong'));
  assert.deepEqual(p.sent.map((s) => s.call), [
    { cmd: 'event.listen', args: { event: 'status' } },
    { cmd: 'event.listen', args: { event: 'pointer' } },
  ]);
  p.window.__quillory_deliver('status', '{"state":"idle"}');
  p.window.__quillory_deliver('unknown', '1');
  // Parsed in the page's own realm, so compared by their JSON text.
  assert.equal(JSON.stringify(got), '[{"state":"idle"}]');

  await stop();
  await stop();
  assert.deepEqual(p.sent.slice(2).map((s) => s.call),
    [{ cmd: 'event.unlisten', args: { event: 'status', id: 1 } }]);
  p.window.__quillory_deliver('status', '{"state":"working"}');
  assert.equal(JSON.stringify(got), '[{"state":"idle"}]');
  assert.equal(typeof other, 'function');
});

test('events that come with the answer to a subscription reach its handler', async () => {
  // The shell hands a new page what it kept for it while answering the page's first
  // subscription, so those events arrive before the answer does.
  let p;
  p = page((call) => {
    if (call.cmd !== 'event.listen') return null;
    p.window.__quillory_deliver('pointer', '{"type":"show"}');
    p.window.__quillory_deliver('pointer', '{"type":"move"}');
    return 1;
  });
  const got = [];
  await p.window.bridge.listen('pointer', (payload) => got.push(payload.type));
  p.window.__quillory_deliver('pointer', '{"type":"click"}');
  assert.deepEqual(got, ['show', 'move', 'click']);
});

test('a refused subscription rejects and installs no handler', async () => {
  const p = page(() => ({ refuse: 'command event.listen not allowed on window `x`' }));
  const got = [];
  await assert.rejects(p.window.bridge.listen('status', (v) => got.push(v)));
  p.window.__quillory_deliver('status', '1');
  assert.deepEqual(got, []);
  await assert.rejects(p.window.bridge.listen('status', 'not a function'));
});

test('a payload is parsed from its JSON text as data, whatever its member names', async () => {
  subscriptions.next = 0;
  const p = page(subscriptions);
  const got = [];
  await p.window.bridge.listen('status', (payload) => got.push(payload));
  const cases = [
    // JSON text as the shell sends it, what the handler must see
    ['{"__proto__":null,"state":"idle"}', (v) => Object.hasOwn(v, '__proto__') && v.__proto__ === null
      && Object.getPrototypeOf(v) === p.run('Object.prototype') && v.state === 'idle'],
    ['{"__proto__":{"polluted":true}}', (v) => Object.hasOwn(v, '__proto__') && v.polluted === undefined],
    ['{"constructor":{"prototype":1},"toString":1}', (v) => v.toString === 1 && Object.hasOwn(v, 'constructor')],
    ['"a\u2028b\u2029c</script>"', (v) => v === 'a\u2028b\u2029c</script>'],
    ['[1,{"__proto__":[]}]', (v) => Object.hasOwn(v[1], '__proto__') && !Array.isArray(v[1])],
    ['null', (v) => v === null],
  ];
  for (const [text, check] of cases) {
    got.length = 0;
    p.window.__quillory_deliver('status', text);
    assert.equal(got.length, 1, text);
    assert.ok(check(got[0]), text);
  }
  assert.equal(p.run('({}).polluted'), undefined);
});

test('a payload that is no JSON text reaches no handler and is reported', async () => {
  subscriptions.next = 0;
  const p = page(subscriptions);
  const got = [];
  const uncaught = [];
  p.window.queueMicrotask = (task) => { try { task(); } catch (error) { uncaught.push(error); } };
  await p.window.bridge.listen('status', (payload) => got.push(payload));
  for (const text of ['{', '', undefined]) p.window.__quillory_deliver('status', text);
  assert.deepEqual(got, []);
  assert.equal(uncaught.length, 3);
  assert.ok(uncaught.every((error) => error.name === 'SyntaxError'));
});

test('a throwing handler does not keep the payload from the others', async () => {
  subscriptions.next = 0;
  const p = page(subscriptions);
  const got = [];
  const uncaught = [];
  p.window.queueMicrotask = (task) => { try { task(); } catch (error) { uncaught.push(error); } };
  await p.window.bridge.listen('status', () => { throw new Error('page bug'); });
  await p.window.bridge.listen('status', (payload) => got.push(payload));
  p.window.__quillory_deliver('status', '3');
  assert.deepEqual(got, [3]);
  assert.deepEqual(uncaught.map((error) => error.message), ['page bug']);
});

test('a page is kept while its predicate gives true, and one that throws keeps nothing', () => {
  const p = page();
  const uncaught = [];
  p.window.queueMicrotask = (task) => { try { task(); } catch (error) { uncaught.push(error); } };
  assert.equal(p.window.__quillory_keep(), false, 'no predicate');
  let shows = true;
  p.window.bridge.keepWhileHidden(() => shows);
  assert.equal(p.window.__quillory_keep(), true);
  shows = false;
  assert.equal(p.window.__quillory_keep(), false);
  for (const value of [1, 'yes', {}, null, undefined]) {
    p.window.bridge.keepWhileHidden(() => value);
    assert.equal(p.window.__quillory_keep(), false, String(value));
  }
  p.window.bridge.keepWhileHidden(() => { throw new Error('page bug'); });
  assert.equal(p.window.__quillory_keep(), false);
  assert.deepEqual(uncaught.map((error) => error.message), ['page bug']);
  assert.throws(() => p.window.bridge.keepWhileHidden(true), (error) => error === 'the predicate is not a function');
});

test('the bridge and the delivery entry cannot be replaced by the page', () => {
  const p = page();
  for (const name of ['bridge', '__quillory_deliver', '__quillory_keep']) {
    const descriptor = Object.getOwnPropertyDescriptor(p.window, name);
    assert.equal(descriptor.writable, false, name);
    assert.equal(descriptor.configurable, false, name);
  }
  assert.throws(() => p.run("'use strict'; window.bridge.invoke = null;"));
});

test('the service helpers call their own commands', async () => {
  const p = page((call) => ({ refuse: `command ${call.cmd} not allowed on window \`panel\`` }));
  const { autostart, positioner } = p.window.bridge;
  for (const [call, name] of [
    [() => autostart.enable(), 'autostart.enable'],
    [() => autostart.disable(), 'autostart.disable'],
    [() => autostart.isEnabled(), 'autostart.is_enabled'],
    [() => positioner.moveWindow('BottomRight'), 'positioner.move_window'],
    [() => positioner.moveWindowConstrained('BottomRight'), 'positioner.move_window_constrained'],
    [() => positioner.setTrayIconState({ rect: null }), 'positioner.set_tray_icon_state'],
  ]) {
    await assert.rejects(call(), (error) => error === `command ${name} not allowed on window \`panel\``);
  }
  assert.deepEqual(p.sent[3].call, { cmd: 'positioner.move_window', args: { position: 'BottomRight' } });
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  EarlyEvents, OutputPacer, activeAfterClose, decodeBase64, shellName, terminalFontSize, themeFor,
} from '../js/termcore.js';

test('Base64 decodes to the exact bytes, split characters included', () => {
  const cases = [
    ['', []],
    ['Zg==', [0x66]],
    ['Zm8=', [0x66, 0x6f]],
    ['Zm9v', [0x66, 0x6f, 0x6f]],
    ['//4A', [0xff, 0xfe, 0x00]],
    ['4oI=', [0xe2, 0x82]],
    ['rGI=', [0xac, 0x62]],
  ];
  for (const [text, bytes] of cases) assert.deepEqual([...decodeBase64(text)], bytes, text);
  // a flood-sized chunk round-trips
  const big = Buffer.alloc(16384);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7919) & 0xff;
  assert.deepEqual(Buffer.from(decodeBase64(big.toString('base64'))), big);
  // the two halves of a character decode, joined, to the character
  const joined = Buffer.concat([Buffer.from(decodeBase64('YeKC')), Buffer.from(decodeBase64('rGI='))]);
  assert.equal(joined.toString('utf8'), 'a€b');
});

test('the pacer never has more than its limit in the sink and loses nothing', () => {
  const taken = [];
  const pending = [];
  let inSink = 0;
  let most = 0;
  const pacer = new OutputPacer((bytes, done) => {
    inSink += bytes.length;
    most = Math.max(most, inSink);
    taken.push(bytes[0]);
    pending.push(() => {
      inSink -= bytes.length;
      done();
    });
  }, 100);
  for (let i = 0; i < 50; i++) pacer.push(new Uint8Array(30).fill(i));
  assert.ok(most <= 100, `in sink at once: ${most}`);
  assert.equal(taken.length, 3);
  while (pending.length) pending.shift()();
  assert.deepEqual(taken, [...Array(50).keys()]);
  assert.equal(pacer.queued, 0);
  // a chunk larger than the limit still goes in, alone
  const big = [];
  const solo = new OutputPacer((bytes, done) => { big.push(bytes.length); setTimeout(done, 0); }, 10);
  solo.push(new Uint8Array(50));
  solo.push(new Uint8Array(5));
  assert.deepEqual(big, [50]);
  // a done called twice counts once
  const twice = new OutputPacer((bytes, done) => { done(); done(); }, 10);
  twice.push(new Uint8Array(4));
  twice.push(new Uint8Array(4));
  assert.equal(twice.inFlight, 0);
});

test('early events are kept until claimed, in order, and dropped when nobody claims them', () => {
  let now = 0;
  const early = new EarlyEvents({ ttlMs: 1000, maxBytes: 8, now: () => now });
  early.hold('data', { id: 3, data: 'aGk=' });
  early.hold('data', { id: 4, data: 'eA==' });
  early.hold('exit', { id: 3, code: 0 });
  assert.deepEqual(early.claim(3).map((e) => e.kind), ['data', 'exit']);
  assert.deepEqual(early.claim(3), []);
  now = 2000;
  early.hold('data', { id: 5, data: 'eQ==' });
  assert.deepEqual(early.claim(4), [], 'held past its time');
  // past the size cap data is dropped, the exit still kept
  early.hold('data', { id: 5, data: 'eXl5eQ==' });
  early.hold('exit', { id: 5, code: 1 });
  assert.deepEqual(early.claim(5).map((e) => e.kind), ['data', 'exit']);
});

test('look and names', () => {
  assert.equal(themeFor('light').background, '#ffffff');
  for (const t of ['dark', 'solarized', undefined, null, '']) assert.equal(themeFor(t).background, '#18181b', String(t));
  assert.deepEqual(Object.keys(themeFor('dark')), ['background', 'foreground', 'cursor', 'selectionBackground', 'black', 'brightBlack']);
  const sizes = [[9, 11], [13, 12], [20, 19], [0, 12], [undefined, 12], [12, 11]];
  for (const [setting, want] of sizes) assert.equal(terminalFontSize(setting), want, String(setting));
  const names = [
    [{ shell: 'powershell.exe' }, 'powershell'],
    [{ shell: 'PowerShell.EXE' }, 'PowerShell'],
    [{ shell: 'bash' }, 'bash'],
    [{ shell: '/usr/bin/zsh' }, 'zsh'],
    [{ shell: 'C:\\Windows\\cmd.exe' }, 'cmd'],
    [{}, 'shell'],
    [null, 'shell'],
  ];
  for (const [info, want] of names) assert.equal(shellName(info), want, JSON.stringify(info));
});

test('the shell shown after one closes', () => {
  assert.equal(activeAfterClose(['b', 'c'], 0), 'b');
  assert.equal(activeAfterClose(['a', 'b'], 2), 'b');
  assert.equal(activeAfterClose(['a'], 1), 'a');
  assert.equal(activeAfterClose([], 0), null);
});

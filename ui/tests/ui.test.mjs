import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  basename, dirname, joinPath, relPath, formatError, escapeHtml, renderMarkdown, debounce,
  selectionEnd, placeMenu,
} from '../js/ui.js';

test('path helpers', () => {
  const cases = [
    [basename, ['C:/src/app/'], 'app'],
    [basename, ['/'], '/'],
    [basename, ['/home/u/notes.txt'], 'notes.txt'],
    [basename, ['notes.txt'], 'notes.txt'],
    [basename, ['/a/<img src=x onerror=alert(1)>.txt'], '<img src=x onerror=alert(1)>.txt'],
    [dirname, ['C:/src/app'], 'C:/src'],
    [dirname, ['C:/src'], 'C:'],
    [dirname, ['C:/'], '/'],
    [dirname, ['notes.txt'], '/'],
    [dirname, ['/etc'], '/'],
    [dirname, ['/home/u/p/'], '/home/u'],
    [joinPath, ['/a', 'b'], '/a/b'],
    [joinPath, ['/', 'b'], '/b'],
    [joinPath, ['C:/', 'b/c'], 'C:/b/c'],
    [relPath, ['C:/p', 'C:/p/x/y.js'], 'x/y.js'],
    [relPath, ['C:/p', 'C:/p'], 'C:/p'],
    [relPath, ['C:/p', 'C:/pq/x'], 'C:/pq/x'],
    [relPath, ['/', '/etc/hosts'], 'etc/hosts'],
    [relPath, ['/a', '/a/'], '/a/'],
    // a backslash is an ordinary character here, never a separator
    [basename, ['/a/b\\c'], 'b\\c'],
  ];
  for (const [fn, args, want] of cases) assert.equal(fn(...args), want, `${fn.name}(${args.join(', ')})`);
});

test('formatError turns anything into text', () => {
  const self = { a: 1 };
  self.self = self;
  const cases = [
    ['', 'Unknown error'],
    [null, 'Unknown error'],
    [undefined, 'Unknown error'],
    [0, 'Unknown error'],
    ['fs_read: No such file', 'fs_read: No such file'],
    [new Error('boom'), 'boom'],
    [{ message: '' , code: 3 }, '{"message":"","code":3}'],
    [{ code: 3 }, '{"code":3}'],
    [self, '[object Object]'],
    [42, '42'],
  ];
  for (const [input, want] of cases) assert.equal(formatError(input), want);
  assert.equal(typeof formatError(Symbol('x')), 'string');
});

test('escapeHtml escapes the five characters', () => {
  assert.equal(escapeHtml(`<a href="x" title='y'>&</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  assert.equal(escapeHtml(5), '5');
});

test('prompt selection stops before the last dot unless the name starts with it', () => {
  for (const [value, end] of [['notes.txt', 5], ['.env', 4], ['archive', 7], ['a.tar.gz', 5], ['', 0]]) {
    assert.equal(selectionEnd(value), end, value);
  }
});

test('context menu placement keeps 8 px inside the right and bottom edges only', () => {
  assert.deepEqual(placeMenu(990, 790, 200, 100, 1000, 800), { x: 792, y: 692 });
  assert.deepEqual(placeMenu(10, 10, 200, 100, 1000, 800), { x: 10, y: 10 });
  assert.deepEqual(placeMenu(-5, -5, 200, 100, 1000, 800), { x: -5, y: -5 });
});

test('debounce calls once with the last arguments', async () => {
  const calls = [];
  const d = debounce((...a) => calls.push(a), 20);
  d(1); d(2); d(3, 4);
  assert.equal(calls.length, 0);
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(calls, [[3, 4]]);
});

// Every tag the renderer may build, with the attributes each may carry.
const ALLOWED = {
  p: [], br: [], h1: [], h2: [], h3: [], ul: [], ol: [], li: [], code: [], strong: [], em: [],
  pre: ['data-lang'], span: ['class'], button: ['type', 'data-act'], a: ['href', 'data-external'],
};

function checkSafe(html, label) {
  const tag = /<(\/?)([^\s>\/]+)([^>]*)>/g;
  let m;
  while ((m = tag.exec(html))) {
    const name = m[2].toLowerCase();
    assert.ok(name in ALLOWED, `${label}: unexpected tag <${name}> in ${html}`);
    if (m[1]) continue;
    const attrs = m[3].match(/[^\s=]+(="[^"]*")?/g) || [];
    for (const attr of attrs) {
      const key = attr.split('=')[0];
      assert.ok(ALLOWED[name].includes(key), `${label}: attribute ${key} on <${name}>`);
      if (key === 'href') assert.match(attr, /^href="https?:\/\/[^"\s]*"$/, label);
    }
  }
  // nothing of the input may open a tag or an attribute outside what the rules build
  const stripped = html.replace(tag, '');
  assert.ok(!/[<>]/.test(stripped), `${label}: stray angle bracket in ${html}`);
}

test('renderMarkdown never lets markup of the input through', () => {
  const hostile = [
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '[click](javascript:alert(1))',
    '[click](https://x.test/"onmouseover="alert(1))',
    "[click](https://x.test/'><script>alert(1)</script>)",
    '[a](https://ok.test) and [b](data:text/html,<script>alert(1)</script>)',
    '```"><script>alert(1)</script>\ncode <b>\n```',
    '```js" onload="x\n</code></pre><script>1</script>',
    '# <h1 onclick=x>t</h1>',
    '- <a href="javascript:1">x</a>\n  <svg onload=alert(1)>',
    '**<i>b</i>** *<u>e</u>* _<s>e</s>_ `<code>`',
    '&lt;script&gt; &amp; &#x3C;',
    '[`x`](https://a.test/`b`)',
    '<<script>script>alert(1)<</script>/script>',
  ];
  for (const text of hostile) checkSafe(renderMarkdown(text), text);
  assert.equal(renderMarkdown('<script>alert(1)</script>'), '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>');
  assert.equal(renderMarkdown('[x](javascript:alert(1))'), '<p>[x](javascript:alert(1))</p>');
  assert.equal(renderMarkdown('&amp;'), '<p>&amp;amp;</p>');
});

test('renderMarkdown builds its blocks', () => {
  const cases = [
    ['#### Title', '<h3>Title</h3>'],
    ['# A\n\nword', '<h1>A</h1><p>word</p>'],
    ['one\ntwo', '<p>one<br>two</p>'],
    ['1) a\n- b', '<ol><li>a</li></ol><ul><li>b</li></ul>'],
    ['- a\n  more\n- b', '<ul><li>a more</li><li>b</li></ul>'],
    ['- a\ntext', '<ul><li>a</li></ul><p>text</p>'],
    ['`x` **b** *e* _u_ a*b*c snake_case_name',
      '<p><code>x</code> <strong>b</strong> <em>e</em> <em>u</em> a*b*c snake_case_name</p>'],
    ['[site](https://a.test/x?y=1&z=2)', '<p><a href="https://a.test/x?y=1&amp;z=2" data-external>site</a></p>'],
    ['```python extra\nprint(1)\n```\nafter',
      '<pre data-lang="python"><code>print(1)</code><span class="code-actions"><button type="button" data-act="copy">Copy</button><button type="button" data-act="insert">Insert</button></span></pre><p>after</p>'],
  ];
  for (const [input, want] of cases) assert.equal(renderMarkdown(input), want, input);
  const open = renderMarkdown('text\n```\nline 1\n\nline 3');
  assert.match(open, /^<p>text<\/p><pre data-lang=""><code>line 1\n\nline 3<\/code>/);
});

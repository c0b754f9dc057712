// The editor's pure parts: the disk fingerprint, the options built from the settings, the two
// themes and the worker file for each language label. No Monaco and no page needed here.

// FNV-1a (32 bits) over the UTF-16 code units, then ":" and the length: tells whether the copy
// on disk changed without keeping a second copy of every open file.
export function textHash(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16) + ':' + text.length;
}

const FONT = '"SF Mono", "JetBrains Mono", Menlo, Monaco, monospace';

export function editorOptions(settings) {
  const s = settings || {};
  return {
    fontSize: s.font_size || 13,
    fontFamily: FONT,
    tabSize: s.tab_size || 4,
    wordWrap: s.word_wrap === true ? 'on' : 'off',
    minimap: { enabled: true, renderCharacters: false },
    automaticLayout: false,
    scrollBeyondLastLine: false,
    smoothScrolling: true,
    cursorBlinking: 'smooth',
    renderWhitespace: 'selection',
    padding: { top: 8 },
    bracketPairColorization: { enabled: true },
    stickyScroll: { enabled: true },
  };
}

export function diffOptions(settings) {
  return {
    ...editorOptions(settings),
    readOnly: true,
    originalEditable: false,
    renderSideBySide: true,
    // stay side by side in a narrow editor column too
    useInlineViewWhenSpaceIsLimited: false,
    ignoreTrimWhitespace: false,
  };
}

export const THEMES = {
  'kelvo-dark': {
    base: 'vs-dark',
    inherit: true,
    rules: [],
    colors: {
      'editor.background': '#121214',
      'editor.lineHighlightBackground': '#1a1a1e',
      'editorLineNumber.foreground': '#505058',
      'editorLineNumber.activeForeground': '#9a9aa3',
      'editorIndentGuide.background1': '#232328',
      'editor.selectionBackground': '#2d3a5c',
      'minimap.background': '#121214',
      'scrollbarSlider.background': '#2a2a2f80',
      'diffEditor.insertedTextBackground': '#7ccf8a22',
      'diffEditor.removedTextBackground': '#ef7b7b22',
    },
  },
  'kelvo-light': {
    base: 'vs',
    inherit: true,
    rules: [],
    colors: {
      'editor.background': '#ffffff',
      'editor.lineHighlightBackground': '#f3f3f6',
      'editorLineNumber.foreground': '#b5b5bd',
    },
  },
};

export const themeName = (resolved) => (resolved === 'light' ? 'kelvo-light' : 'kelvo-dark');

const WORKERS = {
  json: 'json',
  css: 'css', scss: 'css', less: 'css',
  html: 'html', handlebars: 'html', razor: 'html',
  typescript: 'ts', javascript: 'ts',
};

export function workerFile(label) {
  return Object.hasOwn(WORKERS, label) ? WORKERS[label] : 'editor';
}

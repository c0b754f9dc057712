// The texts of the self-test's log lines that are built from records, kept apart from the page so
// they can be checked without a window.

function opened(path, lineCount, language, editorVisible) {
  return 'opened ' + path + ' lines=' + (lineCount === null || lineCount === undefined ? 'none' : lineCount) +
    ' lang=' + (language || '') + ' editorVisible=' + editorVisible;
}

function git(status) {
  if (!status) return 'git repo=null branch=null entries=-1 staged=-1';
  const entries = status.entries || [];
  return 'git repo=' + status.is_repo + ' branch=' + (status.branch === undefined ? null : status.branch) +
    ' entries=' + entries.length + ' staged=' + entries.filter((e) => e.staged).length;
}

function entries(status) {
  return (status.entries || []).map((e) => ({
    p: e.path, sub: e.submodule, stageable: e.stageable, inner: e.sub_changes, add: e.add, del: e.del,
  }));
}

// A one-line Python script for the shell's double quotes (so: no double quote, dollar, backquote,
// backslash or exclamation mark in it). In raw mode it asks the terminal for its keyboard flags,
// waits for a key, pushes the flags 1, asks again, waits for a second key, pops, and prints the
// four readings after a marker. Each marker is spelt in two halves so that the echo of the typed
// command never holds it.
function keyProbeScript() {
  return [
    'import os,sys,tty,termios,time',
    'fd=sys.stdin.fileno()',
    'old=termios.tcgetattr(fd)',
    'tty.setraw(fd)',
    'e=chr(27)',
    'nl=chr(13)+chr(10)',
    'w=lambda s:os.write(1,s.encode())',
    'r=lambda:os.read(fd,64)',
    "w(e+'[?u')", 'time.sleep(0.4)', 'a=r()',
    "w('REA'+'DY1'+nl)", 'b=r()',
    "w(e+'[>1u')", 'time.sleep(0.2)', "w(e+'[?u')", 'time.sleep(0.4)', 'c=r()',
    "w('REA'+'DY2'+nl)", 'd=r()',
    "w(e+'[<u')",
    'termios.tcsetattr(fd,termios.TCSADRAIN,old)',
    "print('KEY'+'PROBE',repr(a),repr(b),repr(c),repr(d))",
  ].join(';');
}

// The Claude Code session to reopen: the finished one that started last.
function claudeTarget(sessions) {
  let best = null;
  for (const s of sessions || []) {
    if (s.state !== 'done') continue;
    if (!best || s.started_at > best.started_at) best = s;
  }
  return best;
}

export const selftestLines = { opened, git, entries, keyProbeScript, claudeTarget };

// The source-control panel's pure parts: what a status record means for the panel (staged states,
// counts, labels, the list key, the status bar), the discard plan, the commit-message prompt and
// the cleaning of a provider's answer, and the two read schedulers (the coalescing refresh and the
// background rounds) with their clock passed in, so all of it runs under node without a window.
import { statusLetter } from './explorer-core.js';

export { statusLetter };

export const LOG_COUNT = 30;
export const MAX_DIFF_CHARS = 90000;
export const PROMPT_SUBJECTS = 12;
export const REMOTE_BRANCHES_SHOWN = 30;
export const BACKGROUND_ROUND_MS = 30000;
export const BACKGROUND_FIRST_MS = 1000;
export const BACKGROUND_FIRST_ROUND_MS = 200;
export const SOON_DELAY_MS = 400;
export const SOON_LONGEST_MS = 1500;
export const DIFF_TRUNCATED = '[diff truncated: the change is larger than shown]';
export const EMPTY_MESSAGE = 'The provider returned an empty message.';
export const FALLBACK_PROVIDER = { id: 'claude', name: 'Claude' };

// ---- status records ----

// The page's copy of a status answer: nested repositories are committed from inside them, so they
// are neither listed, counted, staged nor decorated here.
export function pageStatus(answer) {
  const entries = Array.isArray(answer && answer.entries) ? answer.entries : [];
  return { ...answer, entries: entries.filter((e) => !e.submodule) };
}

// What a failed status call leaves in the view: the panel shows the text above "Initialize repository".
export function errorStatus(path, text) {
  return { is_repo: false, root: path, entries: [], error: text };
}

export function isRepo(status) {
  return !!(status && status.is_repo);
}

// -1 for nothing and for a folder outside a repository, so the project list hears only real changes.
export function changeCount(status) {
  return isRepo(status) ? (status.entries || []).length : -1;
}

export function stagedState(entry) {
  if (entry.conflicted) return 'conflict';
  if (entry.staged && !entry.unstaged) return 'all';
  if (entry.staged) return 'part';
  return 'none';
}

export const STAGED_TIPS = {
  conflict: 'Resolve the conflict first',
  all: 'Unselect (unstage)',
  part: 'Select for commit (stage)',
  none: 'Select for commit (stage)',
};

// Checkbox look for a staged state: checked, indeterminate, disabled.
export function boxLook(staged) {
  return { checked: staged === 'all', indeterminate: staged === 'part', disabled: staged === 'conflict' };
}

export function masterState(entries) {
  const stageable = entries.filter((e) => e.stageable);
  if (stageable.length && stageable.every((e) => stagedState(e) === 'all')) return 'all';
  if (stageable.some((e) => e.staged)) return 'part';
  return 'none';
}

// The numbers the panel shows for a list of entries.
export function changeCounts(entries) {
  const stageable = entries.filter((e) => e.stageable);
  let add = 0;
  let del = 0;
  for (const e of stageable) {
    add += e.add || 0;
    del += e.del || 0;
  }
  return { selected: entries.filter((e) => e.staged).length, stageable: stageable.length, add, del };
}

// ---- labels ----

const plural = (n, one, many) => (n === 1 ? one : many);

export function placeholderText(n) {
  if (n === 0) return 'Select files below, then write or generate a message';
  return `Message for ${n} ${plural(n, 'file', 'files')} (⌘Enter to commit)`;
}

export function commitLabel(n, busy) {
  if (busy) return 'Working…';
  return n === 0 ? 'Commit' : `Commit ${n} ${plural(n, 'file', 'files')}`;
}

// The commit box's buttons for n selected entries while a commit or sync (busy) or a message
// (generating) runs; the provider is the one shown on its button.
export function commitBoxView(n, busy, generating, providerName) {
  return {
    placeholder: placeholderText(n),
    generate: {
      text: generating ? 'Writing…' : '✦ Generate',
      spinning: generating,
      title: generateTitle(providerName),
      disabled: generating,
    },
    providerDisabled: generating,
    commit: { text: commitLabel(n, busy), disabled: busy || generating },
    moreDisabled: busy,
    syncDisabled: busy,
  };
}

export function syncLabels(status) {
  return {
    pull: status.behind ? '↓ ' + status.behind : '↓',
    push: status.ahead ? '↑ ' + status.ahead : '↑',
    pushTitle: status.upstream ? 'Push' : 'Publish branch',
  };
}

export function lineCountTitle(add, del) {
  return `${add} lines added, ${del} removed`;
}

export function badgeText(n) {
  return n > 99 ? '99+' : String(n);
}

// The status bar's two texts and the activity badge (null = hidden) for the active status.
export function statusBarView(status) {
  if (!status) return { branch: null, sync: '', badge: null };
  if (!status.is_repo) return { branch: 'No repository', sync: '', badge: null };
  const sync = [status.behind ? '↓' + status.behind : '', status.ahead ? '↑' + status.ahead : ''].filter(Boolean).join(' ');
  const n = (status.entries || []).length;
  return { branch: status.branch, sync, badge: n ? badgeText(n) : null };
}

// The folder part of a repository-relative path, empty at the top of the repository.
export function rowDir(path) {
  const i = path.lastIndexOf('/');
  return i <= 0 ? '' : path.slice(0, i);
}

// Everything the two lists show; equal keys mean the lists on screen are still right.
export function listKey(entries, showLog, log, selected) {
  return JSON.stringify([
    entries.map((e) => [e.path, e.index, e.worktree, e.staged, e.unstaged, e.add, e.del, e.sub_changes]),
    showLog,
    (log || []).map((c) => c.short),
    selected === undefined ? null : selected,
  ]);
}

export function commitTitle(commit) {
  return `${commit.hash}\n${commit.author}, ${commit.when}`;
}

// ---- providers ----

export function shownProvider(providers, id) {
  const list = providers || [];
  return list.find((p) => p.id === id) || list[0] || FALLBACK_PROVIDER;
}

export function providerMenuLabel(p, currentId) {
  return (p.id === currentId ? '✓ ' : '') + p.name + (p.available ? '' : '  (not set up)');
}

export function generateTitle(name) {
  return 'Write the message from the selected changes with ' + name;
}

// The refusal for a provider that is not set up, or null when the provider may be asked.
export function providerRefusal(providers, id) {
  const p = (providers || []).find((x) => x.id === id);
  return p && !p.available ? `${p.name}: ${p.detail}` : null;
}

// ---- actions ----

function addedEntry(e) {
  return e.untracked || e.index === 'A' || e.index === 'R' || e.index === 'C';
}

// What discarding entries runs: unstage first, so staged new files and new names of renames are
// untracked and deleted; added paths never go to the restore, which refuses a path git does not know.
export function discardPlan(entries) {
  const renamedFrom = entries.filter((e) => e.index === 'R' && e.orig_path).map((e) => e.orig_path);
  return {
    unstage: [...entries.filter((e) => !e.untracked).map((e) => e.path), ...renamedFrom],
    tracked: [...entries.filter((e) => !addedEntry(e)).map((e) => e.path), ...renamedFrom],
    untracked: entries.filter(addedEntry).map((e) => e.path),
  };
}

export function discardQuestion(entries, basename) {
  const name = entries.length === 1 ? basename(entries[0].path) : entries.length + ' files';
  return `Discard changes to ${name}?`;
}

export function stageCandidates(entries) {
  return entries.filter((e) => e.stageable && !e.conflicted);
}

export function selectAllQuestion(n, verb) {
  return n === 1 ? `Select all ${n} change and ${verb} it?` : `Select all ${n} changes and ${verb} them?`;
}

// The toast after a fetch, pull or push: the last lines git printed, or the plain success text.
export function lastLines(answer, count, fallback) {
  const text = String(answer ?? '').trim();
  return text ? text.split('\n').slice(-count).join('\n') : fallback;
}

// A remote branch is checked out by its name on the remote: origin/feature/x becomes feature/x.
export function remoteBranchName(remote) {
  const i = remote.indexOf('/');
  return i >= 0 ? remote.slice(i + 1) : remote;
}

// The top of the branch menu opened upwards from the status bar, for N items (separators included).
export function upwardMenuTop(top, n) {
  return Math.max(8, top - 27 * Math.min(n, 14) - 8);
}

// ---- commit messages ----

export function truncateDiff(diff) {
  const text = String(diff ?? '');
  return text.length > MAX_DIFF_CHARS ? text.slice(0, MAX_DIFF_CHARS) + '\n\n' + DIFF_TRUNCATED : text;
}

function fileLine(e) {
  const letter = e.index === '?' ? 'A' : e.index;
  const was = e.orig_path ? ` (was ${e.orig_path})` : '';
  return `${letter} ${e.path}${was}  +${e.staged_add || 0} -${e.staged_del || 0}`;
}

// The one prompt a provider gets: instructions, where it is, the house style, what is committed
// (and what is not), then the staged diff.
export function buildPrompt({ instructions, repository, status, selected, left, diff, log }) {
  const subjects = (log || []).slice(0, PROMPT_SUBJECTS).map((c) => '- ' + c.subject);
  const lines = [
    instructions || '',
    '',
    'Repository: ' + repository,
    'Branch: ' + status.branch,
    '',
    'Recent commit subjects, newest first (match their style):',
    ...(subjects.length ? subjects : ['- (no commits yet)']),
    '',
    'Files in this commit (status letter, path, lines added and removed):',
    ...selected.map(fileLine),
  ];
  if (left.length) {
    lines.push('', 'Changed files NOT in this commit (do not describe them):', ...left.map((e) => '- ' + e.path));
  }
  lines.push('', 'Staged diff:', '```diff', diff, '```');
  return lines.join('\n');
}

const TRAILER = /^\s*(co-authored-by|signed-off-by|generated-by|generated-with|authored-by|assisted-by)\s*:/i;
const ATTRIBUTIONS = ['generated with claude', 'generated with [claude', '🤖 generated'];

// A provider's answer as a commit message: without a fence, a label, wrapping quotes, trailers or
// attribution lines, and with the subject standing apart from any body.
export function cleanMessage(raw) {
  let text = String(raw ?? '').replace(/\r/g, '').trim();
  const fence = /^```[A-Za-z]*\n([\s\S]*)\n```$/.exec(text);
  if (fence) text = fence[1].trim();
  text = text.replace(/^(commit message|message)\s*:\s*/i, '').trim();
  if (text.length >= 2 && ((text[0] === '"' && text.endsWith('"')) || (text[0] === "'" && text.endsWith("'")))) {
    text = text.slice(1, -1).trim();
  }
  const lines = text.split('\n').filter((line) => {
    if (TRAILER.test(line)) return false;
    const lower = line.toLowerCase();
    return !ATTRIBUTIONS.some((a) => lower.includes(a));
  });
  while (lines.length && lines[lines.length - 1].trim() === '') lines.pop();
  if (lines.length >= 2 && lines[1].trim() !== '') lines.splice(1, 0, '');
  return lines.join('\n').trim();
}

// ---- when reads happen ----

// The delay of a coalesced read: 400 ms after the latest call, never later than 1.5 s after the first.
export function soonDelay(now, since) {
  return Math.max(0, Math.min(SOON_DELAY_MS, since + SOON_LONGEST_MS - now));
}

// A burst of calls of `request` leads to one `run`; the clock and timers are passed in.
export function coalescer(run, { now = Date.now, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let timer = null;
  let since = 0;
  return function request() {
    const t = now();
    if (timer === null) since = t;
    else clearTimer(timer);
    timer = setTimer(() => {
      timer = null;
      run();
    }, soonDelay(t, since));
  };
}

// How long the background loop waits after a step that took `count` projects.
export function backgroundDelay(round, count) {
  return round === 0 ? BACKGROUND_FIRST_ROUND_MS : BACKGROUND_ROUND_MS / (count || 1);
}

// The background loop: one project per step, for ever; the next step is scheduled only after the
// step's read has ended, and a failing read never stops the loop.
export function backgroundLoop(projects, read, setTimer = setTimeout) {
  let next = 0;
  let round = 0;
  const step = async () => {
    const list = projects() || [];
    if (next >= list.length) {
      next = 0;
      round++;
    }
    if (list.length) {
      const project = list[next];
      next++;
      try {
        await read(project);
      } catch {
        // one broken project must not stop the rounds
      }
    }
    setTimer(step, backgroundDelay(round, list.length));
  };
  setTimer(step, BACKGROUND_FIRST_MS);
}

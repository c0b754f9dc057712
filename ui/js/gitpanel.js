// Source-control panel: reads each project's status and recent commits, draws the active one
// (branch and sync buttons, commit box, one list of changes where a checked box means staged, the
// commits), runs every git action of the panel, writes commit messages with the chosen AI
// provider, and keeps the status bar, the activity badge and the explorer's decorations current.
// The chrome is built once per repository and updated in place, so a read while an agent writes
// files never replaces the button under a click.
import { api } from './api.js';
import { state, on, emit, view, saveSettings, projectName, commitInstructions } from './state.js';
import { $, el, basename, joinPath, formatError, toast, confirmDialog, promptDialog, contextMenu } from './ui.js';
import { setGitDecorations } from './explorer.js';
import { openFile, openDiff, languageFor, saveAll } from './editor.js';
import * as core from './gitpanel-core.js';

export { cleanMessage } from './gitpanel-core.js';

let host = null;
let busy = false;
let generating = false;
let showLog = false;
let ui = null;

const BRANCH_ICON = '<svg width="11" height="11" viewBox="0 0 11 11" aria-hidden="true">' +
  '<circle cx="3" cy="2" r="1.4" fill="none" stroke="currentColor" stroke-width="1.1"/>' +
  '<circle cx="3" cy="9" r="1.4" fill="none" stroke="currentColor" stroke-width="1.1"/>' +
  '<circle cx="8.2" cy="3.6" r="1.4" fill="none" stroke="currentColor" stroke-width="1.1"/>' +
  '<path d="M3 3.4v4.2M8.2 5c0 2-2.6 2-4.6 3" fill="none" stroke="currentColor" stroke-width="1.1"/></svg>';

export function initGit() {
  host = $('#git-panel');
  $('#btn-git-refresh').addEventListener('click', () => refreshGit());
  const branchItem = $('#status-branch');
  branchItem.addEventListener('click', () => branchMenu(branchItem, true));
  on('saved', () => refreshGitSoon());
  on('providers', () => render());
  // the settings dialog may choose another provider for messages
  on('settings', () => { if (ui) render(); });
  showGit();
}

const isActive = (v) => !!v && state.project === v.path && state.views.get(v.path) === v;

export function currentStatus() {
  const v = view();
  return v && core.isRepo(v.git) ? v.git : null;
}

// ---- reading ----

export async function refreshGit(v = view()) {
  if (!v) {
    showGit();
    return;
  }
  const seq = (v.gitSeq || 0) + 1;
  v.gitSeq = seq;
  let status;
  try {
    status = core.pageStatus(await api.gitStatus(v.path));
  } catch (err) {
    status = core.errorStatus(v.path, formatError(err));
  }
  if (v.gitSeq !== seq) return;
  const changed = core.changeCount(v.git) !== core.changeCount(status);
  v.git = status;
  if (isActive(v)) showGit();
  if (changed) emit('git-status', v.path);
  if (!status.is_repo) return;
  let log;
  try {
    log = await api.gitLog(status.root, core.LOG_COUNT);
  } catch {
    log = [];
  }
  if (v.gitSeq !== seq) return;
  v.log = Array.isArray(log) ? log : [];
  if (isActive(v)) render();
}

export const refreshGitSoon = core.coalescer(() => refreshGit());

let backgroundStarted = false;

export function startBackgroundGit() {
  if (backgroundStarted) return;
  backgroundStarted = true;
  core.backgroundLoop(
    () => (state.settings && state.settings.projects) || [],
    (project) => refreshGit(view(project.path)),
  );
}

// ---- drawing ----

export function showGit() {
  render();
  const v = view();
  const status = v ? v.git : null;
  updateStatusBar(status);
  setGitDecorations(status);
}

function updateStatusBar(status) {
  const bar = core.statusBarView(status);
  const branch = $('#status-branch');
  if (bar.branch === null) branch.replaceChildren();
  else if (!status.is_repo) branch.replaceChildren(bar.branch);
  else branch.replaceChildren(el('span', { class: 'branch-icon', html: BRANCH_ICON }), el('span', { text: bar.branch }));
  $('#status-sync').textContent = bar.sync;
  const badge = $('#git-badge');
  badge.textContent = bar.badge || '';
  badge.hidden = !bar.badge;
}

// What the host shows instead of a repository, kept while reads repeat it, so a read never
// replaces the "Initialize repository" button under a click.
let emptyKey = null;

function emptyState(key, children) {
  ui = null;
  if (emptyKey === key && host.firstChild && host.firstChild.classList.contains('git-empty')) return;
  emptyKey = key;
  host.replaceChildren(el('div', { class: 'git-empty' }, children));
}

export function render() {
  if (!host) return;
  const v = view();
  if (!v) return emptyState('none', 'Open a project to see its source control.');
  const status = v.git;
  if (!status) return emptyState('loading', 'Loading…');
  if (!status.is_repo) {
    const path = v.path;
    const text = status.error || 'This folder is not a git repository.';
    return emptyState(JSON.stringify([path, text]), [
      el('p', { text }),
      el('button', { class: 'btn primary', type: 'button', onclick: () => initRepository(path) }, 'Initialize repository'),
    ]);
  }
  emptyKey = null;
  if (!ui || ui.path !== v.path || ui.view !== v || !host.contains(ui.wrap)) buildUi(v);
  updateUi(v);
}

function buildUi(v) {
  host.replaceChildren();
  const branchText = el('span', { class: 'branch-name' });
  const branchBtn = el('button', { class: 'branch-btn', type: 'button', title: 'Switch branch' },
    [branchText, el('span', { class: 'caret', text: '▾' })]);
  branchBtn.addEventListener('click', () => branchMenu(branchBtn, false));
  const syncButton = (title, text, run, done) => el('button', {
    class: 'icon-btn', type: 'button', title,
    onclick: () => {
      const status = currentStatus();
      if (status) syncWith(() => run(status.root), done);
    },
  }, text);
  const fetch = syncButton('Fetch', '↻', api.gitFetch, 'Fetched.');
  const pull = syncButton('Pull', '↓', api.gitPull, 'Pulled.');
  const push = syncButton(null, '↑', api.gitPush, 'Pushed.');

  const box = el('textarea', { class: 'commit-message', spellcheck: 'true', rows: '3' });
  box.value = v.commitDraft || '';
  box.addEventListener('input', () => { v.commitDraft = box.value; });
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      doCommit(box, false);
    }
  });
  const generate = el('button', { class: 'btn', type: 'button' }, '✦ Generate');
  generate.addEventListener('click', () => generateMessage(box, commitProvider()));
  const providerLabel = el('span', { class: 'ellipsis' });
  const providerBtn = el('button', { class: 'btn', type: 'button', title: 'Provider that writes the message' },
    [providerLabel, el('span', { class: 'caret', text: '▾' })]);
  providerBtn.addEventListener('click', () => providerMenu(providerBtn));
  const commit = el('button', { class: 'btn primary', type: 'button', onclick: () => doCommit(box, false) }, 'Commit');
  const more = el('button', { class: 'btn primary', type: 'button', title: 'More ways to commit' }, '▾');
  more.addEventListener('click', () => commitMenu(more, box));

  const top = el('div', { class: 'git-top' }, [
    el('div', { class: 'git-branch-row' }, [branchBtn, el('div', { class: 'git-sync' }, [fetch, pull, push])]),
    el('div', { class: 'commit-box' }, [
      box,
      el('div', { class: 'commit-row split' }, [generate, providerBtn]),
      el('div', { class: 'commit-row split' }, [commit, more]),
    ]),
  ]);
  const lists = el('div', { class: 'panel-body git-lists' });
  const wrap = el('div', { class: 'git-panel' }, [top, lists]);
  host.append(wrap);
  ui = {
    path: v.path, view: v, listKey: null,
    branchText, fetch, pull, push, box, generate, providerLabel, providerBtn, commit, more, top, lists, wrap,
  };
}

function commitProvider() {
  const id = state.settings && state.settings.commit_provider;
  return id === undefined || id === null ? core.FALLBACK_PROVIDER.id : id;
}

function updateUi(v) {
  const status = v.git;
  const n = core.changeCounts(status.entries).selected;
  ui.branchText.textContent = status.branch;
  const labels = core.syncLabels(status);
  ui.pull.textContent = labels.pull;
  ui.push.textContent = labels.push;
  ui.push.title = labels.pushTitle;
  const shown = core.shownProvider(state.providers, commitProvider());
  const look = core.commitBoxView(n, busy, generating, shown.name);
  ui.fetch.disabled = ui.pull.disabled = ui.push.disabled = look.syncDisabled;
  ui.box.placeholder = look.placeholder;
  const draft = v.commitDraft || '';
  // text being typed is never overwritten by a read
  if (document.activeElement !== ui.box && ui.box.value !== draft) ui.box.value = draft;
  ui.providerLabel.textContent = shown.name;
  ui.generate.textContent = look.generate.text;
  ui.generate.classList.toggle('busy', look.generate.spinning);
  ui.generate.title = look.generate.title;
  ui.generate.disabled = look.generate.disabled;
  ui.providerBtn.disabled = look.providerDisabled;
  ui.commit.textContent = look.commit.text;
  ui.commit.disabled = look.commit.disabled;
  ui.more.disabled = look.moreDisabled;

  const key = core.listKey(status.entries, showLog, v.log, v.gitSelected);
  if (key === ui.listKey) return;
  ui.listKey = key;
  ui.lists.replaceChildren(...lists(v, status));
}

function checkbox(staged, title, onChange) {
  const look = core.boxLook(staged);
  const box = el('input', { type: 'checkbox', title });
  box.checked = look.checked;
  box.indeterminate = look.indeterminate;
  box.disabled = look.disabled;
  box.addEventListener('click', (e) => e.stopPropagation());
  box.addEventListener('change', onChange);
  return box;
}

function counter(add, del) {
  return el('span', { class: 'linecount', title: core.lineCountTitle(add, del) }, [
    el('span', { class: 'add', text: '+' + add }),
    el('span', { class: 'del', text: '\u2212' + del }),
  ]);
}

function lists(v, status) {
  const out = [];
  const entries = status.entries;
  if (!entries.length) {
    out.push(el('div', { class: 'git-empty', text: 'No changes.' }));
  } else {
    const counts = core.changeCounts(entries);
    const master = core.masterState(entries);
    const stageable = entries.filter((e) => e.stageable).map((e) => e.path);
    out.push(el('div', { class: 'git-section-header' }, [
      checkbox(master, master === 'all' ? 'Unselect all' : 'Select all', () => {
        if (master === 'all') act(() => api.gitUnstage(status.root, []));
        // an empty list would stage everything, nested repositories included
        else act(() => (stageable.length ? api.gitStage(status.root, stageable) : null));
      }),
      el('span', { class: 'section-title', text: 'Changes' }),
      el('span', { class: 'count', text: `${counts.selected}/${counts.stageable}` }),
      counter(counts.add, counts.del),
      el('div', { class: 'panel-actions' }, el('button', {
        class: 'icon-btn sm', type: 'button', title: 'Discard all changes',
        onclick: () => discard(status, entries.filter((e) => !e.conflicted)),
      }, '↶')),
    ]));
    for (const entry of entries) out.push(row(v, status, entry));
  }
  const log = v.log || [];
  if (log.length) {
    out.push(el('div', {
      class: 'git-section-header clickable',
      onclick: () => {
        showLog = !showLog;
        render();
      },
    }, [
      el('span', { class: 'tree-arrow', text: '▶', style: showLog ? 'transform:rotate(90deg)' : null }),
      el('span', { class: 'section-title', text: 'Commits' }),
      el('span', { class: 'count', text: String(log.length) }),
    ]));
    if (showLog) {
      for (const c of log) {
        out.push(el('div', { class: 'git-log-row', title: core.commitTitle(c) }, [
          el('span', { class: 'hash', text: c.short }),
          el('span', { class: 'subject', text: c.subject }),
          el('span', { class: 'when', text: c.when }),
        ]));
      }
    }
  }
  return out;
}

function row(v, status, entry) {
  const abs = joinPath(status.root, entry.path);
  const staged = core.stagedState(entry);
  const letter = core.statusLetter(entry);
  const toggle = () => act(() => (staged === 'all'
    ? api.gitUnstage(status.root, [entry.path])
    : api.gitStage(status.root, [entry.path])));
  const button = (text, title, action) => el('button', {
    class: 'icon-btn sm', type: 'button', title,
    onclick: (e) => {
      e.stopPropagation();
      action();
    },
  }, text);
  const node = el('div', { class: entry.path === v.gitSelected ? 'git-row selected' : 'git-row', title: entry.path }, [
    checkbox(staged, core.STAGED_TIPS[staged], toggle),
    el('span', { class: 'name', text: basename(entry.path) }),
    el('span', { class: 'dir', text: core.rowDir(entry.path) }),
    entry.add || entry.del ? counter(entry.add, entry.del) : null,
    el('span', { class: 'row-actions' }, [
      button('↗', 'Open file', () => openFile(abs)),
      entry.conflicted ? null : button('↶', 'Discard changes', () => discard(status, [entry])),
    ]),
    el('span', { class: 'letter s-' + letter, text: letter }),
  ]);
  node.addEventListener('click', () => {
    v.gitSelected = entry.path;
    showDiff(status, entry);
    render();
  });
  node.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
    contextMenu(e.clientX, e.clientY, [
      { label: 'Open file', action: () => openFile(abs) },
      { label: 'Open changes', action: () => showDiff(status, entry) },
      { separator: true },
      { label: staged === 'all' ? 'Unselect' : 'Select for commit', action: toggle },
      { label: 'Discard changes', danger: true, action: () => discard(status, [entry]) },
      { separator: true },
      // failures of these two reach the page's handler of unhandled failures
      { label: 'Reveal in Finder', action: () => api.reveal(abs) },
      { label: 'Copy path', action: () => navigator.clipboard.writeText(abs) },
    ]);
  });
  return node;
}

// ---- actions ----

async function act(operation) {
  try {
    await operation();
  } catch (err) {
    toast(formatError(err), 'error');
  }
  // the clicked box already changed its own look; draw it again from git either way
  if (ui) ui.listKey = null;
  await refreshGit();
}

async function initRepository(path) {
  try {
    await api.gitInit(path);
    toast('Repository initialized.', 'success');
  } catch (err) {
    toast(formatError(err), 'error');
  }
  await refreshGit();
}

// The whole change of a file, staged or not: HEAD against the working tree.
async function showDiff(status, entry) {
  try {
    const abs = joinPath(status.root, entry.path);
    const original = entry.untracked || entry.index === 'A'
      ? ''
      : await api.gitShow(status.root, 'HEAD:' + (entry.orig_path || entry.path));
    let modified = '';
    if (entry.worktree !== 'D') {
      let file = null;
      try {
        file = await api.read(abs);
      } catch {
        file = null;
      }
      if (file && file.binary) {
        toast('Binary file; no text diff.');
        return;
      }
      modified = file ? file.content : '';
    }
    openDiff({ title: basename(entry.path) + ' (changes)', path: abs, original, modified, language: languageFor(abs) });
  } catch (err) {
    toast(formatError(err), 'error');
  }
}

async function discard(status, entries) {
  if (!entries.length) return;
  const ok = await confirmDialog(core.discardQuestion(entries, basename),
    'Working tree changes are thrown away. New files are deleted. This cannot be undone.',
    { ok: 'Discard', danger: true });
  if (!ok) return;
  const plan = core.discardPlan(entries);
  await act(async () => {
    // an empty list would unstage everything
    if (plan.unstage.length) await api.gitUnstage(status.root, plan.unstage);
    await api.gitDiscard(status.root, plan.tracked, plan.untracked);
  });
  emit('fs-discarded', entries.map((e) => joinPath(status.root, e.path)));
}

async function syncWith(run, done) {
  if (busy) return;
  busy = true;
  render();
  try {
    toast(core.lastLines(await run(), 3, done), 'success');
  } catch (err) {
    toast(formatError(err), 'error');
  }
  busy = false;
  render();
  await refreshGit();
}

async function ensureStaged(verb) {
  const status = currentStatus();
  if (!status) return false;
  if (status.entries.some((e) => e.staged)) return true;
  const candidates = core.stageCandidates(status.entries);
  if (!candidates.length) {
    toast(`There are no changes to ${verb}.`);
    return false;
  }
  const ok = await confirmDialog('No files are selected', core.selectAllQuestion(candidates.length, verb), { ok: 'Select all' });
  if (!ok) return false;
  try {
    await api.gitStage(status.root, candidates.map((e) => e.path));
  } catch (err) {
    toast(formatError(err), 'error');
    return false;
  }
  if (ui) ui.listKey = null;
  await refreshGit();
  const after = currentStatus();
  if (!after || !after.entries.some((e) => e.staged)) {
    toast('Git staged nothing. Check the changes list.');
    return false;
  }
  return true;
}

async function doCommit(box, push) {
  // a second commit from the keyboard or an open menu while one runs would race it
  if (busy) return;
  if (await ensureStaged('commit')) await commitWith(box, { push });
}

async function commitWith(box, { push = false, amend = false } = {}) {
  const v = view();
  if (!v || !core.isRepo(v.git) || busy) return;
  const message = box.value.trim();
  if (!message) {
    toast('Write a commit message first, or generate one.');
    box.focus();
    return;
  }
  const root = v.git.root;
  busy = true;
  render();
  try {
    await saveAll();
    const summary = await api.gitCommit(root, message, amend);
    v.commitDraft = '';
    if (ui && ui.view === v) ui.box.value = '';
    toast('Committed ' + summary, 'success');
    if (push) toast(core.lastLines(await api.gitPush(root), 2, 'Pushed.'), 'success');
  } catch (err) {
    toast(formatError(err), 'error');
  }
  busy = false;
  render();
  await refreshGit();
}

function commitMenu(button, box) {
  const r = button.getBoundingClientRect();
  contextMenu(r.right - 200, r.bottom + 4, [
    { label: 'Commit', action: () => doCommit(box, false) },
    { label: 'Commit and push', action: () => doCommit(box, true) },
    {
      label: 'Amend last commit',
      action: async () => {
        const ok = await confirmDialog('Amend the last commit?',
          'The selected changes and this message replace the previous commit. Avoid this on a pushed branch.',
          { ok: 'Amend' });
        if (ok) await commitWith(box, { amend: true });
      },
    },
    { separator: true },
    { label: 'Select all and commit', action: () => selectAllAndCommit(box) },
  ]);
}

async function selectAllAndCommit(box) {
  const status = currentStatus();
  if (!status) return;
  const paths = core.stageCandidates(status.entries).map((e) => e.path);
  if (paths.length) {
    try {
      await api.gitStage(status.root, paths);
    } catch (err) {
      toast(formatError(err), 'error');
    }
  }
  if (ui) ui.listKey = null;
  await refreshGit();
  await doCommit(box, false);
}

async function branchMenu(anchor, upwards) {
  const status = currentStatus();
  if (!status) return;
  const root = status.root;
  let branches;
  try {
    branches = await api.gitBranches(root);
  } catch (err) {
    toast(formatError(err), 'error');
    return;
  }
  const current = branches.current;
  const items = [
    {
      label: 'New branch…',
      action: async () => {
        const name = await promptDialog('New branch', { placeholder: 'feature/name', ok: 'Create' });
        if (name !== null && name.trim()) await act(() => api.gitCheckout(root, name.trim(), true));
      },
    },
    { separator: true },
    ...(branches.local || []).map((name) => ({
      label: name === current ? '✓ ' + name : name,
      action: () => { if (name !== current) act(() => api.gitCheckout(root, name, false)); },
    })),
  ];
  const remote = (branches.remote || []).slice(0, core.REMOTE_BRANCHES_SHOWN);
  if (remote.length) {
    items.push({ separator: true }, ...remote.map((name) => ({
      label: name,
      action: () => act(() => api.gitCheckout(root, core.remoteBranchName(name), false)),
    })));
  }
  const r = anchor.getBoundingClientRect();
  contextMenu(r.left, upwards ? core.upwardMenuTop(r.top, items.length) : r.bottom + 4, items);
}

// ---- commit messages ----

function providerMenu(button) {
  const r = button.getBoundingClientRect();
  const current = commitProvider();
  const items = state.providers.map((p) => ({
    label: core.providerMenuLabel(p, current),
    action: () => {
      saveSettings({ commit_provider: p.id });
      render();
    },
  }));
  contextMenu(r.left, r.bottom + 4, items.length ? items : [{ label: 'No providers are available.', disabled: true }]);
}

function buildPrompt(status, selected, left, diff, log) {
  return core.buildPrompt({
    instructions: commitInstructions(),
    repository: projectName(status.root),
    status, selected, left, diff, log,
  });
}

export async function generateMessage(textarea, providerId) {
  if (generating || !currentStatus()) return;
  const refusal = core.providerRefusal(state.providers, providerId);
  if (refusal) {
    toast(refusal, 'error');
    return;
  }
  if (!(await ensureStaged('describe'))) return;
  const v = view();
  const status = currentStatus();
  if (!status || generating) return;
  const selected = status.entries.filter((e) => e.staged);
  const left = status.entries.filter((e) => !e.staged);
  generating = true;
  render();
  try {
    const diff = core.truncateDiff(await api.gitDiffAll(status.root, true));
    const raw = await api.aiComplete(providerId, buildPrompt(status, selected, left, diff, v.log || []), status.root, null);
    const message = core.cleanMessage(raw);
    if (!message) throw new Error(core.EMPTY_MESSAGE);
    v.commitDraft = message;
    // the project may have been switched meanwhile: the box on screen keeps its own draft
    if (ui && ui.view === v) ui.box.value = message;
  } catch (err) {
    toast(formatError(err), 'error');
  }
  generating = false;
  render();
  // the panel may have been rebuilt while the provider wrote
  const box = ui ? ui.box : textarea;
  if (box) box.focus();
}

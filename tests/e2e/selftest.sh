#!/usr/bin/env bash
# The self-test in the real window: with KELVO_IDE_SELFTEST set, the page drives its main roads on
# the project boot opened and logs what it sees, ending with "DONE"; without a project it logs
# "no project" alone.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
proj="$KELVO_TMP/selftest project"
config="$KELVO_HOME/.config/dev.kelvoide.ide"
mkdir -p "$proj/src" "$config"
printf 'Kelvo was here\nsecond line\n' >"$proj/notes.txt"
printf 'int main(void) {\n  return 0;\n}\n' >"$proj/src/main.c"
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.com
HOME="$KELVO_HOME" git -C "$proj" init -q -b main
HOME="$KELVO_HOME" git -C "$proj" add -A
HOME="$KELVO_HOME" git -C "$proj" commit -qm first
printf 'Kelvo was here\nsecond line, changed\nKelvo again\n' >"$proj/notes.txt"
# a stand-in Claude Code: one-shot answers, a session list, the agents page and attach
bin="$KELVO_HOME/.local/bin"
mkdir -p "$bin"
cat >"$bin/claude" <<'SH'
#!/bin/sh
case "$1" in
  agents)
    if [ "$2" = --json ]; then
      printf '[{"id":"s-1","name":"Old task","cwd":"/w","state":"done","startedAt":5},'
      printf '{"id":"s-2","name":"Newer task","cwd":"/w","state":"done","startedAt":9},'
      printf '{"id":"s-3","name":"Still going","cwd":"/w","state":"running","startedAt":12}]\n'
      exit 0
    fi
    printf '\033]0;claude agents\007'; echo "AGENTS PAGE"; exec cat ;;
  attach) echo "ATTACHED $2"; exec cat ;;
esac
cat >/dev/null
echo "  PONG  "
SH
chmod +x "$bin/claude"
# the Claude tab is the one shown for the project, so the dock opens its agents page at boot
node -e '
  const [file, path] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({ theme: "dark", projects: [{ path, name: "selftest" }], active_project: path,
    ai_tabs: { [path]: "claude" } }));
' "$config/settings.json" "$proj"

kelvo_start KELVO_IDE_SELFTEST=1 || exit 1
check "the self-test ends with DONE" kelvo_wait_log '\[ui:selftest\] DONE' 90
line() { grep -a "^\[ui:selftest\] $1" "$KELVO_STDERR" | head -1; }
has() { line "$1" | grep -qE -- "$2"; }
hasf() { line "$1" | grep -qF -- "$2"; }
check "the tree rows are counted" has 'tree rows=' '^\[ui:selftest\] tree rows=[1-9]'
check "a file is opened in the editor" has 'opened ' "lines=[0-9]+ lang=[a-z]+ editorVisible=true"
check "the git status is read" has 'git repo=' 'git repo=true branch=main entries=1 staged=0'
check "the git entries are listed" has 'git entries ' '"p":"notes.txt"'
check "the change's diff opens side by side" has 'diff tab open=' 'diff tab open=true lineChanges=1 '
check "the diff shows the file (the editor draws blanks as no-break spaces)" has 'diff sizes ' 'firstLine="Kelvo.+was.+here" inline=false'
check "the diff tab closes" has 'diff tab closed' 'closed cleanly tabs=1'
check "the shell echoes, inheriting no agent variables" has 'terminal echo=' 'KELVO_42 agentvars=0'
# the widget's answers: flags 0, ESC CR for Shift+Enter, flags 1 after the push, the key report
check "the keyboard protocol answers" hasf 'keys ' "b'\\x1b[?0u' b'\\x1b\\r' b'\\x1b[?1u' b'\\x1b[13;2u'"
check "the walk counts the files" has 'walk files=' 'walk files=2$'
check "the search counts the hits" has 'search hits=' 'search hits=2$'
check "a program's terminal stays open" has 'agent shell ' 'shellStillOpen=true'
check "the git refresh is timed" has 'git refresh ms=' 'git refresh ms=[0-9]+'
check "a one-shot completion through the agent tool" has 'complete ' 'complete claude ms=[0-9]+ out="PONG"$'
check "the Claude tab shows the agents page" has 'claude tab ' 'claude tab claude agents fleet=true'
check "the newest finished session is the target" has 'claude sessions=' 'claude sessions=3 target=s-2 "Newer task"'
check "the terminal title names the session it remembers" has 'claude remembered=' 'claude remembered=s-2 expected=s-2'
check "reload reopens that session" has 'claude reopened' 'claude reopened attach s-2$'
check "the memory put back, reload shows the agents page" has 'claude restored' 'claude restored agents$'
check "no step failed" bash -c "! grep -q '\[ui:selftest\] FAILED' '$KELVO_STDERR'"
kelvo_stop
grep -a '^\[ui:selftest\]' "$KELVO_STDERR" >"$KELVO_TMP/selftest-lines.log"

# without a project: one line
rm -f "$config/settings.json"
kelvo_start KELVO_IDE_SELFTEST=1 || exit 1
check "without a project it logs no project" kelvo_wait_log '\[ui:selftest\] no project' 30
sleep 1
check "and nothing more" test "$(grep -ac '^\[ui:selftest\]' "$KELVO_STDERR")" = 1
kelvo_stop
kelvo_finish

#!/usr/bin/env bash
# Times git_status (through kelvo-call) against the one git status query it is compared with,
# `git status --porcelain=v2 -z --branch --untracked-files=all`, on a generated repository of
# 100,000 tracked files with a few hundred changes. Prints the ratio (kelvo / git) on all cores
# and on two (taskset -c 0,1).
#
#   bench/git_status.sh
#
# The repository is made once in /tmp/kelvo-bench-git-status and reused (remove the folder to
# make it again). Needs git, hyperfine, python3 and taskset (scripts/bootstrap --bench installs
# them). KELVO_CALL picks the kelvo-call to time (default: build/kelvo-call, built when missing).
# RUNS sets the timed runs per command (default 20).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
repo=/tmp/kelvo-bench-git-status
runs="${RUNS:-20}"

for tool in git hyperfine python3 taskset; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bootstrap --bench)" >&2; exit 1; }
done
kelvo="${KELVO_CALL:-$top/build/kelvo-call}"
if [ ! -x "$kelvo" ]; then
  kelvo="$(KELVO_TARGETS=kelvo-call "$top/scripts/build")/kelvo-call"
fi

# The repository: 1,000 folders of 100 files of 12 lines, one commit, then the changes.
make_repo() {
  echo "bench: generating $repo" >&2
  rm -rf "$repo" "$repo.tmp"
  mkdir -p "$repo.tmp"
  (
    cd "$repo.tmp"
    export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.com
    export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.com
    git init -q -b main .
    awk 'BEGIN {
      for (d = 0; d < 1000; d++) {
        dir = sprintf("src/m%03d", d)
        system("mkdir -p " dir)
        for (f = 0; f < 100; f++) {
          path = sprintf("%s/file%02d.txt", dir, f)
          for (l = 1; l <= 12; l++) printf("module %d file %d line %d\n", d, f, l) > path
          close(path)
        }
      }
    }'
    git add -A
    git commit -q -m "100,000 files"
    # unstaged edits: 3 lines added and 1 changed
    for d in $(seq 0 4 799); do
      f=$(printf "src/m%03d/file07.txt" "$d")
      sed -i '5s/.*/changed line/' "$f"
      printf 'added 1\nadded 2\nadded 3\n' >>"$f"
    done
    # staged edits, then more in the working tree
    for d in $(seq 1 16 799); do
      f=$(printf "src/m%03d/file11.txt" "$d")
      printf 'staged\n' >>"$f"
      git add "$f"
      printf 'after staging\n' >>"$f"
    done
    # deletions and staged moves with an edit
    for d in $(seq 2 40 799); do git rm -q "$(printf "src/m%03d/file13.txt" "$d")"; done
    for d in $(seq 3 80 799); do
      f=$(printf "src/m%03d/file17.txt" "$d")
      git mv "$f" "${f%.txt} moved.txt"
      printf 'moved\n' >>"${f%.txt} moved.txt"
      git add "${f%.txt} moved.txt"
    done
    # untracked files
    mkdir -p notes
    for i in $(seq 1 100); do printf 'note %d\nsecond line\n' "$i" >"notes/note $i.md"; done
    # settle the index, so no entry is racily clean and every run sees the same work
    sleep 2
    git update-index -q --refresh >/dev/null || true
    git status >/dev/null
  )
  mv "$repo.tmp" "$repo"
}

[ -d "$repo/.git" ] || make_repo
entries="$("$kelvo" git_status "{\"repo\": \"$repo\"}" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["entries"]))')"
tracked="$(git -C "$repo" ls-files | wc -l)"
echo "repository: $repo ($tracked tracked files, $entries changed entries)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# mean seconds of kelvo-call git_status and of git status, in one hyperfine run
measure() {
  local out="$work/time.json"
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$out" \
    "$* $kelvo git_status '{\"repo\":\"$repo\"}'" \
    "$* git -C $repo status --porcelain=v2 -z --branch --untracked-files=all" >/dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.4f" % x["mean"] for x in r))' "$out"
}

report() {
  local label="$1"; shift
  read -r k g <<<"$(measure "$@")"
  python3 -c 'import sys; k,g=float(sys.argv[2]),float(sys.argv[3]); print("%-10s git_status %.1f ms  git status %.1f ms  ratio %.2f" % (sys.argv[1], k*1e3, g*1e3, k/g))' "$label" "$k" "$g"
}

report "all cores"
report "2 cores" taskset -c 0,1

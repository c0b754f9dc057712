#!/usr/bin/env bash
# Times project search and the project walk against the terminal tools people compare them with:
# fs_search (through kelvo-call) against rg with the same rules, and fs_walk against
# `git ls-files` (a repository) and fd (a plain folder). Prints each ratio (kelvo / tool).
#
#   bench/search.sh [CORPUS]
#
# CORPUS is a folder; by default the Linux 6.1 source from the Debian package linux-source-6.1,
# unpacked once to /tmp/kelvo-bench. Needs rg, fdfind (or fd), git and python3 (scripts/bootstrap
# --bench installs them). Commands are timed in turns and the medians compared. KELVO_CALL picks the kelvo-call to time (default:
# build/kelvo-call, built when missing). RUNS sets the timed runs per command (default 15).
# The queries can be changed with RARE, ICASE and REGEX.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cache=/tmp/kelvo-bench
runs="${RUNS:-15}"
rare="${RARE:-Torvalds <}"
icase="${ICASE:-kmemleak_alloc(}"
regex="${REGEX:-\bstruct \w+_ops \w+_fops\b}"

for tool in rg git python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bootstrap --bench)" >&2; exit 1; }
done
fd_bin="$(command -v fdfind || command -v fd || true)"
[ -n "$fd_bin" ] || { echo "bench: fd is missing (scripts/bootstrap --bench)" >&2; exit 1; }

kelvo="${KELVO_CALL:-$top/build/kelvo-call}"
if [ ! -x "$kelvo" ]; then
  kelvo="$(KELVO_TARGETS=kelvo-call "$top/scripts/build")/kelvo-call"
fi

corpus="${1:-}"
if [ -z "$corpus" ]; then
  corpus="$cache/linux-source-6.1"
  if [ ! -d "$corpus" ]; then
    tarball=/usr/src/linux-source-6.1.tar.xz
    [ -f "$tarball" ] || { echo "bench: $tarball is missing (scripts/bootstrap --bench)" >&2; exit 1; }
    echo "bench: unpacking $tarball into $cache" >&2
    mkdir -p "$cache"
    tar -xf "$tarball" -C "$cache"
  fi
fi
corpus="$(cd "$corpus" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

skip=(.git venv dist .venv .next build target .DS_Store __pycache__ node_modules)
rg_rules=(--no-ignore --hidden --no-messages --max-filesize 2M)
for d in "${skip[@]}"; do rg_rules+=(-g "!$d/"); done
fd_rules=(--type f --hidden --no-ignore)
for d in "${skip[@]}"; do fd_rules+=(--exclude "$d"); done

json_string() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }

# Times the given scripts in turns (A B C, A B C, ...), so that a machine whose load changes
# while the benchmark runs weighs on every command alike; prints each one's median seconds.
time_cmd() {
  python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs, cmds = int(sys.argv[1]), sys.argv[2:]
for _ in range(2):
    for c in cmds:
        subprocess.run([c], check=False)
times = [[] for _ in cmds]
for _ in range(runs):
    for i, c in enumerate(cmds):
        t = time.perf_counter()
        subprocess.run([c], check=False)
        times[i].append(time.perf_counter() - t)
print(" ".join("%.4f" % statistics.median(t) for t in times))
PY
}

ratio() { python3 -c 'import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print("%.2f" % (a/b))' "$1" "$2"; }

# each command is a small script of its own, so that no shell quoting stands between the
# arguments and the program
script() {
  local f="$work/$1"; shift
  printf '#!/bin/sh\ncd %q\nexec' "$corpus" >"$f"
  printf ' %q' "$@" >>"$f"
  printf ' >/dev/null\n' >>"$f"
  chmod +x "$f"
  echo "$f"
}

compare_hits() {  # kelvo JSON answer, rg --null -n output
  python3 - "$1" "$2" <<'PY'
import json, sys
hits = json.load(open(sys.argv[1]))
ours = {(h["path"], h["line"]) for h in hits}
theirs = set()
for raw in open(sys.argv[2], "rb").read().split(b"\n"):
    if not raw:
        continue
    path, rest = raw.split(b"\0", 1)
    path = path.decode("utf-8", "replace")
    if path.startswith("./"):
        path = path[2:]
    theirs.add((path, int(rest.split(b":", 1)[0])))
if len(hits) >= 500:
    same = ours <= theirs
    note = "first 500 hits all found by rg (%d in all)" % len(theirs)
else:
    same = ours == theirs
    note = "%d lines" % len(ours)
if not same:
    only_ours = sorted(ours - theirs)[:5]
    only_rg = sorted(theirs - ours)[:5]
    note += "; DIFFERENT: only kelvo %s, only rg %s" % (only_ours, only_rg)
print(("same lines" if same else "MISMATCH") + ", " + note)
PY
}

echo "corpus: $corpus ($(find "$corpus" -type f | wc -l) files)"
echo "kelvo-call: $kelvo"
echo

bench_search() {  # label, query, case (true/false), regex (true/false), rg flags...
  local label="$1" query="$2" case="$3" regex="$4"; shift 4
  local args="{\"root\":$(json_string "$corpus"),\"query\":$(json_string "$query"),\"options\":{\"case\":$case,\"regex\":$regex}}"
  "$kelvo" fs_search "$args" >"$work/kelvo.json"
  (cd "$corpus" && rg "${rg_rules[@]}" "$@" --null -n --no-heading -e "$query" . >"$work/rg.txt" || true)
  local check; check="$(compare_hits "$work/kelvo.json" "$work/rg.txt")"
  local k r; read -r k r < <(time_cmd "$(script k.sh "$kelvo" fs_search "$args")" \
    "$(script r.sh rg "${rg_rules[@]}" "$@" -n -e "$query" .)")
  printf '%-28s kelvo %.3f s  rg %.3f s  ratio %s  (%s)\n' "$label" "$k" "$r" "$(ratio "$k" "$r")" "$check"
}

bench_search "search, rare literal" "$rare" true false -F -s
bench_search "search, literal, any case" "$icase" false false -F -i
bench_search "search, regular expression" "$regex" true true -s

# the walk: a repository (a copy of the corpus made of hard links, with every file in git's
# index), then the plain folder
repo="$cache/walk-repo"
if [ ! -d "$repo/.git" ]; then
  echo "bench: preparing the walk repository $repo" >&2
  rm -rf "$repo"
  mkdir -p "$cache"
  cp -al "$corpus" "$repo" 2>/dev/null || cp -a "$corpus" "$repo"
  (cd "$repo" && git init -q && git ls-files -z --others | git update-index --add --info-only -z --stdin)
fi
walk_args="{\"root\":$(json_string "$repo")}"
n_kelvo="$("$kelvo" fs_walk "$walk_args" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
read -r k g < <(time_cmd "$(script k.sh "$kelvo" fs_walk "$walk_args")" \
  "$(script g.sh git -C "$repo" ls-files --cached --others --exclude-standard -z)")
printf '%-28s kelvo %.3f s  git %.3f s  ratio %s  (%s paths)\n' "walk, repository" "$k" "$g" "$(ratio "$k" "$g")" "$n_kelvo"

plain_args="{\"root\":$(json_string "$corpus")}"
if git -C "$corpus" rev-parse >/dev/null 2>&1; then
  echo "walk, plain folder: $corpus is inside a repository; skipped"
else
  n_kelvo="$("$kelvo" fs_walk "$plain_args" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
  read -r k f f30 < <(time_cmd "$(script k.sh "$kelvo" fs_walk "$plain_args")" \
    "$(script f.sh "$fd_bin" "${fd_rules[@]}" . "$corpus")" \
    "$(script f30.sh "$fd_bin" "${fd_rules[@]}" --max-results 30000 . "$corpus")")
  printf '%-28s kelvo %.3f s  fd %.3f s  ratio %s  (%s paths; fd stopped at 30000: %.3f s, ratio %s)\n' \
    "walk, plain folder" "$k" "$f" "$(ratio "$k" "$f")" "$n_kelvo" "$f30" "$(ratio "$k" "$f30")"
fi

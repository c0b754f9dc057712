#!/usr/bin/env bash
# File-command figures through kelvo-call (a benchmark, not a test): listing a folder of N
# entries, reading a 24 MiB text file (the largest read), writing 100 KiB (the most one argument can carry here), and a run of empty
# calls for the runner's own start-up cost, each the best of three runs.
# Usage: bench/files.sh [ENTRIES] [BUILD-DIR]   (BUILD-DIR defaults to build-files-release)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
entries="${1:-10000}"
dir="${2:-$top/build-files-release}"
[ -f "$dir/build.ninja" ] || cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$dir" kelvo-call >/dev/null
call="$dir/kelvo-call"
work="$(mktemp -d /tmp/kelvo-files-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"

mkdir -p "$work/many" "$HOME"
(cd "$work/many" && for i in $(seq 1 "$entries"); do if (( i % 10 == 0 )); then mkdir "Dir $i"; else : > "file-$i.txt"; fi; done)
head -c 25165824 /dev/zero | tr '\0' 'a' > "$work/big.txt"
chunk="$(head -c 102400 /dev/zero | tr '\0' 'b')"

best() {  # best LABEL ARGS...: the fastest of three runs, in milliseconds
  local label="$1"; shift
  local bestms=""
  for _ in 1 2 3; do
    local t0 t1 ms
    t0=$(date +%s%N); "$call" "$@" >/dev/null; t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$bestms" ] || [ "$ms" -lt "$bestms" ]; then bestms=$ms; fi
  done
  printf '%-40s %6d ms\n' "$label" "$bestms"
}

best "runner start-up (app_info)" app_info
best "fs_list of $entries entries" fs_list "{\"path\":\"$work/many\"}"
best "fs_read of 24 MiB text" fs_read "{\"path\":\"$work/big.txt\"}"
best "fs_write of 100 KiB (whole, flushed)" fs_write "{\"path\":\"$work/out.txt\",\"content\":\"$chunk\"}"
best "fs_resolve" fs_resolve "{\"path\":\"$work/many/./\"}"

#!/usr/bin/env bash
# Terminal figures, printed as a small table (a benchmark, not a test):
#   - a flood of BYTES (default 100 MB of text lines) read raw from a pseudo-terminal, beside the
#     same flood through the terminal commands and pty:data events in-process, and through
#     kelvo-call --events, which also writes every event as a JSON line; throughput and ratios;
#   - keystroke-to-echo latency: pty_write of one key to a raw-mode cat until its pty:data.
# Usage: bench/pty_flood.sh [BYTES] [BUILD-DIR]   (BUILD-DIR defaults to build-pty)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bytes="${1:-100000000}"
dir="${2:-$top/build-pty}"
[ -f "$dir/build.ninja" ] || cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$dir" pty_bench kelvo-call >/dev/null
bench="$dir/src/pty/pty_bench"
call="$dir/kelvo-call"
flood="yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c $bytes"

read -r raw_s raw_bytes < <("$bench" raw "$bytes")
read -r ev_s ev_bytes ev_count < <("$bench" events "$bytes")
args=$(node -e 'console.log(JSON.stringify({cwd: "/tmp", program: "sh", args: ["-c", process.argv[1]], cols: 80, rows: 24}))' "$flood")
start=$(date +%s.%N)
SHELL=/bin/true "$call" --events 600 pty_spawn "$args" > /dev/null
end=$(date +%s.%N)
call_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
read -r n p50 p90 p99 worst < <("$bench" echo 500)

mb() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1000000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
[ "$ev_bytes" = "$raw_bytes" ] || echo "warning: the events carried $ev_bytes bytes, the raw read $raw_bytes" >&2
printf 'flood of %s bytes (%s on the terminal)\n' "$bytes" "$raw_bytes"
printf '  raw pseudo-terminal read   %7.3f s  %6s MB/s\n' "$raw_s" "$(mb "$raw_bytes" "$raw_s")"
printf '  commands + pty:data events %7.3f s  %6s MB/s  ratio to raw %s  (%s events, %s bytes each)\n' \
  "$ev_s" "$(mb "$raw_bytes" "$ev_s")" "$(ratio "$raw_s" "$ev_s")" "$ev_count" "$((raw_bytes / ev_count))"
printf '  kelvo-call --events (JSON) %7.3f s  %6s MB/s  ratio to raw %s\n' \
  "$call_s" "$(mb "$raw_bytes" "$call_s")" "$(ratio "$raw_s" "$call_s")"
printf 'keystroke to echo over %s keys: median %s us, p90 %s us, p99 %s us, worst %s us\n' "$n" "$p50" "$p90" "$p99" "$worst"

#!/usr/bin/env bash
# A terminal flood drawn by the page in the real window under Xvfb, beside the same flood read raw
# from a pseudo-terminal, and keystroke-to-echo latency in the page: the time from the first output byte the page gets to the moment xterm.js
# has taken the last one, and the ratio. Usage: bench/pty_page_flood.sh [BYTES] [BUILD-DIR]
top="$(cd "$(dirname "$0")/.." && pwd)"
bytes="${1:-20000000}"
export KELVO_BUILD_DIR="${2:-${KELVO_BUILD_DIR:-$top/build-pty}}"
ninja -C "$KELVO_BUILD_DIR" kelvo-ide pty_bench >/dev/null 2>&1 || exit 1
. "$top/tests/e2e/lib/harness.sh"
kelvo_init
proj="$KELVO_TMP/proj"
mkdir -p "$proj" "$KELVO_HOME/.config/dev.kelvoide.ide"
echo "{\"projects\":[{\"path\":\"$proj\",\"name\":\"proj\"}],\"active_project\":\"$proj\"}" \
  >"$KELVO_HOME/.config/dev.kelvoide.ide/settings.json"
kelvo_start SHELL=/bin/sh || exit 1
kelvo_wait_log 'booted project=' 30 || exit 1

flood="yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c $bytes"
read -r raw_s raw_bytes < <("$KELVO_BUILD_DIR/src/pty/pty_bench" raw "$bytes")
page="$(KELVO_E2E_TIMEOUT_MS=600000 kelvo_js "
  const { toggleTerminalPanel } = await import('./js/terminal.js');
  const { view } = await import('./js/state.js');
  const { api } = await import('./js/api.js');
  toggleTerminalPanel(true);
  let shell;
  for (let i = 0; i < 200 && !(shell = view().shells[0], shell && shell.term.id !== null); i++) await new Promise((r) => setTimeout(r, 50));
  const term = shell.term;
  await new Promise((r) => setTimeout(r, 1000));
  let got = 0, first = 0, events = 0;
  const write = term.write.bind(term);
  term.write = (bytes) => { if (!first) first = performance.now(); got += bytes.length; events++; write(bytes); };
  await api.ptyWrite(term.id, \"stty -echo; $flood; printf 'E''ND\\\\n'\\n\");
  const want = $raw_bytes;
  while (got < want || term.pacer.queued || term.pacer.inFlight) await new Promise((r) => setTimeout(r, 20));
  const ms = performance.now() - first;
  // keystroke to echo through the page: pty_write of one key until its echo reaches the widget
  await api.ptyWrite(term.id, 'stty raw -echo; exec cat\n');
  await new Promise((r) => setTimeout(r, 500));
  const lat = [];
  for (let i = 0; i < 200; i++) {
    let echoed;
    const seen = new Promise((r) => { echoed = r; });
    term.write = (bytes) => { write(bytes); echoed(); };
    const t0 = performance.now();
    await api.ptyWrite(term.id, 'k');
    await seen;
    lat.push((performance.now() - t0) * 1000);
  }
  lat.sort((a, b) => a - b);
  const q = (f) => Math.round(lat[Math.min(lat.length - 1, Math.floor(f * lat.length))]);
  return [ms / 1000, got, events, q(0.5), q(0.9), q(0.99), Math.round(lat[lat.length - 1])];
")"
read -r page_s page_bytes page_events p50 p90 p99 worst < <(node -p 'JSON.parse(process.argv[1]).join(" ")' "$page")
awk -v b="$raw_bytes" -v r="$raw_s" -v p="$page_s" -v n="$page_events" -v g="$page_bytes" \
    -v p50="$p50" -v p90="$p90" -v p99="$p99" -v worst="$worst" 'BEGIN {
  printf "flood of %d bytes on the terminal\n", b
  printf "  raw pseudo-terminal read  %7.3f s  %6.1f MB/s\n", r, b / r / 1e6
  printf "  drawn by the page         %7.3f s  %6.1f MB/s  ratio to raw %.2f  (%d chunks, %d bytes taken)\n", p, b / p / 1e6, r / p, n, g
  printf "keystroke to echo in the page over 200 keys: median %d us, p90 %d us, p99 %d us, worst %d us\n", p50, p90, p99, worst
}'
kelvo_stop

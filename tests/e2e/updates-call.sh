#!/usr/bin/env bash
# The manual update check through kelvo-call, headless: the call always answers null and the
# outcome goes to the log line and the dialog. Nothing here leaves 127.0.0.1.
. "$(dirname "$0")/lib/harness.sh"
kelvo_init
CALL="${KELVO_BUILD_DIR:-$KELVO_TOP/build}/kelvo-call"
TAIL='/api/updates/kelvo-ide/{{target}}/{{arch}}/{{current_version}}?build=35'
INTRO="Kelvo IDE couldn't check for updates. Check your connection and try again."

# call URL [ARGS]: runs check_for_updates with KELVO_UPDATES_URL=URL; stdout in $OUT, stderr in $ERR
call() {
  OUT="$(cd "$KELVO_TMP" && HOME="$KELVO_HOME" KELVO_UPDATES_URL="$1" "$CALL" --events 10 check_for_updates "${2:-{\}}" 2>"$KELVO_TMP/err")"
  ERR="$(cat "$KELVO_TMP/err")"
}
has() { grep -qF -- "$1" <<<"$ERR" || { echo "  stderr was: $ERR"; return 1; }; }

call "not a url"
check "bad address answers null" test "$OUT" = "null"
check "bad address is logged" has "[updates] bad update URL not a url$TAIL: relative URL without a base"
check "bad address shows the failure dialog" has "[dialog] Update check failed: $INTRO"

call "http://127.0.0.1:9" '{"extra": true}'
check "extra keys change nothing" test "$OUT" = "null"
check "plain http is refused" has "[updates] The configured updater endpoint must use a secure protocol like \`https\`."

call "https://127.0.0.1:1///"
check "unreachable endpoint answers null" test "$OUT" = "null"
check "unreachable endpoint names the filled address" \
  has "[updates] error sending request for url (https://127.0.0.1:1/api/updates/kelvo-ide/linux/"

# a TLS endpoint whose certificate nobody vouches for: the client refuses it ("unknown ca")
if command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 \
    -keyout "$KELVO_TMP/key.pem" -out "$KELVO_TMP/cert.pem" >/dev/null 2>&1
  port=$(( 20000 + RANDOM % 20000 ))
  openssl s_server -accept "127.0.0.1:$port" -cert "$KELVO_TMP/cert.pem" -key "$KELVO_TMP/key.pem" -www \
    >"$KELVO_TMP/tls.log" 2>&1 &
  tls_pid=$!
  for i in $(seq 50); do grep -q ACCEPT "$KELVO_TMP/tls.log" 2>/dev/null && break; sleep 0.1; done
  call "https://127.0.0.1:$port"
  sleep 0.3
  kill "$tls_pid" 2>/dev/null; wait "$tls_pid" 2>/dev/null
  check "an untrusted certificate is refused" has "[updates] error sending request for url (https://127.0.0.1:$port/api/updates/"
  check "the refusal is the certificate check" grep -q "unknown ca" "$KELVO_TMP/tls.log"
fi

kelvo_finish

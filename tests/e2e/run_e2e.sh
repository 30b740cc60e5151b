#!/usr/bin/env bash
# The end-to-end journey (e2e.py) in a world of its own: a private session bus
# with the accessibility bus, an X server, the development server, a scratch
# home. Usage: run_e2e.sh BUILD_DIR [ARTIFACTS_DIR]; E2E_JOURNEY=screen_reader
# runs the journey with a screen reader (screen_reader.py) instead.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${E2E_INSIDE_BUS:-}" ]; then
  export E2E_INSIDE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

artifacts=${2:-$build/e2e-artifacts}
rm -rf "$artifacts" && mkdir -p "$artifacts"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" E2E_ARTIFACTS="$artifacts"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
export QT_QPA_PLATFORM=xcb  # the real window on the X server, whatever the test runner set
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# An X server on a free display. Two runs at once (two build trees) may start
# on the same number: the loser's server refuses it, so the display is taken
# only once its lock names this run's own server and that server answers. The
# loser may still delete the socket file on its way out: clients also reach the
# server by its abstract socket, which nobody else can take. It lets in only
# this run's clients: no other run's window or key lands on it. Runs start
# their search at different numbers, so they seldom meet at all.
export XAUTHORITY="$work/Xauthority"
cookie=$(openssl rand -hex 16)
: >"$XAUTHORITY"
first=$((200 + $$ % 600))
display=
for n in $(seq "$first" $((first + 50))); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  xauth -q -f "$XAUTHORITY" add ":$n" . "$cookie"
  Xvfb ":$n" -auth "$XAUTHORITY" -listen local -nolisten tcp -screen 0 1400x900x24 >"$artifacts/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 600); do
    if [ "$({ tr -d ' \n' <"/tmp/.X$n-lock"; } 2>/dev/null)" = "$xvfb" ] &&
      xwd -root -silent -display ":$n" -out /dev/null 2>/dev/null; then
      display=":$n"
      break
    fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$display" ]; then pids+=("$xvfb"); break; fi
  kill "$xvfb" 2>/dev/null || true
done
[ -n "$display" ] || { cat "$artifacts/xvfb.log"; echo "e2e: no X server" >&2; exit 1; }
export DISPLAY="$display"

# The accessibility bus; Qt speaks to it whether or not a screen reader runs.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
# The window finds it by its name on the session bus: owned before the window starts.
for _ in $(seq 600); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done

# The window checks the catalog's signature, as a real one would.
openssl genpkey -algorithm ed25519 -out "$work/catalog-key.pem"
catalog_keys=$(openssl pkey -in "$work/catalog-key.pem" -pubout -outform DER | tail -c 32 | base64)
"$build/tools/devserver/devserver" --data "$work/data" --catalog-key "$work/catalog-key.pem" >"$artifacts/devserver.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do grep -q 'listening on' "$artifacts/devserver.log" && break; sleep 0.1; done
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$artifacts/devserver.log" | head -n 1)
export DEVSERVER_URL="$url" OSTREL_ACCOUNT_URL="$url/api/v1/auth" OSTREL_CATALOG_URL="$url/v1.json" OSTREL_CATALOG_KEYS="$catalog_keys"
export OSTREL_CENTRE="$build/src/ostrel_centre"

/usr/bin/python3 "$here/${E2E_JOURNEY:-e2e}.py"

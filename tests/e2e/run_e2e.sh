#!/usr/bin/env bash
# The end-to-end journey (e2e.py) in a world of its own: a private session bus
# with the accessibility bus, an X server, the development server, a scratch
# home. Usage: run_e2e.sh BUILD_DIR [ARTIFACTS_DIR]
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

# An X server on a free display, used only once a client has really drawn on it.
display=
for n in $(seq 91 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1400x900x24 -nolisten tcp >"$artifacts/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    xwd -root -silent -display ":$n" -out /dev/null 2>/dev/null && { display=":$n"; break; }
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
sleep 0.5

# The window checks the catalog's signature, as a real one would.
openssl genpkey -algorithm ed25519 -out "$work/catalog-key.pem"
catalog_keys=$(openssl pkey -in "$work/catalog-key.pem" -pubout -outform DER | tail -c 32 | base64)
"$build/tools/devserver/devserver" --data "$work/data" --catalog-key "$work/catalog-key.pem" >"$artifacts/devserver.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q 'listening on' "$artifacts/devserver.log" && break; sleep 0.1; done
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$artifacts/devserver.log" | head -n 1)
export DEVSERVER_URL="$url" OSTREL_ACCOUNT_URL="$url/api/v1/auth" OSTREL_CATALOG_URL="$url/v1.json" OSTREL_CATALOG_KEYS="$catalog_keys"
export OSTREL_CENTRE="$build/src/ostrel_centre"

/usr/bin/python3 "$here/e2e.py"

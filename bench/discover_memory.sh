#!/usr/bin/env bash
# Peak memory of the real window with a catalog of N apps (default: 10 and 1000),
# signed in, Discover scrolled far down and back. Needs Xvfb, xdotool and python3
# (for a local catalog server); run after `cmake --build --preset default`.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work" "${@:-10 1000}" <<'PY'
import json, os, sys
work, counts = sys.argv[1], [int(n) for n in " ".join(sys.argv[2:]).split()]
doc = json.load(open("assets/catalog/catalog.json"))
for n in counts:
    apps = []
    for i in range(n):
        a = json.loads(json.dumps(doc["apps"][i % 2]))
        a["id"], a["name"] = f"app{i}", f"App {i}"
        apps.append(a)
    os.makedirs(f"{work}/c{n}", exist_ok=True)
    json.dump(dict(doc, apps=apps), open(f"{work}/c{n}/v1.json", "w"), ensure_ascii=False)
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work" && python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
Xvfb :91 -screen 0 1400x900x24 >/dev/null 2>&1 &
export DISPLAY=:91
sleep 1

for n in ${@:-10 1000}; do
  home="$work/home$n"
  shared="$home/Library/Application Support/studio.ostrel/shared"
  mkdir -p "$shared"
  printf '%s' '{"accessToken":"t","refreshToken":null,"accessTokenExpiresAt":"2099-12-14T13:00:00.000Z","profile":{"id":"u","email":"o@example.test","displayName":"Olena","avatarUrl":null,"plan":"Pro","planRenewsAt":null},"issuedAt":"2026-12-14T12:00:00.000Z"}' > "$shared/session.json"
  HOME="$home" XDG_RUNTIME_DIR="$home" OSTREL_CATALOG_URL="http://127.0.0.1:$port/c$n/v1.json" \
    OSTREL_ACCOUNT_URL="http://127.0.0.1:9/api/v1/auth" build/default/src/ostrel_centre >/dev/null 2>&1 &
  pid=$!
  sleep 6
  ready=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  xdotool mousemove 800 500
  for _ in $(seq 1 900); do xdotool click 5; done
  for _ in $(seq 1 300); do xdotool click 4; done
  sleep 2
  peak=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  kill $pid; wait $pid 2>/dev/null || true
  echo "apps=$n  peak after start ${ready} kB  peak after scrolling ${peak} kB"
done

#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a scratch root
# and checks it as an installed system would use it: the files are there, the
# programs start from /usr/bin with their own libraries, the desktop's handler
# tables name the hub for ostrel://, and xdg-open hands such a link to a
# running hub.  Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
hub_pid=
cleanup() {
  [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/ostrel_*.deb)
echo "package: $(basename "$deb")"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/ostrel_centre ./usr/bin/ostrel ./usr/lib/ostrel/libostrel_core.so \
            ./usr/share/applications/ostrel-centre.desktop \
            ./usr/share/icons/hicolor/256x256/apps/ostrel-centre.png \
            ./usr/share/doc/ostrel/copyright ./usr/share/doc/ostrel/Lora-OFL.txt; do
  grep -q " $path\$" <<<"$contents" || fail "$path is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6quick6 qml6-module-qtquick-controls xdg-utils; do
  grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
# What the package's postinst does to the system's tables, done to the scratch root.
update-desktop-database "$root/usr/share/applications"

export HOME="$work/home" XDG_DATA_DIRS="$root/usr/share" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" PATH="$root/usr/bin:$PATH"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

handler=$(xdg-mime query default x-scheme-handler/ostrel)
[ "$handler" = "ostrel-centre.desktop" ] || fail "ostrel:// is handled by '$handler'"

ostrel --help | grep -q "Використання: ostrel" || fail "the installed ostrel does not start"

# The installed hub, then a link through the desktop's opener.
QT_QPA_PLATFORM=offscreen ostrel_centre >"$work/hub.log" 2>&1 &
hub_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/ostrel-centre" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/ostrel-centre" ] || { cat "$work/hub.log"; fail "the installed hub did not start"; }
# xdg-open asks the desktop's tables only when there is a display; the hub it
# starts draws offscreen and hands the link over.
DISPLAY="${DISPLAY:-:0}" QT_QPA_PLATFORM=offscreen xdg-open 'ostrel://refresh-session?for=packaging-test'
for _ in $(seq 100); do grep -q 'refresh-session requested by "packaging-test"' "$work/hub.log" && break; sleep 0.1; done
grep -q 'refresh-session requested by "packaging-test"' "$work/hub.log" || { cat "$work/hub.log"; fail "the link never reached the hub"; }
echo "ok: installed files, ostrel:// handler, link delivered to the running hub"

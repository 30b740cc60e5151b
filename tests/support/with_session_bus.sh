#!/bin/sh
# Runs a test program inside a private session bus with an unlocked Secret Service.
# Without the programs for it, runs the program as it is (its bus tests then skip).
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    exec "$@"
fi
export OSTREL_TEST_KEYRING=1 OSTREL_TEST_SESSION_BUS=1
exec dbus-run-session -- sh -c '
    export XDG_DATA_HOME="$(mktemp -d)" XDG_RUNTIME_DIR="$(mktemp -d)"
    chmod 700 "$XDG_RUNTIME_DIR"
    mkdir -p "$XDG_DATA_HOME/keyrings"
    # A fresh login keyring with a throw-away password, unlocked without a prompt.
    printf "keyring-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # Wait until the Secret Service answers on the bus.
    for _ in $(seq 1 50); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
        sleep 0.1
    done
    "$@"; status=$?
    rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    exit $status' sh "$@"

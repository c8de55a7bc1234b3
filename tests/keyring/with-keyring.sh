#!/usr/bin/env bash
# Runs a command against a private Secret Service: a new D-Bus session bus with its own gnome-keyring daemon,
# HOME and the XDG folders in a temporary directory, and a login keyring that is created unlocked as the
# default collection. Nothing of the caller's session is touched, and everything is removed afterwards.
#
#   tests/keyring/with-keyring.sh COMMAND [ARG...]
#
# The command sees TW_KEYRING_PRIVATE=1. Exits with the command's status, or 125 when the private keyring
# cannot be set up. With TW_KEYRING_NO_DEFAULT=1 the daemon starts with no keyring at all (no login keyring, so
# no default collection: only its in-memory session collection), as for a user who never had a login keyring;
# the command then sees TW_KEYRING_NO_DEFAULT=1 too.
# TW_KEYRING_START_TIMEOUT (seconds, default 10) bounds the daemon start; TW_KEYRING_TIMEOUT (seconds,
# default 110) bounds the whole run, which is then ended with the daemons.
set -euo pipefail

me="with-keyring"
fail() {
    echo "$me: $*" >&2
    exit 125
}

if [ "${TW_KEYRING_STAGE:-}" = "inside" ]; then
    # Inside the private bus: start the daemon, wait until it serves the default collection, run the command.
    unset TW_KEYRING_STAGE
    export -n TW_KEYRING_DIR
    # The password of a throwaway keyring that lives only in the temporary directory. The daemon ignores an
    # empty one and would then create no login keyring (and no default collection) at all.
    if [ "${TW_KEYRING_NO_DEFAULT:-}" = 1 ]; then
        gnome-keyring-daemon --foreground --components=secrets \
            >"$TW_KEYRING_DIR/daemon.out" 2>"$TW_KEYRING_DIR/daemon.err" </dev/null &
    else
        printf '%s' "tallowick-test-keyring" |
            gnome-keyring-daemon --foreground --unlock --components=secrets \
                >"$TW_KEYRING_DIR/daemon.out" 2>"$TW_KEYRING_DIR/daemon.err" &
    fi
    daemon=$!
    stop_daemon() {
        kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    }
    trap stop_daemon EXIT

    default_alias() {
        dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.secrets \
            /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
            sed -n 's/^ *object path "\(.*\)"$/\1/p'
    }
    owned() {
        dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus \
            /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets \
            2>/dev/null |
            grep -q "boolean true"
    }
    deadline=$((SECONDS + ${TW_KEYRING_START_TIMEOUT:-10}))
    collection=""
    while :; do
        if ! kill -0 "$daemon" 2>/dev/null; then
            cat "$TW_KEYRING_DIR/daemon.err" >&2 || true
            fail "gnome-keyring-daemon exited before it served the keyring"
        fi
        # Ask for the alias only once the daemon owns the name, so that the bus activates no second daemon.
        if owned; then
            collection=$(default_alias || true)
            if [ "${TW_KEYRING_NO_DEFAULT:-}" = 1 ]; then
                [ "$collection" = "/" ] && break
            else
                [ -n "$collection" ] && [ "$collection" != "/" ] && break
            fi
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            cat "$TW_KEYRING_DIR/daemon.err" >&2 || true
            fail "gnome-keyring-daemon did not serve the keyring within ${TW_KEYRING_START_TIMEOUT:-10} s"
        fi
        sleep 0.1
    done
    status=0
    TW_KEYRING_PRIVATE=1 "$@" || status=$?
    exit "$status"
fi

[ $# -gt 0 ] || fail "usage: $0 COMMAND [ARG...]"
for tool in dbus-run-session dbus-send gnome-keyring-daemon timeout mktemp; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps --test installs it)"
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/tw-keyring.XXXXXX") || fail "cannot create a temporary directory"
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/runtime"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK \
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    XDG_RUNTIME_DIR="$dir/runtime" TW_KEYRING_DIR="$dir" TW_KEYRING_STAGE=inside \
    timeout --kill-after=5 "${TW_KEYRING_TIMEOUT:-110}" dbus-run-session -- bash "$0" "$@" || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$me: timed out after ${TW_KEYRING_TIMEOUT:-110} s: $*" >&2
fi
exit "$status"

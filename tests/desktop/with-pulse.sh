#!/usr/bin/env bash
# Runs a command against a private PulseAudio server in a temporary folder: a null sink "speakers" as the
# default sink, and a null sink "mic_feed" whose monitor is remapped into the default source "microphone", so
# that what a test plays to "mic_feed" is what the microphone hears. Nothing of the caller's session is
# touched, and the server and its folder are removed afterwards.
#
#   tests/desktop/with-pulse.sh COMMAND [ARG...]
#
# The command sees PULSE_SERVER set to the private server. Exits with the command's status, or 125 when the
# server cannot be set up. TW_PULSE_START_TIMEOUT (seconds, default 10) bounds the server's start.
set -euo pipefail

me="with-pulse"
fail() {
    echo "$me: $*" >&2
    exit 125
}

[ $# -gt 0 ] || fail "usage: $0 COMMAND [ARG...]"
for tool in pulseaudio pactl mktemp; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps --test installs it)"
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/tw-pulse.XXXXXX") || fail "cannot create a temporary directory"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
mkdir -m 700 "$dir/home" "$dir/runtime" "$dir/config"

cat >"$dir/server.pa" <<'EOF'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Speakers
load-module module-null-sink sink_name=mic_feed rate=48000 channels=1 sink_properties=device.description=Mic_feed
load-module module-remap-source source_name=microphone master=mic_feed.monitor source_properties=device.description=Microphone
set-default-sink speakers
set-default-source microphone
EOF

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
export PULSE_RUNTIME_PATH="$dir/runtime/pulse" PULSE_STATE_PATH="$dir/runtime/state"
export PULSE_SERVER="unix:$dir/runtime/pulse/native"
unset PULSE_SINK PULSE_SOURCE PULSE_COOKIE

pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --log-target=file:"$dir/server.log" &
server_pid=$!

deadline=$((SECONDS + ${TW_PULSE_START_TIMEOUT:-10}))
until pactl info 2>/dev/null | grep -q "^Default Source: microphone$"; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
        cat "$dir/server.log" >&2 || true
        server_pid=""
        fail "pulseaudio exited before it served"
    fi
    [ "$SECONDS" -lt "$deadline" ] || {
        cat "$dir/server.log" >&2 || true
        fail "pulseaudio did not serve within ${TW_PULSE_START_TIMEOUT:-10} s"
    }
    sleep 0.05
done

status=0
"$@" || status=$?
exit "$status"

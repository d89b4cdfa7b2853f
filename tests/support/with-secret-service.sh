#!/usr/bin/env bash
# Runs a command against a private Secret Service: its own session bus and an
# unlocked gnome-keyring in throwaway HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR
# folders. Both daemons are killed by PID when the command ends, whatever way.
#   with-secret-service.sh CMD [ARGS...]
# The command finds the keyring daemon's PID in LUMIDROP_TEST_KEYRING_PID.
set -euo pipefail

root=$(mktemp -d "${TMPDIR:-/tmp}/lumidrop-secrets-XXXXXX")
bus_pid=""
keyring_pid=""
cleanup() {
  # A test may have stopped the keyring to play an unresponsive service.
  [ -n "$keyring_pid" ] && kill -CONT "$keyring_pid" 2>/dev/null || true
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "$keyring_pid" ] && wait "$keyring_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$root/home" "$root/data" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime"
# No display: nothing may try to show a prompt or autolaunch another bus.
unset DISPLAY WAYLAND_DISPLAY

exec 3>"$root/bus-address" 4>"$root/bus-pid"
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4
exec 3>&- 4>&-
bus_pid=$(tr -d '[:space:]' <"$root/bus-pid")
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$root/bus-address")
export DBUS_SESSION_BUS_ADDRESS

# Without a password on its standard input the daemon creates no keyring. Its
# prompts go to a prompter that a test can start under this name
# (tests/support/scripted_prompter.hpp); without one they fail at once.
printf %s somepass | GNOME_KEYRING_TEST_PROMPTER=com.marrowick.lumidrop.TestPrompter gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$root/keyring.log" 2>&1 &
keyring_pid=$!

if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
  echo "with-secret-service: no Secret Service on the private bus" >&2
  cat "$root/keyring.log" >&2 || true
  exit 1
fi

# For tests that need the service to stop answering.
export LUMIDROP_TEST_KEYRING_PID="$keyring_pid"

status=0
"$@" || status=$?
exit "$status"

#!/bin/sh
# Runs a test program on a private D-Bus session bus in a scratch home.
#   with-keyring     gnome-keyring's Secret Service runs on the bus, its login keyring
#                    created and unlocked with a throwaway password (no prompt)
#   without-keyring  nothing provides the Secret Service
# Usage: run_with_session_bus.sh MODE PROGRAM [ARGS...]
set -eu
mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_RUNTIME_DIR="$scratch/run"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

case "$mode" in
  # The daemon returns before it owns its name on the bus; wait (up to 10 s) until it does.
  with-keyring) start='printf "vexaro-test" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null &&
      i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
        i=$((i+1)); [ $i -ge 100 ] && break; sleep 0.1; done' ;;
  without-keyring) start=':' ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

status=0
dbus-run-session --config-file="$here/session-bus.conf" -- sh -c "$start && exec \"\$@\"" sh "$@" || status=$?
exit $status

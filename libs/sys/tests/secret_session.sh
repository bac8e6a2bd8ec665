#!/bin/sh
# Runs a test program in a D-Bus session of its own, in a temporary home:
#   secret_session.sh keyring PROGRAM [ARG...]  gnome-keyring serves an unlocked login keyring
#   secret_session.sh bare PROGRAM [ARG...]     nothing serves the Secret Service until the bus starts it
set -eu
mode=$1
shift
home=$(mktemp -d "${TMPDIR:-/tmp}/torvane-secrets-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_CACHE_HOME="$home/cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

# The session ends with the program, and the keyring daemon with the session.
dbus-run-session -- sh -c '
  if [ "$0" = keyring ]; then
    printf %s testpw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    gdbus wait --session --timeout 10 org.freedesktop.secrets
  fi
  exec "$@"' "$mode" "$@"

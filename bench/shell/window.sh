#!/usr/bin/env bash
# The launcher's window under Xvfb: time from start to the first snapshot
# shown and to 500 games shown, and memory at rest, next to a bare WebKitGTK
# window (shell_window_measure says how it measures).
# Usage: bench/shell/window.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
for program in app/shell/torvane bench/shell/shell_window_measure bench/shell/shell_bare_window libs/base/torvane-test-display; do
  [[ -x $build/$program ]] || { echo "missing $build/$program: build the release preset first" >&2; exit 1; }
done
exec "$build/libs/base/torvane-test-display" -- \
  "$build/bench/shell/shell_window_measure" "$build/app/shell/torvane" "$build/bench/shell/shell_bare_window"

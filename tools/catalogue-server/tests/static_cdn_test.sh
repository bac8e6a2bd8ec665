#!/usr/bin/env bash
# A public install and update whose content comes from nginx serving the data
# folder's CDN folder, the catalogue server handing out nginx's address as
# the CDN base: the files arrive byte for byte, every manifest and chunk
# request goes to nginx, none to the server's own CDN routes. Exits 77
# (skipped) when nginx is not installed.
# Usage: static_cdn_test.sh SERVER_PROGRAM JOB_PROGRAM
set -euo pipefail
server_bin=$1
job_bin=$2
# shellcheck source=../testing/servers.sh
source "$(dirname "$0")/../testing/servers.sh"
static_server_program >/dev/null || { echo "nginx is not installed: skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-static-cdn-XXXXXX")
server_pid=
cleanup() {
  static_server_stop
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Two versions of a game: text and random bytes, a file of several chunks,
# an empty file, nested folders, a blank in a name, an executable.
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
for version, seed in (("v1", 1), ("v2", 2)):
    rng = random.Random(seed)
    root = os.path.join(work, version)
    files = {
        "start.sh": b"#!/bin/sh\necho playing\n",
        "data/empty.bin": b"",
        "data/noise.bin": rng.randbytes(3 << 20),
        "data/levels/level one.txt": (f"level {seed} " * 40000).encode(),
        "data/levels/small.dat": rng.randbytes(700),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    os.chmod(os.path.join(root, "start.sh"), 0o755)
PY

data=$work/data
"$server_bin" publish --data "$data" --game cdn-game --version 1.0+b1 --folder "$work/v1" --launch start.sh >/dev/null
"$server_bin" write-cdn --data "$data" >/dev/null
static_server_start "$data/cdn" "$work/nginx"

catalogue_server_start "$server_bin" "$work/server.log" --data "$data" --cdn "$static_url" --log

job() {  # kind
  "$job_bin" --api "$api" --library "$work/library" --game cdn-game --kind "$1" >"$work/job.out" 2>&1 ||
    { cat "$work/job.out" >&2; fail "the $1 job failed"; }
}
game_dir=$work/library/games/cdn-game
expect_installed() {  # version folder
  diff -r "$1" "$game_dir" || fail "the installed files differ from $1"
  [[ -x $game_dir/start.sh ]] || fail "start.sh lost its executable mode"
}
expect_content_from_nginx() {
  grep -q '"GET /manifests/cdn-game/' "$work/nginx/access.log" || fail "no manifest was fetched from nginx"
  grep -q '"GET /chunks/[0-9a-f]*\.zst HTTP/1.1" 200' "$work/nginx/access.log" || fail "no chunk was fetched from nginx"
  if grep -q '/cdn/' "$work/server.log"; then fail "the server's own CDN routes were asked"; fi
  if grep -v '" 200 ' "$work/nginx/access.log"; then fail "nginx refused requests"; fi
}

job install
expect_installed "$work/v1"
expect_content_from_nginx

# Published while both serve, by another process: the CDN folder follows.
"$server_bin" publish --data "$data" --game cdn-game --version 1.1 --folder "$work/v2" --launch start.sh >/dev/null
grep -q '"version":"1.1"' "$data/cdn/channels/cdn-game/stable.json" || fail "the channel file still names the old version"
job update
expect_installed "$work/v2"
expect_content_from_nginx
echo "installed and updated through nginx at $static_url"

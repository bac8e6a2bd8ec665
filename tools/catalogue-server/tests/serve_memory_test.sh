#!/usr/bin/env bash
# A running server does not keep the requests it has answered: 32 uploads of
# 2 MiB each (refused, as for a game that does not exist) leave its
# anonymous memory within a few megabytes of where it was, where keeping
# their bodies would hold 64 MiB more.
# Usage: serve_memory_test.sh SERVER_PROGRAM
set -euo pipefail
server_bin=$1
# shellcheck source=../testing/servers.sh
source "$(dirname "$0")/../testing/servers.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-serve-memory-XXXXXX")
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Under AddressSanitizer, freed memory waits in a quarantine of 256 MB before
# it is used again; without one, the server reuses it as a release build does.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
catalogue_server_start "$server_bin" "$work/server.log" --data "$work/data"

python3 - "$api" "$server_pid" <<'PY'
import http.client, os, sys, urllib.parse
api, pid = sys.argv[1], sys.argv[2]
url = urllib.parse.urlsplit(api)

def anonymous_kib():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    sys.exit("no RssAnon for the server")

def upload(connection, number):
    body = os.urandom(2 << 20)
    connection.request("PUT", f"/api/games/no-such-game/chunks/{number:064x}", body=body,
                       headers={"Content-Type": "application/octet-stream", "x-chunk-size": str(len(body))})
    answer = connection.getresponse()
    answer.read()
    if answer.status < 400:
        sys.exit(f"upload {number} was answered {answer.status}")

connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
upload(connection, 0)  # the handler thread and its buffers, before the first figure
before = anonymous_kib()
for number in range(1, 33):
    upload(connection, number)
grown = anonymous_kib() - before
print(f"the server's anonymous memory grew by {grown} KiB over 32 uploads of 2 MiB")
if grown > 16 << 10:
    sys.exit("FAIL: the server keeps what it was sent")
PY

#!/usr/bin/env bash
# Publishing a folder of a real game's mix of files (publish_bench make-mixed:
# about 5,000 files, most under 64 KiB, a few hundred up to 4 MiB, a few tens
# larger; half text, half random bytes), through both publishing paths, next
# to `zstd -12 -T1` of a tar of the same folder in the same run:
#   - the studio publisher (publish_bench run, against the local catalogue
#     server in a child process): aims at least 0.95 of zstd x the cores of
#     its blocking pool, peak anonymous memory under 300 MB;
#   - the catalogue server's publish command (torvane-catalogue-server
#     publish into a fresh data folder): aims at least 0.8 of zstd x all
#     cores, peak anonymous memory under 300 MB.
# CPU seconds are printed beside every figure: a shared machine disturbs
# them less than wall time.
#
# Usage: bench/publish/mixed.sh [build folder, default build/release]
#   TORVANE_PUBLISH_BENCH_DIR   where the work folder goes (default ${TMPDIR:-/tmp})
#   TORVANE_PUBLISH_BENCH_KIND  mixed (default) or large (compare.sh's 64 files of 16 MiB)
#   TORVANE_BENCH_BLOCKING      threads of the publisher's blocking pool (default 8, the launcher's)
set -euo pipefail
build=${1:-build/release}
bench=$build/bench/publish/publish_bench
server=$build/tools/catalogue-server/torvane-catalogue-server
for program in "$bench" "$server"; do
  [[ -x $program ]] || { echo "missing $program: build the release preset first" >&2; exit 1; }
done
kind=${TORVANE_PUBLISH_BENCH_KIND:-mixed}
blocking=${TORVANE_BENCH_BLOCKING:-8}
publisher_cores=$(( $(nproc) < blocking ? $(nproc) : blocking ))
server_cores=$(nproc)
work=$(mktemp -d "${TORVANE_PUBLISH_BENCH_DIR:-${TMPDIR:-/tmp}}/torvane-publish-mixed-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
case $kind in
  mixed) "$bench" make-mixed "$work/build" ;;
  large) "$bench" make-folder "$work/build" 64 16 ;;
  *) echo "unknown TORVANE_PUBLISH_BENCH_KIND $kind" >&2; exit 1 ;;
esac
tar -cf "$work/build.tar" -C "$work/build" .
bytes=$(find "$work/build" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
files=$(find "$work/build" -type f | wc -l)
echo "== folder ($kind): $files files, $bytes bytes"
cat "$work/build.tar" >/dev/null  # warm, as for every figure below

# Runs a command with its output in $work/out.txt; prints "wall cpu anon_peak_kib hwm_kib",
# sampling the process's memory every 5 ms.
measure() {
  python3 - "$work/out.txt" "$@" <<'PY'
import resource, subprocess, sys, time
out = open(sys.argv[1], "w")
start = time.monotonic()
child = subprocess.Popen(sys.argv[2:], stdout=out, stderr=subprocess.STDOUT)
anon = hwm = 0
def field(text, name):
    for line in text.splitlines():
        if line.startswith(name):
            return int(line.split()[1])
    return 0
while child.poll() is None:
    try:
        with open(f"/proc/{child.pid}/status") as status:
            text = status.read()
        anon = max(anon, field(text, "RssAnon:"))
        hwm = max(hwm, field(text, "VmHWM:"))
    except OSError:
        pass
    time.sleep(0.005)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
if child.returncode != 0:
    sys.stderr.write(open(sys.argv[1]).read())
    sys.exit(f"{sys.argv[2]} failed")
print(f"{wall:.3f} {usage.ru_utime + usage.ru_stime:.3f} {anon} {hwm}")
PY
}

echo "== zstd -12 -T1 of a tar of the folder (one core)"
read -r zstd_s zstd_cpu _ _ < <(measure sh -c "zstd -12 -T1 -q -c '$work/build.tar' >/dev/null")

echo "== the studio publisher (publish_bench run)"
measure "$bench" run "$work/build" >/dev/null
grep -v '^RESULT' "$work/out.txt"
result=$(grep '^RESULT' "$work/out.txt")
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" ${result#RESULT}"; }
publisher_s=$(field seconds)
publisher_cpu=$(field cpu_seconds)
publisher_anon=$(field anon_kib)

echo "== the catalogue server's publish command"
read -r server_s server_cpu server_anon server_hwm < <(measure "$server" publish --data "$work/server" --game mixed-game \
  --version 1.0.0 --folder "$work/build")
cat "$work/out.txt"

echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$bytes" "$zstd_s" "$zstd_cpu" "$publisher_cores" "$publisher_s" "$publisher_cpu" "$publisher_anon" \
  "$server_cores" "$server_s" "$server_cpu" "$server_anon" "$server_hwm" <<'PY'
import sys
size, zstd, zstd_cpu, p_cores, p_s, p_cpu, p_anon, s_cores, s_s, s_cpu, s_anon, s_hwm = map(float, sys.argv[1:])
zstd_bps = size / zstd
print(f"zstd -12 -T1:        {zstd_bps/1e6:7.1f} MB/s ({zstd:.2f} s, {zstd_cpu:.1f} CPU s)")
for name, cores, secs, cpu, aim in (("publisher", p_cores, p_s, p_cpu, 0.95), ("server publish", s_cores, s_s, s_cpu, 0.8)):
    print(f"{name + ':':20} {size/secs/1e6:7.1f} MB/s ({secs:.2f} s, {cpu:.1f} CPU s) against zstd x {int(cores)} cores "
          f"{zstd_bps*cores/1e6:.1f} MB/s: ratio {size/secs/(zstd_bps*cores):.2f} (aim: at least {aim}); "
          f"CPU seconds zstd's over ours {zstd_cpu/cpu:.2f}")
print(f"publisher peak memory:      {p_anon*1024/1e6:5.0f} MB anonymous (aim: under 300 MB)")
print(f"server publish peak memory: {s_anon*1024/1e6:5.0f} MB anonymous, {s_hwm*1024/1e6:.0f} MB resident with mapped files (aim: under 300 MB)")
PY

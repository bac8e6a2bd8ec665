# shellcheck shell=bash disable=SC2034,SC2154
# What the whole-job benchmarks share; source it after setting `build` (the
# build folder) and `work` (the work folder, removed by bench_cleanup).
#   bench_programs                 checks that the server and torvane-job are built
#   start_catalogue_server LOG ARG...  serves in the background; sets api and server_pid
#   run_job API LIBRARY SLUG KIND  one job; sets job_s (wall) and job_rss_kib
#   keep_best NAME SECONDS         NAME becomes SECONDS when unset or larger
#   copy_and_sync FOLDER COPY      `cp -r` of FOLDER to COPY (removed first) and `sync`;
#                                  sets copy_s (wall)
#   print_install_next_to_copy BYTES INSTALL_S COPY_S AIM PEAK_KIB
#                                  both speeds, their ratio and the job's peak memory;
#                                  sets install_speed and copy_speed (bytes a second)
#   cpu_seconds PID...             user + system seconds so far of those processes
#                                  and their children
#   bench_cleanup                  stops the servers started here, removes $work
# and the servers' starters (tools/catalogue-server/testing/servers.sh).

# shellcheck source=../../tools/catalogue-server/testing/servers.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/catalogue-server/testing/servers.sh"
server_bin=$build/tools/catalogue-server/torvane-catalogue-server
job_bin=$build/app/backend/torvane-job
bench_pids=()

bench_programs() {
  local bin
  for bin in "$server_bin" "$job_bin" "$@"; do
    [[ -x $bin ]] || { echo "missing $bin: build the release preset first" >&2; exit 1; }
  done
}

now() { date +%s.%N; }
calc() { python3 -c "print($1)"; }
less_than() { python3 -c "import sys; sys.exit(0 if $1 < $2 else 1)"; }

# The machine may be shared: the load goes with the figures.
print_load() { echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"; }

keep_best() {  # name seconds
  if [[ -z ${!1:-} ]] || less_than "$2" "${!1}"; then printf -v "$1" '%s' "$2"; fi
}

copy_and_sync() {  # folder copy
  local start
  rm -rf "$2"
  sync
  start=$(now)
  cp -r "$1" "$2"
  sync
  copy_s=$(calc "$(now) - $start")
}

print_install_next_to_copy() {  # bytes install_s copy_s ratio_aim peak_kib
  install_speed=$(calc "$1 / $2")
  copy_speed=$(calc "$1 / $3")
  printf 'install:   %7.0f MB/s (%.2f s)\ncp + sync: %7.0f MB/s (%.2f s)\nratio:     %7.2f (aim: at least %s)\n' \
    "$(calc "$install_speed / 1e6")" "$2" "$(calc "$copy_speed / 1e6")" "$3" "$(calc "$install_speed / $copy_speed")" "$4"
  printf 'install peak memory (largest of the runs): %.0f MB (aim: under 150 MB)\n' "$(calc "$5 * 1024 / 1e6")"
}

start_catalogue_server() {  # log file, serve's arguments
  catalogue_server_start "$server_bin" "$@" || exit 1
  bench_pids+=("$server_pid")
}

run_job() {  # api library slug kind
  local start end
  start=$(now)
  if ! "$job_bin" --api "$1" --library "$2" --game "$3" --kind "$4" --stats >"$work/job.out" 2>"$work/job.err"; then
    echo "$4 job failed:" >&2; cat "$work/job.out" "$work/job.err" >&2; exit 1
  fi
  end=$(now)
  job_s=$(calc "$end - $start")
  job_rss_kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$work/job.err")
}

cpu_seconds() {  # pid...
  python3 - "$@" <<'PY'
import os, sys
# utime and stime of the processes named and of their children (nginx's workers).
roots = set(map(int, sys.argv[1:]))
ticks = 0
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    try:
        with open(f"/proc/{entry}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    if int(entry) in roots or int(fields[1]) in roots:
        ticks += int(fields[11]) + int(fields[12])
print(ticks / os.sysconf("SC_CLK_TCK"))
PY
}

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

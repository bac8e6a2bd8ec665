# What the whole-job benchmarks share (sourced, never run): the programs, the
# work folder, the catalogue server in a process of its own, torvane-job runs
# and the install timed next to `cp -r` + `sync` of the same folder.
#
# The sourcing script sets `build` and calls jobs_bench_start NAME first.
#   TORVANE_JOBS_BENCH_DIR   folder for the work folder, on the disk to measure
#                            (default ${TMPDIR:-/tmp})
#   TORVANE_JOBS_BENCH_RUNS  runs per timing (default 3)

server_bin=$build/tools/catalogue-server/torvane-catalogue-server
job_bin=$build/app/backend/torvane-job
runs=${TORVANE_JOBS_BENCH_RUNS:-3}
slug=bench-game
server_pid=

now() { date +%s.%N; }
calc() { python3 -c "print($1)"; }
less_than() { python3 -c "import sys; sys.exit(0 if $1 < $2 else 1)"; }
# Sets the variable named NAME to VALUE when it is empty or VALUE is smaller.
keep_least() {  # name value
  if [[ -z ${!1} ]] || less_than "$2" "${!1}"; then printf -v "$1" '%s' "$2"; fi
}

jobs_bench_cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# Checks the programs, makes the work folder (removed on exit) and says the
# machine's load, which goes with every figure on a shared machine.
jobs_bench_start() {  # name of the work folder, other programs it needs
  local name=$1 bin
  shift
  for bin in "$server_bin" "$job_bin" "$@"; do
    [[ -x $bin ]] || { echo "missing $bin: build the release preset first" >&2; exit 1; }
  done
  work=$(mktemp -d "${TORVANE_JOBS_BENCH_DIR:-${TMPDIR:-/tmp}}/torvane-$name-XXXXXX")
  data=$work/server
  trap jobs_bench_cleanup EXIT
  echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Publishes FOLDER as VERSION of the game; sets publish_s.
publish_folder() {  # folder version
  local start
  start=$(now)
  "$server_bin" publish --data "$data" --game "$slug" --version "$2" --folder "$1" >/dev/null
  publish_s=$(calc "$(now) - $start")
}

# Serves the data folder on a port of its own; sets api and server_pid.
# With --log the log file gets a line for each request.
start_server() {  # log file [--log]
  "$server_bin" serve --data "$data" --port 0 "${@:2}" >"$1" 2>&1 &
  server_pid=$!
  api=
  for _ in $(seq 100); do
    api=$(sed -n 's/^Catalogue server at \(http[^ ]*\).*/\1/p' "$1")
    [[ -n $api ]] && break
    sleep 0.1
  done
  [[ -n $api ]] || { echo "the server did not start:" >&2; cat "$1" >&2; exit 1; }
}

# One job; sets job_s (wall time) and job_rss_kib.
run_job() {  # kind
  local start end
  start=$(now)
  if ! "$job_bin" --api "$api" --library "$work/library" --game "$slug" --kind "$1" --stats \
    >"$work/job.out" 2>"$work/job.err"; then
    echo "$1 job failed:" >&2; cat "$work/job.out" "$work/job.err" >&2; exit 1
  fi
  end=$(now)
  job_s=$(calc "$end - $start")
  job_rss_kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$work/job.err")
}

# The whole install (download, store, rebuild, verify, apply) RUNS times, each
# a first install into a library removed just before, and `cp -r` + `sync` of
# FOLDER as often, in turns, so that a load that comes and goes weighs on
# both; both on the disk of the work folder and both reading from the page
# cache. Prints the best of each, their ratio and the job's peak
# memory; sets install_speed, copy_speed and peak_rss (KiB).
install_next_to_copy() {  # folder bytes ratio_aim peak_aim_mb
  local r start took best_install= best_copy=
  peak_rss=
  echo "== install, next to cp -r + sync (best of $runs, taken in turns)"
  for ((r = 0; r < runs; ++r)); do
    rm -rf "$work/library" "$work/copy"; sync
    run_job install
    keep_least best_install "$job_s"
    if [[ -z $peak_rss ]] || ((job_rss_kib > peak_rss)); then peak_rss=$job_rss_kib; fi
    rm -rf "$work/copy"; sync
    start=$(now); cp -r "$1" "$work/copy"; sync; took=$(calc "$(now) - $start")
    keep_least best_copy "$took"
  done
  rm -rf "$work/copy"
  install_speed=$(calc "$2 / $best_install")
  copy_speed=$(calc "$2 / $best_copy")
  printf 'install:   %7.0f MB/s (%.2f s)\ncp + sync: %7.0f MB/s (%.2f s)\nratio:     %7.2f (aim: at least %s)\n' \
    "$(calc "$install_speed / 1e6")" "$best_install" "$(calc "$copy_speed / 1e6")" "$best_copy" \
    "$(calc "$install_speed / $copy_speed")" "$3"
  printf 'install peak memory (largest of the runs): %.0f MB (aim: under %s MB)\n' "$(calc "$peak_rss * 1024 / 1e6")" "$4"
}

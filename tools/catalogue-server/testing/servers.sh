# shellcheck shell=bash disable=SC2034,SC2154
# The servers that script tests and benchmarks start; source this file.
#   catalogue_server_start PROGRAM LOG ARG...
#                                   runs PROGRAM serve --port 0 ARG... in the
#                                   background, its output in LOG; sets api
#                                   and server_pid
#   static_server_program           prints nginx's path; fails when it is not installed
#   static_server_start ROOT WORK   serves ROOT on 127.0.0.1 with Debian's nginx,
#                                   as a CDN nobody here wrote; its config, pid
#                                   and logs go into WORK; sets static_url and
#                                   static_pid
#   static_server_stop              stops it (safe to call when none runs)
# nginx runs in the foreground of a background job as the current user, so
# that it reads what the user can; the port is picked free and picked again
# when another process takes it first (nginx cannot bind port 0).

catalogue_server_start() {  # program log arg...
  local program=$1 log=$2
  shift 2
  "$program" serve --port 0 "$@" >"$log" 2>&1 &
  server_pid=$!
  api=
  for _ in $(seq 100); do
    api=$(sed -n 's/^Catalogue server at \(http[^ ]*\).*/\1/p' "$log")
    [[ -n $api ]] && return 0
    sleep 0.1
  done
  echo "the server did not start:" >&2
  cat "$log" >&2
  return 1
}

static_pid=
static_url=

static_server_program() {
  local program
  program=$(command -v nginx || true)
  [[ -z $program && -x /usr/sbin/nginx ]] && program=/usr/sbin/nginx
  [[ -n $program ]] || return 1
  echo "$program"
}

_static_server_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

_static_server_config() {  # root work port
  local user=
  # Started by root, nginx would hand its workers to "nobody", who cannot
  # read a private temporary folder.
  ((EUID == 0)) && user="user $(id -un) $(id -gn);"
  cat <<EOF
$user
daemon off;
worker_processes auto;
pid $2/nginx.pid;
error_log $2/error.log warn;
events { worker_connections 1024; }
http {
  access_log $2/access.log;
  client_body_temp_path $2/body;
  proxy_temp_path $2/proxy;
  fastcgi_temp_path $2/fastcgi;
  uwsgi_temp_path $2/uwsgi;
  scgi_temp_path $2/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$3;
    root $1;
    location / { try_files \$uri =404; }
  }
}
EOF
}

static_server_start() {  # root work
  local program root=$1 work=$2 port
  program=$(static_server_program) || { echo "nginx is not installed" >&2; return 1; }
  mkdir -p "$work"
  for _ in $(seq 20); do
    port=$(_static_server_free_port)
    _static_server_config "$root" "$work" "$port" >"$work/nginx.conf"
    rm -f "$work/nginx.pid"
    : >"$work/error.log"
    "$program" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
    static_pid=$!
    # nginx writes its pid file once its socket listens.
    for _ in $(seq 200); do
      kill -0 "$static_pid" 2>/dev/null || break
      if [[ -s $work/nginx.pid && $(<"$work/nginx.pid") == "$static_pid" ]]; then
        static_url=http://127.0.0.1:$port
        return 0
      fi
      sleep 0.05
    done
    static_server_stop
    grep -q "Address already in use" "$work/error.log" 2>/dev/null || break
  done
  echo "nginx did not start:" >&2
  cat "$work/error.log" >&2 2>/dev/null || true
  return 1
}

static_server_stop() {
  if [[ -n $static_pid ]]; then
    kill "$static_pid" 2>/dev/null || true
    wait "$static_pid" 2>/dev/null || true
  fi
  static_pid=
}

#!/usr/bin/env bash
# Requests per second and latency of the management server's /status and /events (256 queued
# cargo-like events) under wrk, side by side with nginx serving the same bodies as static
# files with keep-alive off, in one run on this machine. Installs wrk and nginx when missing.
# With a results file, also writes each run there as one tab-separated line: endpoint, server,
# connections, requests/s, p50, p90, p99 (as wrk writes them), socket errors.
# Usage: bench/management_api_wrk.sh [seconds per run, default 10] [results file]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
results=${2:-/dev/null}

"$root/bench/install-packages" wrk nginx python3
"$root/bench/release-build" management_api_server
build="$root/build/bench"

work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mod_port=$(free_port)
nginx_port=$(free_port)

"$build/bench/management_api_server" "$mod_port" >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.1; done

# The very bodies the mod answers, as files.
mkdir -p "$work/www"
curl -sf "http://127.0.0.1:$mod_port/status" >"$work/www/status"
curl -sf "http://127.0.0.1:$mod_port/events" >"$work/www/events"

cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  types { }
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
for _ in $(seq 50); do [[ -f $work/nginx.pid ]] && break; sleep 0.1; done

# One wrk run: requests per second, latency percentiles, socket errors.
run() {
  local url=$1 connections=$2 out
  out=$(wrk -t "$((connections < 4 ? connections : 4))" -c "$connections" -d "${seconds}s" --latency "$url")
  awk -v c="$connections" '
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +90%/ { p90 = $2 } /^ +99%/ { p99 = $2 }
    /Socket errors/ { errors = $0; sub(/^ *Socket errors: */, "", errors) }
    END { printf "%s\t%s\t%s\t%s\t%s\t%s", c, rps, p50, p90, p99, (errors == "" ? "none" : errors) }' <<<"$out"
}

echo "| endpoint | server | connections | requests/s | p50 | p90 | p99 | socket errors |"
echo "|---|---|---|---|---|---|---|---|"
: >"$results"
for endpoint in status events; do
  for connections in 4 64; do
    for server in mod nginx; do
      port=$mod_port
      [[ $server == nginx ]] && port=$nginx_port
      line="/$endpoint"$'\t'"$server"$'\t'"$(run "http://127.0.0.1:$port/$endpoint" "$connections")"
      echo "$line" >>"$results"
      echo "| ${line//$'\t'/ | } |"
    done
  done
done
echo
echo "body bytes: /status $(wc -c <"$work/www/status"), /events $(wc -c <"$work/www/events"); nginx workers: $(nproc)"

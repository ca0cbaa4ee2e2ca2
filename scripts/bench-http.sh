#!/usr/bin/env bash
# Measures the program's HTTP cost side by side with nginx serving the same bytes: starts the
# Release program (build/bench, built when missing) with the large benchmark project and nginx
# (one worker, a configuration of its own) on free loopback ports, runs wrk with the same
# settings against each, and prints requests per second, the server's CPU per request and the
# ratios for the 304 answer of /api/state and for the full /api/state answer (nginx serving
# that answer as a file). nginx, wrk and curl are installed with apt-get when missing; they are
# benchmark tools, not test dependencies.
#
# Settings: BENCH_DAUER (seconds per run, default 10), BENCH_VERBINDUNGEN (default 32),
# BENCH_FAEDEN (wrk threads, default 2). Four runs, loopback only; everything it starts ends
# with it, and its files live in a temporary folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

dauer=${BENCH_DAUER:-10}
verbindungen=${BENCH_VERBINDUNGEN:-32}
faeden=${BENCH_FAEDEN:-2}
build="$root/build/bench"

fehlend=()
for werkzeug in nginx wrk curl; do
  command -v "$werkzeug" >/dev/null 2>&1 || fehlend+=("$werkzeug")
done
if ((${#fehlend[@]})); then
  # The nginx package would start its own service on port 80; nothing is started on install.
  eigene_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    eigene_policy=1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${fehlend[@]}" >/dev/null
  [ "$eigene_policy" = 1 ] && rm -f /usr/sbin/policy-rc.d
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVOR_BENCH=ON \
    -DTALVOR_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target sirdal grossprojekt -j "$jobs" >/dev/null

tmp=$(mktemp -d)
sirdal_pid=""
nginx_pid=""
aufraeumen() {
  [ -n "$sirdal_pid" ] && kill "$sirdal_pid" 2>/dev/null && wait "$sirdal_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap aufraeumen EXIT

# The program reads its project and settings from a configuration folder of its own here.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Dravo-TALVOR" "$tmp/www/api" "$tmp/nginx"
"$build/bench/grossprojekt/grossprojekt" "$XDG_CONFIG_HOME/Dravo-TALVOR/last.dravotalvor"

freier_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
port_sirdal=$(freier_port)
port_nginx=$(freier_port)
url_sirdal="http://127.0.0.1:$port_sirdal/api/state"
url_nginx="http://127.0.0.1:$port_nginx/api/state"

"$build/sirdal" --addr "127.0.0.1:$port_sirdal" >"$tmp/sirdal.log" 2>&1 &
sirdal_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port_sirdal/api/sirdal/ping" && break
  sleep 0.1
done
# After the first push cycle the fast 304 path is open.
sleep 1.5

# A browser keeps its session cookie; the full answer and its ETag as the browser gets them.
curl -sf -D "$tmp/kopf" -o "$tmp/www/api/state" "$url_sirdal"
cookie=$(grep -i '^Set-Cookie:' "$tmp/kopf" | head -1 | sed 's/^[^:]*: *//; s/;.*//' | tr -d '\r')
etag_sirdal=$(grep -i '^ETag:' "$tmp/kopf" | sed 's/^[^:]*: *//' | tr -d '\r')
chmod -R a+rX "$tmp"

cat >"$tmp/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  types { }
  default_type "application/json; charset=utf-8";
  server {
    listen 127.0.0.1:$port_nginx;
    root $tmp/www;
    location / { add_header Cache-Control no-store; etag on; }
  }
}
EOF
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -sf -o /dev/null "$url_nginx" && break
  sleep 0.1
done
etag_nginx=$(curl -sfI "$url_nginx" | grep -i '^ETag:' | sed 's/^[^:]*: *//' | tr -d '\r')

curl -sf -H "Cookie: $cookie" "$url_sirdal" -o "$tmp/sirdal.json"
curl -sf "$url_nginx" -o "$tmp/nginx.json"
if ! cmp -s "$tmp/sirdal.json" "$tmp/nginx.json"; then
  echo "bench-http: the two servers do not serve the same bytes" >&2
  exit 1
fi
groesse=$(stat -c %s "$tmp/sirdal.json")

takt=$(getconf CLK_TCK)
# CPU ticks (user and system) of a process and its children's threads, e.g. nginx's worker.
ticks() {
  local summe=0 p
  for p in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [ -r /proc/"$p"/stat ] || continue
    read -r -a f < <(sed 's/^.*) //' /proc/"$p"/stat)
    summe=$((summe + f[11] + f[12]))
  done
  echo "$summe"
}

# One wrk run; prints "requests/s cpu-microseconds-per-request".
messen() {
  local pid=$1 url=$2
  shift 2
  local vorher nachher ausgabe anfragen
  vorher=$(ticks "$pid")
  ausgabe=$(wrk -t"$faeden" -c"$verbindungen" -d"${dauer}s" "$@" "$url")
  nachher=$(ticks "$pid")
  if grep -q 'Non-2xx or 3xx' <<<"$ausgabe"; then
    echo "bench-http: error answers from $url" >&2
    exit 1
  fi
  anfragen=$(awk '/requests in/ {print $1}' <<<"$ausgabe")
  awk -v a="$anfragen" -v t=$((nachher - vorher)) -v hz="$takt" -v d="$dauer" \
    'BEGIN { printf "%.0f %.2f\n", a / d, t * 1e6 / hz / a }'
}

read -r rps_s304 cpu_s304 < <(messen "$sirdal_pid" "$url_sirdal" \
  -H "Cookie: $cookie" -H "If-None-Match: $etag_sirdal")
read -r rps_n304 cpu_n304 < <(messen "$nginx_pid" "$url_nginx" \
  -H "Cookie: $cookie" -H "If-None-Match: $etag_nginx")
read -r rps_svoll cpu_svoll < <(messen "$sirdal_pid" "$url_sirdal" -H "Cookie: $cookie")
read -r rps_nvoll cpu_nvoll < <(messen "$nginx_pid" "$url_nginx" -H "Cookie: $cookie")

# Other work on the machine moves the figures; its load is printed along with them.
echo "wrk -t$faeden -c$verbindungen -d${dauer}s on 127.0.0.1; full /api/state: $groesse bytes;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %12s %12s %14s %14s %8s %6s\n' "answer" "program/s" "nginx/s" \
  "program µs CPU" "nginx µs CPU" "ratio" "goal"
zeile() {
  awk -v n="$1" -v rs="$2" -v rn="$3" -v cs="$4" -v cn="$5" -v z="$6" 'BEGIN {
    printf "%-22s %12d %12d %14.2f %14.2f %7.2fx %5sx\n", n, rs, rn, cs, cn, cs / cn, z }'
}
zeile "304 /api/state" "$rps_s304" "$rps_n304" "$cpu_s304" "$cpu_n304" 1.5
zeile "200 /api/state (full)" "$rps_svoll" "$rps_nvoll" "$cpu_svoll" "$cpu_nvoll" 2

#!/usr/bin/env bash
# Measures the program's HTTP cost side by side with nginx serving the same bytes: starts the
# Release program (build/bench, built when missing) with the large benchmark project and one
# nginx (one worker, a configuration of its own, Debian's stock "sendfile on; tcp_nopush on",
# an access log line per request as the program writes its request log line, and the nchan
# module for the event fan-out) on free loopback ports. Three runs, each side first in turn:
#   - the 304 answer of /api/state and the full /api/state answer (nginx serving that answer
#     as a file): wrk with the same settings against each; a Lua script counts the statuses and
#     the run fails on any status other than the one expected (a 304 run that turned into 200s
#     fails);
#   - the event fan-out: 300 open streams (the program's /api/stream, an nchan event source)
#     and 200 events of 66 bytes to all of them, published one by one (the program's trigger is
#     POST /api/ui/zeige, whose notice goes to every open stream); the server's CPU per
#     delivery, the delivery latency and the memory the open streams take.
# It prints each run's figures, the range of every ratio over the runs and the goals.
# nginx, its nchan module, wrk, curl and python3 are installed with apt-get when missing; they
# are benchmark tools, not test dependencies.
#
# Settings: BENCH_DAUER (seconds per wrk run, default 10), BENCH_VERBINDUNGEN (default 32),
# BENCH_FAEDEN (wrk threads, default 2), BENCH_LAEUFE (default 3), BENCH_STROEME (default 300),
# BENCH_EREIGNISSE (default 200). Loopback only; everything it starts ends with it, and its
# files live in a temporary folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

dauer=${BENCH_DAUER:-10}
verbindungen=${BENCH_VERBINDUNGEN:-32}
faeden=${BENCH_FAEDEN:-2}
laeufe=${BENCH_LAEUFE:-3}
stroeme=${BENCH_STROEME:-300}
ereignisse=${BENCH_EREIGNISSE:-200}
build="$root/build/bench"
nchan_modul=/usr/lib/nginx/modules/ngx_nchan_module.so

fehlend=()
for werkzeug in nginx wrk curl python3; do
  command -v "$werkzeug" >/dev/null 2>&1 || fehlend+=("$werkzeug")
done
[ -f "$nchan_modul" ] || fehlend+=(libnginx-mod-nchan)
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

benchBauen "$build" sirdal grossprojekt

tmp=$(mktemp -d)
sirdal_pid=""
nginx_pid=""
aufraeumen() {
  [ -n "$sirdal_pid" ] && kill "$sirdal_pid" 2>/dev/null && wait "$sirdal_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap aufraeumen EXIT

fehler() {
  echo "bench-http: $*" >&2
  exit 1
}

# The program reads its project and settings from a configuration folder of its own here.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Dravo-TALVOR" "$tmp/www/api" "$tmp/nginx"
"$build/bench/grossprojekt/grossprojekt" "$XDG_CONFIG_HOME/Dravo-TALVOR/last.dravotalvor"
# Named as the last project, so that the program resumes it as a user's program does.
printf '{"version":1,"dir":"%s","lastPath":"%s"}' "$XDG_CONFIG_HOME/Dravo-TALVOR" \
  "$XDG_CONFIG_HOME/Dravo-TALVOR/last.dravotalvor" >"$XDG_CONFIG_HOME/Dravo-TALVOR/workspace.json"

freier_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
port_sirdal=$(freier_port)
port_nginx=$(freier_port)
url_sirdal="http://127.0.0.1:$port_sirdal/api/state"
url_nginx="http://127.0.0.1:$port_nginx/api/state"

# The program's request log goes to its standard error, a line per API request.
"$build/sirdal" --addr "127.0.0.1:$port_sirdal" >"$tmp/sirdal.log" 2>&1 &
sirdal_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port_sirdal/api/sirdal/ping" && break
  sleep 0.1
done
# A browser keeps its session cookie; the full answer and its ETag as the browser gets them.
curl -sf -D "$tmp/kopf" -o "$tmp/www/api/state" "$url_sirdal"
cookie=$(grep -i '^Set-Cookie:' "$tmp/kopf" | head -1 | sed 's/^[^:]*: *//; s/;.*//' | tr -d '\r')
etag_sirdal=$(grep -i '^ETag:' "$tmp/kopf" | sed 's/^[^:]*: *//' | tr -d '\r')
# The state settles some seconds after the start (the start-up search, the first push
# cycles; later on a loaded machine): the ETag is taken once four reads 2 s apart agree, so
# that the 304 run gets 304s.
gleich=0
for _ in $(seq 30); do
  sleep 2
  curl -sf -D "$tmp/kopf" -o "$tmp/www/api/state" -H "Cookie: $cookie" "$url_sirdal"
  neu=$(grep -i '^ETag:' "$tmp/kopf" | sed 's/^[^:]*: *//' | tr -d '\r')
  if [ "$neu" = "$etag_sirdal" ]; then
    gleich=$((gleich + 1))
    ((gleich >= 3)) && break
    continue
  fi
  gleich=0
  etag_sirdal=$neu
done
chmod -R a+rX "$tmp"

cat >"$tmp/nginx.conf" <<EOF
load_module $nchan_modul;
worker_processes 1;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 4096; }
http {
  sendfile on;
  tcp_nopush on;
  # A line per request, as the program's request log writes one.
  log_format anfrage '\$time_local \$request_method \$uri';
  access_log $tmp/nginx/access.log anfrage;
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
    location = /sub { nchan_subscriber eventsource; nchan_channel_id fanout; }
    location = /pub { nchan_publisher; nchan_channel_id fanout; }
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
cmp -s "$tmp/sirdal.json" "$tmp/nginx.json" || fehler "the two servers do not serve the same bytes"
groesse=$(stat -c %s "$tmp/sirdal.json")

# Counts the answers by status; wrk's own summary only counts the ones outside 2xx and 3xx.
cat >"$tmp/status.lua" <<'EOF'
local faeden = {}
function setup(t) table.insert(faeden, t) end
function init(args) n200, n304, andere = 0, 0, 0 end
function response(status, headers, body)
  if status == 200 then n200 = n200 + 1
  elseif status == 304 then n304 = n304 + 1
  else andere = andere + 1 end
end
function done(summary, latency, requests)
  local a, b, c = 0, 0, 0
  for _, t in ipairs(faeden) do
    a, b, c = a + t:get("n200"), b + t:get("n304"), c + t:get("andere")
  end
  io.write(string.format("status 200=%d 304=%d andere=%d\n", a, b, c))
end
EOF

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

# One wrk run that must see only status `erwartet`; prints "requests/s cpu-µs-per-request".
messen() {
  local pid=$1 url=$2 erwartet=$3
  shift 3
  local vorher nachher ausgabe anfragen zaehlung
  vorher=$(ticks "$pid")
  ausgabe=$(wrk -t"$faeden" -c"$verbindungen" -d"${dauer}s" -s "$tmp/status.lua" "$@" "$url")
  nachher=$(ticks "$pid")
  anfragen=$(awk '/requests in/ {print $1}' <<<"$ausgabe")
  zaehlung=$(grep '^status ' <<<"$ausgabe") || fehler "no status count from wrk for $url"
  read -r n200 n304 andere < <(sed 's/[^ ]*=//g; s/^status //' <<<"$zaehlung")
  local richtig=$n200 falsch=$((n304 + andere))
  if [ "$erwartet" = 304 ]; then
    richtig=$n304
    falsch=$((n200 + andere))
  fi
  if ((falsch > 0 || richtig == 0)); then
    fehler "$url: expected only $erwartet, got $zaehlung"
  fi
  awk -v a="$anfragen" -v t=$((nachher - vorher)) -v hz="$takt" -v d="$dauer" \
    'BEGIN { printf "%.0f %.2f\n", a / d, t * 1e6 / hz / a }'
}

# The fan-out client: opens the streams, publishes the events one by one and reads every
# stream; the server's CPU is read from /proc around the publishing, up to the last delivery.
cat >"$tmp/fanout.py" <<'EOF'
import asyncio, json, os, re, sys, time

art, port, pid, stroeme, ereignisse, cookie = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
hz = os.sysconf("SC_CLK_TCK")

def prozesse():
    p = [pid]
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            p += [int(x) for x in open(f"/proc/{pid}/task/{t}/children").read().split()]
        except OSError:
            pass
    return p

def ticks():
    s = 0
    for p in prozesse():
        try:
            f = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
            s += int(f[11]) + int(f[12])
        except OSError:
            pass
    return s

def rss_kb():
    s = 0
    for p in prozesse():
        try:
            for z in open(f"/proc/{p}/status"):
                if z.startswith("VmRSS:"):
                    s += int(z.split()[1])
        except OSError:
            pass
    return s

# 66 bytes: {"ui":{"kind":"zeige","art":"fanout","id":"000001","lokal":false}}
def daten(i):
    return json.dumps({"ui": {"kind": "zeige", "art": "fanout", "id": "%06d" % i, "lokal": False}}, separators=(",", ":"))

if art == "sirdal":
    sub_kopf = f"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\nAccept: text/event-stream\r\n\r\n"
    def pub(i):
        b = json.dumps({"art": "fanout", "id": "%06d" % i, "lokal": False}, separators=(",", ":"))
        return f"POST /api/ui/zeige HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\nContent-Type: application/json\r\nContent-Length: {len(b)}\r\n\r\n{b}"
else:
    sub_kopf = "GET /sub HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n"
    def pub(i):
        b = daten(i)
        return f"POST /pub HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(b)}\r\nContent-Type: text/plain\r\n\r\n{b}"

gesendet = {}
latenz = []
erhalten = [0] * stroeme
muster = re.compile(rb'"art":"fanout","id":"(\d{6})"')
fertig = None

async def leser(n, r):
    puffer = b""
    while True:
        stueck = await r.read(65536)
        if not stueck:
            return
        jetzt = time.monotonic()
        puffer += stueck
        ende = puffer.rfind(b"\n\n")
        if ende < 0:
            continue
        fertig_teil, puffer = puffer[:ende + 2], puffer[ende + 2:]
        for m in muster.finditer(fertig_teil):
            i = int(m.group(1))
            if i in gesendet:
                latenz.append(jetzt - gesendet[i])
                erhalten[n] += 1
        if sum(erhalten) >= stroeme * ereignisse and not fertig.done():
            fertig.set_result(jetzt)

async def haupt():
    global fertig
    fertig = asyncio.get_running_loop().create_future()
    vor_rss = rss_kb()
    verbindungen = []
    for n in range(stroeme):
        r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(sub_kopf.encode())
        await w.drain()
        verbindungen.append((r, w))
    for n, (r, w) in enumerate(verbindungen):
        kopf = await asyncio.wait_for(r.readuntil(b"\r\n\r\n"), 10)
        if not kopf.startswith(b"HTTP/1.1 200"):
            print("Strom %d: %s" % (n, kopf.split(b"\r\n")[0].decode()), file=sys.stderr)
            sys.exit(1)
    aufgaben = [asyncio.create_task(leser(n, r)) for n, (r, w) in enumerate(verbindungen)]
    await asyncio.sleep(2)
    mit_rss = rss_kb()
    pr, pw = await asyncio.open_connection("127.0.0.1", port)
    vorher = ticks()
    for i in range(1, ereignisse + 1):
        gesendet[i] = time.monotonic()
        pw.write(pub(i).encode())
        await pw.drain()
        antwort = await asyncio.wait_for(pr.readuntil(b"\r\n\r\n"), 10)
        status = antwort.split(b" ", 2)[1]
        if status not in (b"200", b"201", b"202", b"204"):
            print("Veröffentlichen: %s" % antwort.split(b"\r\n")[0].decode(), file=sys.stderr)
            sys.exit(1)
        laenge = re.search(rb"(?i)content-length: *(\d+)", antwort)
        if laenge and int(laenge.group(1)):
            await pr.readexactly(int(laenge.group(1)))
        await asyncio.sleep(0.005)
    try:
        await asyncio.wait_for(asyncio.shield(fertig), 20)
    except asyncio.TimeoutError:
        pass
    nachher = ticks()
    for t in aufgaben:
        t.cancel()
    for r, w in verbindungen:
        w.close()
    pw.close()
    zugestellt = sum(erhalten)
    latenz.sort()
    p = lambda q: latenz[min(len(latenz) - 1, int(len(latenz) * q))] * 1e3 if latenz else float("nan")
    cpu_us = (nachher - vorher) * 1e6 / hz / max(zugestellt, 1)
    print("%d %d %.2f %.3f %.3f %.1f" % (zugestellt, stroeme * ereignisse, cpu_us, p(0.5), p(0.99),
                                         (mit_rss - vor_rss) / stroeme))

asyncio.run(haupt())
EOF

# One fan-out run; prints "delivered expected cpu-µs-per-delivery p50-ms p99-ms kB-per-stream".
fanout() {
  python3 "$tmp/fanout.py" "$1" "$2" "$3" "$stroeme" "$ereignisse" "$cookie" ||
    fehler "fan-out against $1 failed"
}

# Range of a list of numbers: "min–max".
spanne() {
  tr ' ' '\n' <<<"$1" | awk 'NF { if (n == 0 || $1 < a) a = $1; if (n == 0 || $1 > b) b = $1; n++ }
    END { printf "%.2f–%.2f", a, b }'
}
verhaeltnis() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

echo "wrk -t$faeden -c$verbindungen -d${dauer}s on 127.0.0.1; full /api/state: $groesse bytes;" \
  "fan-out: $stroeme streams × $ereignisse events of 66 bytes; $laeufe runs"
r304="" rvoll="" rfan=""
for lauf in $(seq "$laeufe"); do
  # Each side goes first in turn.
  if ((lauf % 2)); then seiten="sirdal nginx"; else seiten="nginx sirdal"; fi
  for seite in $seiten; do
    # Each measurement in a command substitution, so a failed one ends the script.
    if [ "$seite" = sirdal ]; then
      m=$(messen "$sirdal_pid" "$url_sirdal" 304 -H "Cookie: $cookie" -H "If-None-Match: $etag_sirdal")
      read -r rps_s304 cpu_s304 <<<"$m"
      m=$(messen "$sirdal_pid" "$url_sirdal" 200 -H "Cookie: $cookie")
      read -r rps_svoll cpu_svoll <<<"$m"
      m=$(fanout sirdal "$port_sirdal" "$sirdal_pid")
      read -r fz_s fe_s fcpu_s fp50_s fp99_s fkb_s <<<"$m"
    else
      m=$(messen "$nginx_pid" "$url_nginx" 304 -H "Cookie: $cookie" -H "If-None-Match: $etag_nginx")
      read -r rps_n304 cpu_n304 <<<"$m"
      m=$(messen "$nginx_pid" "$url_nginx" 200 -H "Cookie: $cookie")
      read -r rps_nvoll cpu_nvoll <<<"$m"
      m=$(fanout nchan "$port_nginx" "$nginx_pid")
      read -r fz_n fe_n fcpu_n fp50_n fp99_n fkb_n <<<"$m"
    fi
  done
  echo
  echo "run $lauf ($seiten; load average $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '  %-22s %12s %12s %14s %14s %8s\n' "answer" "program/s" "nginx/s" "program µs CPU" \
    "nginx µs CPU" "ratio"
  printf '  %-22s %12d %12d %14.2f %14.2f %7.2fx\n' "304 /api/state" "$rps_s304" "$rps_n304" \
    "$cpu_s304" "$cpu_n304" "$(verhaeltnis "$cpu_s304" "$cpu_n304")"
  printf '  %-22s %12d %12d %14.2f %14.2f %7.2fx\n' "200 /api/state (full)" "$rps_svoll" \
    "$rps_nvoll" "$cpu_svoll" "$cpu_nvoll" "$(verhaeltnis "$cpu_svoll" "$cpu_nvoll")"
  printf '  %-22s %12s %12s %14s %14s %8s\n' "fan-out" "program" "nchan" "" "" "ratio"
  printf '  %-22s %12s %12s\n' "  delivered" "$fz_s/$fe_s" "$fz_n/$fe_n"
  printf '  %-22s %12.2f %12.2f %14s %14s %7.2fx\n' "  µs CPU per delivery" "$fcpu_s" "$fcpu_n" \
    "" "" "$(verhaeltnis "$fcpu_s" "$fcpu_n")"
  printf '  %-22s %12.3f %12.3f %14s %14s %7.2fx\n' "  latency p50 ms" "$fp50_s" "$fp50_n" "" "" \
    "$(verhaeltnis "$fp50_s" "$fp50_n")"
  printf '  %-22s %12.3f %12.3f %14s %14s %7.2fx\n' "  latency p99 ms" "$fp99_s" "$fp99_n" "" "" \
    "$(verhaeltnis "$fp99_s" "$fp99_n")"
  printf '  %-22s %12.1f %12.1f\n' "  kB RSS per stream" "$fkb_s" "$fkb_n"
  r304+=" $(verhaeltnis "$cpu_s304" "$cpu_n304")"
  rvoll+=" $(verhaeltnis "$cpu_svoll" "$cpu_nvoll")"
  rfan+=" $(verhaeltnis "$fcpu_s" "$fcpu_n")"
  if [ "$fz_s" != "$fe_s" ] || [ "$fz_n" != "$fe_n" ]; then
    echo "  (not every event reached every stream: the CPU per delivery counts the deliveries made)"
  fi
done

echo
echo "CPU ratio program/nginx over $laeufe runs (goal):"
printf '  %-22s %12s  (≤ 1.2x)\n' "304 /api/state" "$(spanne "$r304")x"
printf '  %-22s %12s  (≤ 1.5x)\n' "200 /api/state (full)" "$(spanne "$rvoll")x"
printf '  %-22s %12s  (≤ 1.5x nchan)\n' "fan-out per delivery" "$(spanne "$rfan")x"

#!/usr/bin/env bash
# Resident memory of the Release program with the large benchmark project, read from /proc:
# idle and settled, then with browsers polling the state answer, then with event streams open
# besides. Prints the resident set (and its anonymous part) and the threads at each stage, and
# the resident memory each open stream adds.
#
# Usage: bench/speicher.sh [BUILD_DIR]   (default build/bench; sirdal and grossprojekt are
# built there when missing, with TALVOR_JOBS jobs, else every core). Settings: SPEICHER_RUHE
# (seconds to settle, default 15), SPEICHER_BROWSER (default 20), SPEICHER_STROEME (default
# 300). Loopback only; the program it starts ends with it, and its files live in a temporary
# folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
build=${1:-$root/build/bench}
ruhe=${SPEICHER_RUHE:-15}
browser=${SPEICHER_BROWSER:-20}
stroeme=${SPEICHER_STROEME:-300}

if [ ! -x "$build/sirdal" ] || [ ! -x "$build/bench/grossprojekt/grossprojekt" ]; then
  benchBauen "$build" sirdal grossprojekt
fi

tmp=$(mktemp -d)
pid=""
aufraeumen() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap aufraeumen EXIT

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Dravo-TALVOR"
"$build/bench/grossprojekt/grossprojekt" "$XDG_CONFIG_HOME/Dravo-TALVOR/last.dravotalvor"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/sirdal" --addr "127.0.0.1:$port" >"$tmp/sirdal.log" 2>&1 &
pid=$!

python3 - "$port" "$pid" "$ruhe" "$browser" "$stroeme" <<'EOF'
import asyncio, re, sys, time, urllib.request

port, pid, ruhe, browser, stroeme = (int(a) for a in sys.argv[1:6])
basis = f"http://127.0.0.1:{port}"

def status():
    werte = {}
    for z in open(f"/proc/{pid}/status"):
        k, _, v = z.partition(":")
        if k in ("VmRSS", "RssAnon", "Threads"):
            werte[k] = int(v.split()[0])
    return werte

def zeile(stufe, w):
    print("%-34s %8.1f MB RSS  %8.1f MB anon  %4d threads" %
          (stufe, w["VmRSS"] / 1024, w["RssAnon"] / 1024, w["Threads"]))

for _ in range(100):
    try:
        urllib.request.urlopen(basis + "/api/sirdal/ping", timeout=1).read()
        break
    except OSError:
        time.sleep(0.1)
antwort = urllib.request.urlopen(basis + "/api/state", timeout=10)
cookie = (antwort.headers.get("Set-Cookie") or "").split(";")[0]
groesse = len(antwort.read())
time.sleep(ruhe)
ruhig = status()
print("state answer %d bytes; settled %d s" % (groesse, ruhe))
zeile("idle", ruhig)

async def abruf(r, w, etag):
    kopf = f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\n"
    if etag:
        kopf += f"If-None-Match: {etag}\r\n"
    w.write((kopf + "\r\n").encode())
    await w.drain()
    k = await r.readuntil(b"\r\n\r\n")
    m = re.search(rb"(?i)content-length: *(\d+)", k)
    if m and int(m.group(1)):
        await r.readexactly(int(m.group(1)))
    e = re.search(rb"(?i)etag: *([^\r\n]+)", k)
    return e.group(1).decode() if e else etag

async def pollen(ende):
    # A browser polls once a second with the ETag of its last answer.
    r, w = await asyncio.open_connection("127.0.0.1", port)
    etag = ""
    while time.monotonic() < ende:
        etag = await abruf(r, w, etag)
        await asyncio.sleep(1)
    w.close()

async def haupt():
    ende = time.monotonic() + 8
    await asyncio.gather(*(pollen(ende) for _ in range(browser)))
    zeile("after %d browsers polled 8 s" % browser, status())
    vor = status()
    verbindungen = []
    for _ in range(stroeme):
        r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(f"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\n"
                "Accept: text/event-stream\r\n\r\n".encode())
        verbindungen.append((r, w))
    for r, w in verbindungen:
        k = await asyncio.wait_for(r.readuntil(b"\r\n\r\n"), 10)
        if not k.startswith(b"HTTP/1.1 200"):
            sys.exit("stream: " + k.split(b"\r\n")[0].decode())
    # The streams' first frames are read and they idle.
    async def lesen(r):
        while await r.read(65536):
            pass
    leser = [asyncio.create_task(lesen(r)) for r, _ in verbindungen]
    await asyncio.sleep(4)
    mit = status()
    zeile("with %d streams open" % stroeme, mit)
    print("per idle stream: %.1f KB" % ((mit["VmRSS"] - vor["VmRSS"]) / stroeme))
    for t in leser:
        t.cancel()
    for _, w in verbindungen:
        w.close()

asyncio.run(haupt())
EOF

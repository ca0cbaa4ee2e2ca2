#!/usr/bin/env bash
# Resident memory of the Release program with the large benchmark project, read from /proc:
# idle and settled, then with browsers polling the state answer, then with event streams open
# besides. Prints the resident set (and its anonymous part) and the threads at each stage, and
# the resident memory each open stream adds. The program is started on the project as a user
# starts it, and nothing is measured unless it has the project's driving map then.
# SPEICHER_UEBERNAHME=1 adds: all 5000 vehicles of a Z21-app file applied through the import,
# settled, and then the program started again on the saved, larger project, idle and settled.
#
# Usage: bench/speicher.sh [BUILD_DIR]   (default build/bench; sirdal and grossprojekt are
# built there when missing, with TALVOR_JOBS jobs, else every core). Settings: SPEICHER_RUHE
# (seconds to settle, default 15), SPEICHER_BROWSER (default 20), SPEICHER_STROEME (default
# 300), SPEICHER_PLAN_SICHERN=1 (a program that has no map at start gets one by saving the
# unchanged plan once, instead of the measurement failing). Loopback only; the program it starts ends with it, and its files live in a temporary
# folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
build=${1:-$root/build/bench}
ruhe=${SPEICHER_RUHE:-15}
browser=${SPEICHER_BROWSER:-20}
stroeme=${SPEICHER_STROEME:-300}
uebernahme=${SPEICHER_UEBERNAHME:-0}
plansichern=${SPEICHER_PLAN_SICHERN:-0}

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
starten() {
  "$build/sirdal" --addr "127.0.0.1:$port" >>"$tmp/sirdal.log" 2>&1 &
  pid=$!
}
starten

cat >"$tmp/gemeinsam.py" <<'EOF'
import json, sys, time, urllib.request

def warten(basis):
    for _ in range(100):
        try:
            urllib.request.urlopen(basis + "/api/sirdal/ping", timeout=1).read()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("the program does not answer")

def sitzung(basis):
    antwort = urllib.request.urlopen(basis + "/api/state", timeout=10)
    cookie = (antwort.headers.get("Set-Cookie") or "").split(";")[0]
    return cookie, len(antwort.read())

def status(pid):
    werte = {}
    for z in open(f"/proc/{pid}/status"):
        k, _, v = z.partition(":")
        if k in ("VmRSS", "RssAnon", "Threads"):
            werte[k] = int(v.split()[0])
    return werte

def zeile(stufe, w):
    print("%-34s %8.1f MB RSS  %8.1f MB anon  %4d threads" %
          (stufe, w["VmRSS"] / 1024, w["RssAnon"] / 1024, w["Threads"]), flush=True)

def karte(basis, cookie, sichern):
    # The driving map as the program has it after its start: the topology's blocks.
    def bloecke():
        r = urllib.request.Request(basis + "/api/follower/topology", headers={"Cookie": cookie})
        return len(json.load(urllib.request.urlopen(r, timeout=10)).get("blocks") or [])
    frist = time.monotonic() + 10
    while bloecke() == 0 and time.monotonic() < frist:
        time.sleep(0.5)
    n = bloecke()
    if n == 0 and sichern:
        r = urllib.request.Request(basis + "/api/trackplan", headers={"Cookie": cookie})
        tp = json.load(urllib.request.urlopen(r, timeout=30))["trackPlan"]
        body = json.dumps({"trackPlan": tp, "baseRevision": tp["revision"]}).encode()
        r = urllib.request.Request(basis + "/api/trackplan", data=body, method="PUT",
                                   headers={"Cookie": cookie, "Content-Type": "application/json"})
        urllib.request.urlopen(r, timeout=60).read()
        frist = time.monotonic() + 20
        while bloecke() == 0 and time.monotonic() < frist:
            time.sleep(0.5)
        n = bloecke()
        print("map computed by saving the unchanged plan once")
    if n == 0:
        sys.exit("no driving map after the start (topology without blocks): nothing measured")
    print("driving map: %d blocks" % n)
EOF

python3 - "$port" "$pid" "$ruhe" "$browser" "$stroeme" "$plansichern" "$tmp" <<'EOF'
import asyncio, re, sys, time, urllib.request

port, pid, ruhe, browser, stroeme, plansichern = (int(a) for a in sys.argv[1:7])
sys.path.insert(0, sys.argv[7])
from gemeinsam import karte, sitzung, warten, zeile
import gemeinsam
status = lambda: gemeinsam.status(pid)
basis = f"http://127.0.0.1:{port}"

warten(basis)
cookie, groesse = sitzung(basis)
karte(basis, cookie, plansichern)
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

[ "$uebernahme" = 1 ] || exit 0
# All vehicles of a Z21-app export at the app's limits (5000, 20 functions each) applied as new
# ones; then the program ends (saving) and starts again on the larger project.
python3 - "$port" "$pid" "$ruhe" "$tmp" <<'EOF'
import io, json, os, sqlite3, sys, time, urllib.request, uuid, zipfile

port, pid, ruhe = (int(a) for a in sys.argv[1:4])
sys.path.insert(0, sys.argv[4])
import gemeinsam
basis = f"http://127.0.0.1:{port}"
cookie, _ = gemeinsam.sitzung(basis)
pfad = os.path.join(sys.argv[4], "a.db")
db = sqlite3.connect(pfad)
db.executescript(
    "CREATE TABLE vehicles(id INTEGER PRIMARY KEY, name TEXT, address INTEGER, type INTEGER,"
    " model_buffer_lenght TEXT, image_name TEXT, position INTEGER);"
    "CREATE TABLE functions(id INTEGER PRIMARY KEY, vehicle_id INTEGER, function, shortcut"
    " TEXT, image_name TEXT, button_type INTEGER, position INTEGER);")
db.executemany("INSERT INTO vehicles VALUES(?,?,?,?,?,?,?)",
               [(x, "Lok %d" % x, x, x % 3, "215", "", 5000 - x) for x in range(1, 5001)])
db.executemany("INSERT INTO functions VALUES(?,?,?,?,?,?,?)",
               [(x + 1, x // 20 + 1, x % 20, "", "light", 0, x % 20) for x in range(100000)])
db.commit()
db.close()
puffer = io.BytesIO()
with zipfile.ZipFile(puffer, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(pfad, "Export/Loco.sqlite")
datei = puffer.getvalue()
wahl = json.dumps([{"i": i, "art": "lok", "aktion": "neu"} for i in range(5000)])
grenze = uuid.uuid4().hex
body = (f"--{grenze}\r\nContent-Disposition: form-data; name=\"auswahl\"\r\n\r\n{wahl}\r\n"
        f"--{grenze}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.z21\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n").encode() + datei + \
       f"\r\n--{grenze}--\r\n".encode()
r = urllib.request.Request(basis + "/api/loco/import", data=body, method="POST", headers={
    "Cookie": cookie, "Content-Type": "multipart/form-data; boundary=" + grenze})
antwort = urllib.request.urlopen(r, timeout=300).read()
print("import: %s" % antwort[:120].decode(errors="replace"))
time.sleep(2 * ruhe)
gemeinsam.zeile("after the 5000 vehicles, settled", gemeinsam.status(pid))
EOF
kill "$pid" && wait "$pid" || true
starten
python3 - "$port" "$pid" "$ruhe" "$plansichern" "$tmp" <<'EOF'
import sys, time
port, pid, ruhe, plansichern = (int(a) for a in sys.argv[1:5])
sys.path.insert(0, sys.argv[5])
import gemeinsam
basis = f"http://127.0.0.1:{port}"
gemeinsam.warten(basis)
cookie, _ = gemeinsam.sitzung(basis)
gemeinsam.karte(basis, cookie, plansichern)
time.sleep(ruhe)
gemeinsam.zeile("larger project after a start, idle", gemeinsam.status(pid))
EOF

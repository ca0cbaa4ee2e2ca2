#!/usr/bin/env bash
# Memory of the Release program over a long stretch of automatic shuttling in the dry run: the
# line X – A – B – C – Y with stations at A and C and one push-pull train T that the automation
# drives from one to the other, with a stop at each end. One line a minute: the resident set with
# its anonymous and file-backed parts, threads, open descriptors, the heap the allocator hands out
# and the free memory it keeps inside its arenas (when a C compiler is there to build the small
# sampler preloaded into the program), the trips so far, the lines of the trip recorder, the
# logbook's entries and the size of the follower's debug dump; at the end the load average and
# the program's CPU time.
#
# Usage: bench/pendel.sh [BUILD_DIR]   (default build/bench; sirdal is built there when missing,
# with TALVOR_JOBS jobs, else every core). Settings: PENDEL_MINUTEN (length, default 60),
# PENDEL_HALT (seconds of each stop, default 13, about 120 trips an hour), PENDEL_TAKT (seconds
# between lines, default 60), PENDEL_HEAPTRACK (a file name: the program runs under heaptrack,
# which writes its record there; the heap columns then count heaptrack's own memory too).
# Loopback only; the program it starts ends with it, and its files live in a temporary folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
build=${1:-$root/build/bench}
minuten=${PENDEL_MINUTEN:-60}
halt=${PENDEL_HALT:-13}
takt=${PENDEL_TAKT:-60}
heaptrack=${PENDEL_HEAPTRACK:-}

if [ ! -x "$build/sirdal" ]; then
  benchBauen "$build" sirdal
fi

tmp=$(mktemp -d)
pid=""
aufraeumen() {
  # Under heaptrack the program is not our child: it is ended by its own number, and the
  # wrapper ends with it.
  if [ -s "$tmp/programm.pid" ]; then
    kill "$(cat "$tmp/programm.pid")" 2>/dev/null || true
  elif [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
  fi
  [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap aufraeumen EXIT

# The heap as the allocator sees it, summed over its arenas, once per line.
vorlade=""
if command -v cc >/dev/null; then
  cat >"$tmp/heap.c" <<'EOF'
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void* takt(void* arg) {
  (void)arg;
  const char* datei = getenv("PENDEL_HEAP_DATEI");
  const int s = atoi(getenv("PENDEL_HEAP_TAKT"));
  for (;;) {
    struct mallinfo2 m = mallinfo2();
    FILE* f = fopen(datei, "w");
    if (f) {
      fprintf(f, "%zu %zu\n", m.uordblks + m.hblkhd, m.fordblks);
      fclose(f);
    }
    sleep(s > 0 ? s : 1);
  }
  return NULL;
}

__attribute__((constructor)) static void anfang(void) {
  pthread_t th;
  if (getenv("PENDEL_HEAP_DATEI") && pthread_create(&th, NULL, takt, NULL) == 0)
    pthread_detach(th);
}
EOF
  if cc -O2 -shared -fPIC -o "$tmp/heap.so" "$tmp/heap.c" -lpthread 2>/dev/null; then
    vorlade="$tmp/heap.so"
  fi
fi

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" DRAVO_DISPATCHER=1
export TALVOR_TEST_ADAPTER=${TALVOR_TEST_ADAPTER:-127.62.0.1/24}
export DRAVO_UPDATE_BASIS=${DRAVO_UPDATE_BASIS:-https://127.0.0.1:9/}
export TALVOR_PORTAL_BASIS=${TALVOR_PORTAL_BASIS:-https://127.0.0.1:9/api/v1}
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Dravo-TALVOR" "$tmp/Pendel"

python3 - "$tmp/Pendel" "$XDG_CONFIG_HOME/Dravo-TALVOR/workspace.json" <<'EOF'
import json, sys

ordner, arbeitsplatz = sys.argv[1:3]
strecke = {
    "insts": [{"id": i + 1, "type": "straight", "px": px, "py": 0, "length": l}
              for i, (px, l) in enumerate([(0, 60), (60, 360), (420, 240), (660, 180), (840, 60)])],
    "separators": [{"id": "s%d" % i, "pieceId": i, "t": 1} for i in range(1, 5)],
    "blocks": [{"id": b, "anchor": {"pieceId": i + 1, "t": 0.5},
                **({"sensors": [{"addr": "1.%d" % i}]} if b in "ABC" else {})}
               for i, b in enumerate("XABCY")],
    "signals": [], "modules": [], "cables": [], "tunnels": [], "buildings": [],
    "settings": {"gauge": "H0", "safety": {"distCm": 5}},
}
kurve = {"cmPerS": {str(s): 5 * s for s in range(1, 127)},
         "samples": {str(s): 2 for s in range(1, 127)}}
anlage = {
    "schemaVersion": 15, "project": {"name": "Pendel"},
    "interfaces": [{"id": "z", "name": "Z21", "deviceId": 122, "host": "127.0.0.1:1",
                    "enabled": True, "capabilities": ["drive", "switch", "feedback"],
                    "standardFor": ["drive", "switch", "feedback"]}],
    "locos": [{"id": "L3", "name": "Lok 3", "address": 3, "protocol": "dcc", "speedSteps": 128,
               "interfaceId": "z", "lengthCm": 20}],
    "trains": [{"id": "T", "name": "T", "lenCm": 20, "locos": [{"id": "L3"}], "wagons": [],
                "wendezug": True, "placement": {"blockId": "A", "posCm": 40, "forwardEnd": 1}}],
    "trackPlan": {"revision": 1, "schemaVersion": 2, "model": strecke},
    "eingelernt": {"L3": kurve},
}
json.dump(anlage, open(ordner + "/anlage.json", "w"), indent=2)
json.dump({"schemaVersion": 5, "lokKurven": {"L3": kurve}}, open(ordner + "/gelernt.json", "w"))
json.dump({"version": 1, "dir": "", "lastPath": ordner}, open(arbeitsplatz, "w"))
EOF

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
programm=("$build/sirdal" --addr "127.0.0.1:$port")
[ -n "$heaptrack" ] && programm=(heaptrack -o "$heaptrack" "${programm[@]}")
if [ -n "$vorlade" ]; then
  PENDEL_HEAP_DATEI="$tmp/heap" PENDEL_HEAP_TAKT="$takt" LD_PRELOAD="$vorlade" \
    "${programm[@]}" >"$tmp/sirdal.out" 2>&1 &
else
  "${programm[@]}" >"$tmp/sirdal.out" 2>&1 &
fi
pid=$!

python3 - "$port" "$pid" "$minuten" "$halt" "$takt" "$tmp" <<'EOF'
import json, os, sys, time, urllib.error, urllib.request

port, pid, minuten, halt, takt = (int(float(a)) for a in sys.argv[1:6])
tmp = sys.argv[6]
basis = f"http://127.0.0.1:{port}"
log = tmp + "/config/Dravo-TALVOR/sirdal-stderr.log"

def api(pfad, body=None):
    daten = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(basis + pfad, data=daten,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=20) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()

def muss(pfad, body=None):
    status, text = api(pfad, body)
    if status != 200:
        sys.exit(f"{pfad}: {status} {text[:300]}")
    return text

# Under heaptrack the program runs below its script: the process to read is the one of ours
# that runs sirdal.
def programmPid():
    def eltern(p):
        return int(open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()[1])
    for p in [int(d) for d in os.listdir("/proc") if d.isdigit()]:
        try:
            if os.path.basename(os.readlink(f"/proc/{p}/exe")) != "sirdal":
                continue
            q = p
            while q > 1 and q != pid:
                q = eltern(q)
            if q == pid:
                return p
        except OSError:
            pass
    return pid

for _ in range(600):
    try:
        if api("/api/sirdal/ping")[0] == 200:
            break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("the program does not answer")
prog = programmPid()
open(tmp + "/programm.pid", "w").write(str(prog))
for sid, block in (("S1", "A"), ("S2", "C")):
    muss("/api/stations/op", {"op": "upsert", "station": {"id": sid, "name": sid, "blocks": [block],
                                                        "dwellDefault": [halt, halt]}})
muss("/api/sim/enter", {})
muss("/api/train/auto", {"trainId": "T", "on": True, "depart": True, "mode": "auto"})

def status():
    w = {}
    for z in open(f"/proc/{prog}/status"):
        k, _, v = z.partition(":")
        if k in ("VmRSS", "RssAnon", "RssFile", "Threads"):
            w[k] = int(v.split()[0])
    w["fds"] = len(os.listdir(f"/proc/{prog}/fd"))
    return w

def cpu():
    felder = open(f"/proc/{prog}/stat").read().rsplit(")", 1)[1].split()
    return (int(felder[11]) + int(felder[12])) / os.sysconf("SC_CLK_TCK")

def fahrten():
    try:
        return sum(1 for z in open(log, errors="replace") if "AUTO: T angekommen" in z)
    except OSError:
        return 0

fahrtNr = 0
def schreiberZeilen():
    global fahrtNr
    neu = json.loads(api(f"/api/follower/fahrtenschreiber?nach={fahrtNr}")[1])["eintraege"]
    if neu:
        fahrtNr = neu[-1]["nr"]
    return min(fahrtNr, 4000)

def heap():
    try:
        benutzt, frei = (int(x) for x in open(tmp + "/heap").read().split())
        return "%7.2f %7.2f" % (benutzt / 2**20, frei / 2**20)
    except (OSError, ValueError):
        return "      -       -"

print("min   RSS MB  anon MB  file MB  thr  fds  heap MB  free MB  trips  recorder  logbook  debug KB  load1")
start = time.monotonic()
cpu0 = cpu()
lasten = []
for n in range(1, minuten * 60 // takt + 1):
    time.sleep(max(0, start + n * takt - time.monotonic()))
    w = status()
    last = float(open("/proc/loadavg").read().split()[0])
    lasten.append(last)
    eintraege = json.loads(api("/api/logbuch")[1]).get("logbuch") or []
    debug = len(api("/api/follower/debug")[1])
    print("%5.1f %7.1f %8.1f %8.1f %4d %4d  %s  %5d  %8d  %7d  %8.1f  %5.2f" %
          (n * takt / 60, w["VmRSS"] / 1024, w["RssAnon"] / 1024, w["RssFile"] / 1024, w["Threads"], w["fds"], heap(),
           fahrten(), schreiberZeilen(), len(eintraege), debug / 1024, last), flush=True)
dauer = time.monotonic() - start
print("trips %d in %.0f min; load average 1 min: mean %.2f, min %.2f, max %.2f; program CPU %.1f s (%.2f %%)" %
      (fahrten(), dauer / 60, sum(lasten) / len(lasten), min(lasten), max(lasten), cpu() - cpu0,
       100 * (cpu() - cpu0) / dauer))
EOF

// A realistic current project with members this build does not know, used by several tests.
#pragma once

#include <string_view>

#include "project/file.h"

namespace talvor::project::testing {

inline constexpr std::string_view kRealistischesProjekt = R"json({
  "schemaVersion": 15,
  "zukunftsFeld": {"b": 2, "a": [1, 2]},
  "app": {"name": "Dravo-Talvor", "version": "1.4.2", "build": "x"},
  "project": {"name": "Bahnhof Nord", "created": "2024-05-31", "modified": "2024-06-01T10:11:12+02:00"},
  "ui": {"theme": "graphit", "density": "compact", "contrast": "high", "reducedMotion": true, "zoom": 1.25, "language": "en"},
  "modelTime": {"mode": "zentrale:if1", "startTime": "06:30", "factor": 4, "running": false, "fuehrung": "zentrale", "master": "if1"},
  "interfaces": [
    {"id": "if1", "name": "Ostrel", "deviceId": 3, "host": "192.168.1.20", "port": 11092, "firmware": "1.2.3",
     "transport": "udp", "capabilities": ["drive", "switch", "booster"], "enabled": true, "standardFor": ["drive"],
     "options": {"mfx": true, "dcc": true, "zz": {"tief": [1, "zwei", null]}}, "cutBoostersOnFault": true,
     "modellzeitAus": true, "raumlichtKurve": 2, "rxWatchdogOff": true, "rxWatchdogSec": 30, "geraeteSeite": "", "neuesFeld": 1},
    {"id": "if2", "name": "Pravik", "deviceId": 9, "isNV": true, "host": "fe80::1", "port": 11092, "firmware": "v2.1",
     "transport": "tcp", "capabilities": [], "enabled": false, "standardFor": [], "options": {}}
  ],
  "trackPlan": {"revision": 42, "schemaVersion": 2, "editorVersion": "0.4.1", "geometryProfile": "dravo-30deg-v1",
    "model": {"insts": [{"uid": 7, "typ": "gerade", "x": 1.50, "y": -0.25, "meta": {"z": 1, "a": 2}}],
      "blocks": [{"id": "B1", "sensors": ["if1:1", "if1:2"]}], "separators": [], "signals": [], "modules": [],
      "cables": [], "tunnels": [], "bridgeFlip": {}, "settings": {"gauge": "N"},
      "counters": {"uid": 8, "bid": 2, "sid": 1, "sgid": 1, "mid": 1, "cid": 1, "tid": 0, "addN": 0},
      "buildings": [{"kind": "logo", "bild": "0123456789abcdef"}], "eigenesFeld": 1e21},
    "view": {"zoom": 0.5, "panX": -120, "panY": 33.3, "activeLayers": ["zeichnen"], "transparentOff": true,
      "showRoute": false, "xrayStyle": "bones", "alignOn": true}},
  "locos": [
    {"id": "L1", "name": "BR 218 <Test> & Co", "class": "218", "number": "218 001-1", "type": "diesel",
     "image": "/api/lokbild?id=12", "imageId": 12, "imageOwner": "db", "imageLocked": true, "lengthCm": 18.6,
     "front_offset": 1.5, "rear_offset": 2.5, "address": 3, "protocol": "dcc", "speedSteps": 128, "interfaceId": "if1",
     "decoderUid": "0x7f", "decoder": "LokPilot", "description": "Zeile 1\nZeile 2\u2028", "lokId": 99,
     "railcom": "inverse", "railcomAddress": 1234, "dbAus": ["name"], "accelS": 2.5, "decelS": 1.25,
     "wartung_tage": 30, "wartung_meter": 5000, "wartung_sekunden": 144000,
     "brake": {"perDirection": true, "forwardPct": 80, "reversePct": 70, "offsetFwdCm": 1.5, "offsetRevCm": -2},
     "speedCurve": {"perDirection": true, "forward": [10, 20, 30], "reverse": [11, 21], "quelle": "eichfahrt"},
     "functions": [{"f": 0, "name": "Licht", "mode": "toggle", "icon": "light"}, {"f": 2, "name": "Horn", "mode": "momentary"}],
     "cvs": [{"cv": 1, "value": 3, "readAt": 1717236000000}, {"cv": 31, "index": 8, "value": 16}],
     "options": {"importedFrom": "cs3", "farbe": "rot"},
     "mfxConfig": {"readAt": "2024-06-01T10:00:00Z", "cells": [{"cv": 1, "index": 0, "value": 0}], "decoderUid": "0x7f"},
     "unbekannt": true},
    {"id": "L2", "name": "V 100", "address": 0, "protocol": "mfx", "speedSteps": 126, "interfaceId": "",
     "brake": {"perDirection": false}, "speedCurve": {"perDirection": false}, "functions": [], "cvs": [], "options": {}}
  ],
  "wagons": [
    {"id": "W1", "name": "Silberling", "class": "Bnrz", "number": "1", "description": "d", "type": "personen",
     "image": "data:image/jpeg;base64,AAAA", "imageId": 0, "imageOwner": "", "imageLocked": false, "lokId": 5,
     "address": 40, "protocol": "dcc", "speedSteps": 128, "fixedStep": 12, "interfaceId": "if1", "lengthCm": 26.4,
     "meldetBelegt": true, "front_offset": 0.5, "rear_offset": 0.5,
     "functions": [{"f": 1, "name": "Innen", "mode": "toggle"}], "cvs": [], "dbAus": ["image"], "options": {"x": null}}
  ],
  "trains": [
    {"id": "T1", "name": "RE 1", "gattung": "RE", "kind": "personen", "color": "#ff0000", "bodyLenCm": 40,
     "bodyMeldet": true, "lenCm": 111.4, "zuglast": "schwer", "speedKmh": 120, "wendezug": true,
     "isCleaner": true, "cleanerYield": true,
     "locos": [{"id": "L1"}, {"id": "L2", "rev": true}], "wagons": [{"id": "W1"}], "reihung": ["L1", "@zugteil", "W1"],
     "placement": {"blockId": "B1", "headW": 0, "dir": 1, "push": false, "orient": 0, "fromBlock": "B0", "posCm": 0,
       "forwardEnd": 1, "parkedAt": 1717236000123, "homeBlockId": "B9", "melded": false},
     "options": {"useLocoImage": false}},
    {"id": "T2", "name": "Leer", "locos": [], "wagons": [], "placement": {"push": false}, "options": {}}
  ],
  "gattungen": [{"key": "RE", "name": "Regionalexpress", "color": "#f00", "lookahead": 2, "bahnsteig": "lang"}],
  "stations": [{"id": "S1", "name": "Nord", "gleise": ["B1"], "zahl": 1.50}],
  "pins": [{"id": "P1", "x": 3, "text": "Hallo"}],
  "logbuch": [{"id": "srv-1-2", "ts": 1717236000000, "kind": "system", "cat": "", "name": "x", "msg": "y", "sev": 1}],
  "automation": {"blocks": ["B1"], "routes": ["R1", "R2"], "notes": "Notiz"},
  "sections": {
    "zubehoerCV/v1": {"b": 1.50, "a": [3, 2, 1]},
    "locoDir/v1": {"3": 1, "10": -1},
    "blockLocks/v1": {"B1": true},
    "eichfahrt/v1": {"stand": "fertig"},
    "eigenerBereich/v1": "text"
  },
  "turnoutPos": {"W10": 1, "W9": 0, "W2": 2},
  "geraeteReihenfolge": ["if2", "if1"],
  "eingelernt": {
    "L1": {"cmPerS": {"1": 1.5, "10": 12.25, "2": 3}, "samples": {"1": 2, "10": 1, "2": 5},
      "hops": {"B1>B2": {"10": 12}}, "hopSamples": {"B1>B2": {"10": 3}}, "steps": 126, "vmaxKmh": 120,
      "scaleDen": 160, "uebernommen": {"10": true}, "uebernommenVon": "cs3", "messRichtung": {"1": 3},
      "blockBelege": {"2": {"vor": [3, 3.1], "rueck": [2.9]}}, "hand": {"1": true}, "einmessPlan": 2, "einlernen": false}
  }
})json";

inline File realistisch() {
  // Starts from a value-constructed File rather than from Default, which other tests use for a new
  // project, so the contents come from the literal and from the initial values of File itself.
  File f;
  (void)json::unmarshal(kRealistischesProjekt, f);
  // Returned by value: the caller owns the project and may change it freely. The result of
  // unmarshal is dropped above, so the literal has to remain valid JSON that fits File; the tests
  // see a mismatch through their own expectations, such as the counts in the summary.
  return f;
}

}  // namespace talvor::project::testing

// A legacy project full of old data for the migrations.
#pragma once

#include <string_view>

namespace talvor::project::testing {

// Old data of every kind that normalisation migrates.
inline constexpr std::string_view kAltesProjekt = R"json({
  "schemaVersion": 9,
  "app": {"name": "Dravo-Talvor", "version": "0.9.0"},
  "project": {"name": "", "created": "", "modified": ""},
  "ui": {"theme": "dark", "density": "weit", "contrast": "", "zoom": 0, "language": "fr"},
  "modelTime": {"mode": "", "startTime": "", "factor": 0},
  "interfaces": [
    {"id": "if1", "name": "Ostrel", "deviceId": 3, "host": "10.0.0.2", "port": 0, "firmware": "1.0",
     "capabilities": ["drive", "switch"], "standardFor": ["switch", "drive"], "options": {"useForSwitching": true, "mfx": false}},
    {"id": "if_sim_1", "name": "Sim", "deviceId": 99, "host": "", "port": 1},
    {"id": "if3", "name": "Pravik", "deviceId": 9, "host": "10.0.0.3", "port": 11092, "firmware": "v1.9.3", "transport": "tcp"}
  ],
  "trackPlan": {"revision": 0, "schemaVersion": 0, "editorVersion": "0.3.9",
    "model": {"insts": {"kaputt": true}, "blocks": [{"id": "B1", "fbInterfaceId": "if_sim_1"}], "settings": {"gauge": "H0"},
      "counters": {"uid": 5}},
    "view": {"zoom": 2}},
  "locos": [
    {"id": "L1", "name": "Alte Lok", "address": 3, "protocol": "", "speedSteps": 0, "interfaceId": "if_sim_1",
     "accelMs": 50, "decelMs": 100, "railcom": "", "railcomAddress": 20000,
     "brake": {"perDirection": false, "vorhaltS": 1.5},
     "speedCurve": {"perDirection": false, "forward": [0, 150], "quelle": "zug"},
     "options": {"rcDir": "off", "rcInvert": true, "lengthCm": 24.5, "learnFromTrain": true, "learnNenner": 87}},
    {"id": "L2", "name": "iTrain Lok", "address": 4, "protocol": "motorola", "speedSteps": 0, "interfaceId": "if1",
     "accelS": 2.5, "railcom": "komisch",
     "options": {"importedFrom": "itrain", "lengthCm": 1200, "rcInvert": true}},
    {"id": "L3", "name": "Bild Lok", "address": 5, "protocol": "dcc", "speedSteps": 28, "image": "/api/lokbild?id=77",
     "imageLocked": true, "options": {}}
  ],
  "wagons": [{"id": "W1", "name": "Wagen", "address": 3, "protocol": "motorola"}, {"id": "W2", "name": "Ohne"}],
  "trains": [
    {"id": "T1", "name": "Schwerer Zug", "weightT": 180, "zuglast": "", "speedKmh": 90,
     "locos": [{"id": "L1"}], "wagons": [{"id": "W1"}],
     "learnedCurve": {"cmPerS": {"10": 40}, "samples": {"10": 5}}, "einlernen": true,
     "placement": {"blockId": "B1", "dir": 0, "push": false, "posCm": -5},
     "options": {"useLocoImage": true}},
    {"id": "T2", "name": "Leichter Zug", "weightT": 50, "zuglast": "normal", "locos": [{"id": "L1"}],
     "learnedCurve": {"cmPerS": {"10": 48}, "samples": {"10": 3}}},
    {"id": "T3", "name": "Ohne Lok", "learnedCurve": {"cmPerS": {"2": 5}, "samples": {"2": 1}}}
  ],
  "stations": [{"id": "S1", "geraet": "if_sim_1"}],
  "sections": {"fahrmodus/v1": {"itf": "if_sim_1", "n": 1}},
  "eingelernt": {"GEIST": {"cmPerS": {"1": 1}}, "L2": {"steps": 128, "cmPerS": {"127": 3, "128": 4, "5": 1.5}, "samples": {"128": 1}}}
})json";

}  // namespace talvor::project::testing

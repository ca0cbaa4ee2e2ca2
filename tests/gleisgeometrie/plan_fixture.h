// Small track plans written as the editor's JSON, for the geometry tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "gleisgeometrie/bauformen.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie::test {

// A parse error is only recorded with EXPECT, so the calling test runs on with whatever v then
// holds. The message carries the whole text because a raw string literal in a test is hard to find
// from the parser's error alone.
inline json::Value jsonWert(std::string_view text) {
  json::Value v;
  auto r = json::unmarshal(text, v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message()) << "\n" << text;
  return v;
}

inline Plan lies(std::string_view text) { return PlanLesen(jsonWert(text), StandardParameter()); }

// One piece object: id, kind, position and rotation, plus further members as JSON text.
inline std::string stueck(int id, std::string_view art, double px, double py, double rot = 0,
                          std::string_view mehr = "") {
  // The id is written as a whole number, while the position and rotation go through zahlText.
  std::string s = "{\"id\":" + std::to_string(id) + ",\"type\":\"" + std::string(art) +
                  "\",\"px\":" + zahlText(px) + ",\"py\":" + zahlText(py) +
                  ",\"rot\":" + zahlText(rot);
  // mehr goes in unescaped and without braces, so it must be complete members such as "length":
  // 100, with no comma in front.
  if (!mehr.empty()) s += "," + std::string(mehr);
  return s + "}";
}

// A block anchored at (piece, line, t) with one sensor.
inline std::string block(std::string_view id, int piece, double t = 0.5, int line = 0) {
  // The sensor address is fixed, so several blocks built here share 1.1.
  return "{\"id\":\"" + std::string(id) + "\",\"anchor\":{\"pieceId\":" + std::to_string(piece) +
         ",\"line\":" + std::to_string(line) + ",\"t\":" + zahlText(t) +
         "},\"sensors\":[{\"addr\":\"1.1\"}]}";
}

inline std::string trenn(std::string_view id, int piece, double t, int line = 0) {
  return "{\"id\":\"" + std::string(id) + "\",\"pieceId\":" + std::to_string(piece) +
         ",\"line\":" + std::to_string(line) + ",\"t\":" + zahlText(t) + "}";
}

// The comma depends on s already holding text; an empty list gives an empty string, which modell
// turns into [].
inline std::string verbunden(const std::vector<std::string>& teile) {
  std::string s;
  for (const std::string& t : teile) {
    if (!s.empty()) s += ",";
    s += t;
  }
  return s;
}

inline std::string modell(const std::vector<std::string>& insts,
                          const std::vector<std::string>& blocks = {},
                          const std::vector<std::string>& seps = {}) {
  return "{\"insts\":[" + verbunden(insts) + "],\"blocks\":[" + verbunden(blocks) +
         "],\"separators\":[" + verbunden(seps) + "]}";
}

// Twelve standard 30° curves with ids 1 … 12 closed into a ring.
inline std::vector<std::string> ring() {
  std::vector<std::string> insts;
  double x = 0, y = 0, rot = 0;
  for (int i = 1; i <= 12; ++i) {
    insts.push_back(stueck(i, "curve", x, y, rot));
    // Each curve starts where port 1 of the one before ends, and that port's angle becomes the
    // next rotation. Twelve turns of 30° make 360°, so the last end meets the first start up to
    // rounding.
    Port b = PortNachWelt(Bauen("curve", StandardParameter(), {}).Ports[1], x, y, rot);
    x = b.X;
    y = b.Y;
    rot = b.Winkel;
  }
  return insts;
}

inline const Block& blockNamens(const Plan& p, const std::string& id) {
  for (const Block& b : p.Bloecke)
    if (b.ID == id) return b;
  // The reference needs something to point at, so the first block is returned after the failure is
  // recorded. The plan must therefore hold at least one block, and it must outlive the result.
  ADD_FAILURE() << "kein Block " << id;
  return p.Bloecke.front();
}

}  // namespace talvor::gleisgeometrie::test

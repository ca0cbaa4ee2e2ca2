// The measuring picture kept between ticks answers exactly what the measuring state's functions
// answer for the curve as it is now, whichever part of the curve or of the limits changed.
#include "kennlinie/einmessbild.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_codec.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/messung.h"
#include "kennlinie/modell.h"
#include "kennlinie/vertrauen.h"

namespace talvor::kennlinie {
namespace {

struct Aufruf {
  int64_t stufen = 28;
  einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
  double topCmS = 0;
};

// Everything the picture hands out, once from the picture and once computed directly.
struct Antworten {
  einmessStand stand;
  int64_t leiter[2] = {};
  std::vector<double> ann[2];
  std::vector<double> cmS;
  std::vector<double> erw;
  // Of the slow speeds below, for the driving decision.
  bool unten[2] = {};
  double hoechste = 0;
  friend bool operator==(const Antworten&, const Antworten&) = default;
};

constexpr double kLangsam[2] = {6, 20};

// The driving decision's two curve answers, for three slow speeds.
struct Zeile {
  bool unten[3] = {};
  double hoechste = 0;
  friend bool operator==(const Zeile&, const Zeile&) = default;
};

Antworten direkt(const TrainLearnedCurve* c, const Aufruf& a) {
  Antworten r;
  r.stand = einmessStandVon(c, a.stufen, a.g, a.topCmS);
  for (int d = 0; d < 2; ++d) {
    r.leiter[d] = einmessStufenLeiter(c, r.stand, d == 0);
    for (int64_t s = 1; s <= r.stand.N; ++s)
      r.ann[d].push_back(einmessAnnCmS(c, s, d == 0, r.stand.N, a.g.physisch));
  }
  for (int64_t s = 1; s <= r.stand.N; ++s) {
    r.cmS.push_back(followerCmSForStep(c, s));
    r.erw.push_back(einmessErwCmS(c, s));
  }
  for (int i = 0; i < 2; ++i)
    r.unten[i] = c != nullptr && curveUntenVersorgtDirekt(c, a.stufen, kLangsam[i]);
  r.hoechste = gemessenHoechsteCmSDirekt(c);
  return r;
}

Antworten ausBild(einmessBild& b, const TrainLearnedCurve* c, const Aufruf& a) {
  Antworten r;
  r.stand = b.stand(c, a.stufen, a.g, a.topCmS);
  for (int d = 0; d < 2; ++d) {
    r.leiter[d] = b.stufenLeiter(c, d == 0);
    for (int64_t s = 1; s <= r.stand.N; ++s) r.ann[d].push_back(b.annCmS(c, s, d == 0));
  }
  for (int64_t s = 1; s <= r.stand.N; ++s) {
    r.cmS.push_back(b.cmS(c, s));
    r.erw.push_back(b.erwCmS(c, s));
  }
  for (int i = 0; i < 2; ++i) r.unten[i] = b.untenVersorgt(c, a.stufen, kLangsam[i]);
  r.hoechste = b.hoechste(c);
  return r;
}

void passen(TrainLearnedCurve& c, int64_t step, double vor, double rueck = 0) {
  project::BlockBeleg b{{vor, vor}, {}};
  if (rueck > 0) b.Rueck = {rueck, rueck};
  c.BlockBelege[std::to_string(step)] = b;
}

TEST(EinmessBild, FollowsEveryChangeOfTheCurveAndTheLimits) {
  TrainLearnedCurve c;
  for (int64_t s = 4; s <= 28; s += 4) {
    c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
    c.Samples[std::to_string(s)] = 1;
    c.MessRichtung[std::to_string(s)] = 1;
  }
  c.EinmessPlan = 1;
  Aufruf a;
  struct Fall {
    const char* was;
    std::function<void()> aendern;
  };
  // Applied one after the other; each changes at least one answer.
  const Fall faelle[] = {
      {"a pass at the middle step", [&] { passen(c, 14, 28); }},
      {"the slow and fast steps set",
       [&] {
         passen(c, 7, 14);
         passen(c, 21, 42);
       }},
      // Only with one are the announced speeds tested against it.
      {"a layout speed", [&] { a.g.anlage = 20; }},
      {"a pass driven backwards",
       [&] {
         c.BlockBelege["14"]->Rueck = {27, 27};
       }},
      {"one more pass of a step", [&] { c.BlockBelege["7"]->Vor.push_back(15); }},
      {"a curve value", [&] { c.CmPerS["12"] = 30; }},
      {"a sample count", [&] { c.Samples["16"] = 0; }},
      {"a measured direction", [&] { c.MessRichtung["20"] = 3; }},
      {"a step taken over", [&] { c.Uebernommen["24"] = true; }},
      {"where it was taken over from", [&] { c.UebernommenVon = "messfahrt"; }},
      {"a step entered by hand", [&] { c.Hand["8"] = true; }},
      {"the measuring plan", [&] { c.EinmessPlan = 0; }},
      {"the passes gone", [&] { c.BlockBelege.clear(); }},
      {"the order's step count", [&] { a.stufen = 126; }},
      {"the order's top speed", [&] { a.topCmS = 12; }},
      {"the upper limit", [&] { a.g.ober = 20; }},
      {"the physical cap", [&] { a.g.physisch = 30; }},
  };
  einmessBild b;
  Antworten vorher = direkt(&c, a);
  EXPECT_EQ(ausBild(b, &c, a), vorher);
  for (const Fall& f : faelle) {
    f.aendern();
    const Antworten jetzt = direkt(&c, a);
    ASSERT_FALSE(jetzt == vorher) << f.was << " changes nothing the picture answers";
    EXPECT_EQ(ausBild(b, &c, a), jetzt) << f.was;
    vorher = jetzt;
  }
  EXPECT_EQ(ausBild(b, nullptr, a), direkt(nullptr, a)) << "the curve gone";
}

// The driving decision asks the picture after the measuring step, which may have written the
// curve since it took the picture's state (a measuring run's end takes its steps over).
TEST(EinmessBild, CurveAnswersFollowAWriteAfterTheState) {
  TrainLearnedCurve c;
  for (int64_t s = 2; s <= 28; s += 2) {
    c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
    c.Samples[std::to_string(s)] = 1;
  }
  const Aufruf a;
  einmessBild b;
  (void)b.stand(&c, a.stufen, a.g, a.topCmS);
  ASSERT_TRUE(b.untenVersorgt(&c, a.stufen, 6));
  ASSERT_EQ(b.hoechste(&c), 56);
  struct Fall {
    const char* was;
    std::function<void()> aendern;
  };
  // Applied one after the other; each changes both answers.
  const Fall faelle[] = {
      {"the slow steps unmeasured and the top one raised",
       [&] {
         for (int64_t s = 2; s <= 10; s += 2) c.Samples[std::to_string(s)] = 0;
         c.CmPerS["28"] = 70;
       }},
      {"measured again and the top one entered by hand",
       [&] {
         for (int64_t s = 2; s <= 10; s += 2) c.Samples[std::to_string(s)] = 1;
         c.Hand["28"] = true;
       }},
  };
  for (const Fall& f : faelle) {
    const bool unten = curveUntenVersorgtDirekt(&c, a.stufen, 6);
    const double hoechste = gemessenHoechsteCmSDirekt(&c);
    f.aendern();
    ASSERT_NE(curveUntenVersorgtDirekt(&c, a.stufen, 6), unten) << f.was;
    ASSERT_NE(gemessenHoechsteCmSDirekt(&c), hoechste) << f.was;
    const auto wieDirekt = [&](const std::string& wann) {
      EXPECT_EQ(b.untenVersorgt(&c, a.stufen, 6), curveUntenVersorgtDirekt(&c, a.stufen, 6))
          << wann;
      EXPECT_EQ(b.hoechste(&c), gemessenHoechsteCmSDirekt(&c)) << wann;
    };
    wieDirekt(f.was);
    (void)b.stand(&c, a.stufen, a.g, a.topCmS);
    wieDirekt(std::string(f.was) + ", after the next state");
  }
}

// After the curve learnt, the decision's two answers are in no cache: the picture computes them
// over its copies of the tables, which the state of the same turn brought up to date, and leaves
// them in the program's cache for the turn's other readers. Through a run of changes, each
// moving at least one answer, both places give what the curve's own tables give.
TEST(EinmessBild, CurveAnswersFromItsCopiesMatchTheTablesAfterEachChange) {
  fahrKurveSpeicher().leeren();
  TrainLearnedCurve c;
  for (int64_t s = 4; s <= 28; s += 4) {
    c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
    c.Samples[std::to_string(s)] = 1;
  }
  Aufruf a;
  struct Fall {
    const char* was;
    std::function<void()> aendern;
  };
  // Applied one after the other.
  const Fall faelle[] = {
      {"a new step below the lowest", [&] { lerneStufe(&c, 3, true, "block", 3.5); }},
      {"the step holding the top speed raised", [&] { lerneStufe(&c, 28, true, "block", 80); }},
      {"the same step lowered below the one under it", [&] { c.CmPerS["28"] = 30; }},
      {"the step now holding the top speed entered by hand", [&] { c.Hand["24"] = true; }},
      {"the lowest step entered by hand", [&] { c.Hand["3"] = true; }},
      {"the hand mark of the top step learnt away",
       [&] { lerneStufe(&c, 24, true, "block", 47); }},
      {"the samples of the lowest step not entered by hand gone", [&] { c.Samples["4"] = 0; }},
      {"a step written with a leading zero beside its plain key",
       [&] {
         c.CmPerS["04"] = 95;
         c.Samples["04"] = 2;
       }},
      {"the order's step count below the steps measured", [&] { a.stufen = 3; }},
      {"the order's step count up again", [&] { a.stufen = 28; }},
      {"the speeds gone, the samples kept", [&] { c.CmPerS.setNull(); }},
  };
  const double langsam[] = {2, 6, 20};
  const auto direkt = [&] {
    Zeile z;
    for (int i = 0; i < 3; ++i) z.unten[i] = curveUntenVersorgtDirekt(&c, a.stufen, langsam[i]);
    z.hoechste = gemessenHoechsteCmSDirekt(&c);
    return z;
  };
  einmessBild b;
  Zeile vorher;
  for (const Fall& f : faelle) {
    (void)b.stand(&c, a.stufen, a.g, a.topCmS);
    for (const double l : langsam) (void)b.untenVersorgt(&c, a.stufen, l);
    (void)b.hoechste(&c);
    vorher = direkt();
    f.aendern();
    const Zeile jetzt = direkt();
    ASSERT_FALSE(jetzt == vorher) << f.was << " changes no answer";
    // The measuring step's state first, as in a turn; then the decision asks.
    (void)b.stand(&c, a.stufen, a.g, a.topCmS);
    Zeile bild;
    for (int i = 0; i < 3; ++i) bild.unten[i] = b.untenVersorgt(&c, a.stufen, langsam[i]);
    bild.hoechste = b.hoechste(&c);
    EXPECT_EQ(bild, jetzt) << f.was;
    // What the picture computed last is what the program's cache now hands out without
    // computing (it keeps one slow speed's answer).
    EXPECT_EQ(fahrKurveSpeicher().untenMit(c, a.stufen, langsam[2],
                                           [&] {
                                             ADD_FAILURE() << f.was << ": not kept";
                                             return !jetzt.unten[2];
                                           }),
              jetzt.unten[2])
        << f.was;
    EXPECT_EQ(fahrKurveSpeicher().hoechsteMit(c,
                                              [&] {
                                                ADD_FAILURE() << f.was << ": top not kept";
                                                return -1.0;
                                              }),
              jetzt.hoechste)
        << f.was;
  }
}

TEST(EinmessBild, SeesAChangePastTheEndOfTheShorterOfTwoTablesComparedSideBySide) {
  TrainLearnedCurve c;
  for (int64_t s = 4; s <= 28; s += 4) c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
  for (int64_t s = 4; s <= 24; s += 4) c.Samples[std::to_string(s)] = 1;
  c.MessRichtung["12"] = 1;
  c.MessRichtung["16"] = 1;
  passen(c, 12, 24);
  passen(c, 16, 32);
  c.EinmessPlan = 1;
  const Aufruf a;
  struct Fall {
    const char* was;
    std::function<void()> aendern;
  };
  // Applied one after the other; each lands behind the last entry of the other table.
  const Fall faelle[] = {
      {"the last value, with fewer sample counts", [&] { c.CmPerS["8"] = 17; }},
      {"two sample counts more than values",
       [&] {
         c.Samples["9"] = 1;
         c.Samples["90"] = 1;
       }},
      {"the last sample count, with fewer values", [&] { c.Samples["90"] = 2; }},
      {"the last direction, with no step taken over", [&] { c.MessRichtung["16"] = 3; }},
      {"steps not taken over",
       [&] {
         c.Uebernommen = {{"12", false}, {"16", false}, {"20", false}};
       }},
      {"the last of them taken over, with fewer directions", [&] { c.Uebernommen["20"] = true; }},
      {"the last pass, with no hand mark", [&] { c.BlockBelege["16"]->Vor.push_back(33); }},
      {"steps not entered by hand",
       [&] {
         c.Hand = {{"4", false}, {"8", false}, {"9", false}};
       }},
      {"the last of them entered by hand, with fewer passes", [&] { c.Hand["9"] = true; }},
  };
  einmessBild b;
  EXPECT_EQ(ausBild(b, &c, a), direkt(&c, a));
  for (const Fall& f : faelle) {
    const uint64_t vor = b.rechnungen();
    f.aendern();
    EXPECT_EQ(ausBild(b, &c, a), direkt(&c, a)) << f.was;
    EXPECT_EQ(b.rechnungen(), vor + 1) << f.was << " is not seen";
  }
}

TEST(EinmessBild, ComputesOnlyWhenSomethingItReadsChanged) {
  TrainLearnedCurve c;
  c.CmPerS["10"] = 20;
  c.Samples["10"] = 2;
  const Aufruf a;
  einmessBild b;
  int bezuege = 0;
  auto bezug = [&] { return b.bezugsStufe(28, 20, [&] { return int64_t{++bezuege}; }); };
  (void)b.stand(&c, a.stufen, a.g, a.topCmS);
  EXPECT_EQ(bezug(), 1);
  const TrainLearnedCurve kopie = c;  // another object with the same content
  (void)b.stand(&kopie, a.stufen, a.g, a.topCmS);
  c.Hops["B1>B2"]["10"] = 19;  // hop values are not read
  (void)b.stand(&c, a.stufen, a.g, a.topCmS);
  EXPECT_EQ(b.rechnungen(), 1u);
  EXPECT_EQ(bezug(), 1);
  EXPECT_EQ(b.bezugsStufe(28, 21, [] { return int64_t{7}; }), 7) << "another top speed";
  c.Samples["10"] = 3;
  (void)b.stand(&c, a.stufen, a.g, a.topCmS);
  EXPECT_EQ(b.rechnungen(), 2u);
  EXPECT_EQ(bezug(), 2) << "the curve changed";
}

// A learnt pass writes the entries it changes in place, and the picture and its layout look at
// those alone: after each pass they answer as computed afresh, whether the step is new, taken
// over, entered by hand or driven the other way, and when the start values move more entries
// than the tables keep a record of.
TEST(EinmessBild, FollowsWhatEachLearntPassWrites) {
  struct Pass {
    int64_t step;
    bool forward;
    const char* quelle;
    double cmS;
  };
  const Pass paesse[] = {
      {12, true, "block", 24.2},  {12, false, "block", 23.9}, {12, true, "block", 24},
      {12, true, "block", 24.1},  {5, true, "segment", 10},   {6, false, "block", 11.5},
      {8, true, "block", 16.5},   {8, true, "block", 16.4},   {9, true, "block", 18},
      {30, true, "block", 61},    {12, false, "rest", 23},    {2, true, "block", 4.1},
      {2, true, "block", 4.2},    {20, false, "block", 40.5}, {20, false, "block", 40.2},
  };
  for (const int64_t stufen : {28, 126}) {
    TrainLearnedCurve c;
    c.Steps = stufen;
    // Every third step without samples, so that each pass moves the start values of many.
    for (int64_t s = 1; s <= stufen; ++s) {
      c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
      c.Samples[std::to_string(s)] = s % 3 == 0 ? 0 : 3;
    }
    c.Uebernommen["8"] = true;
    c.UebernommenVon = "messfahrt";
    c.Hand["9"] = true;
    passen(c, 20, 40);
    Aufruf a;
    a.stufen = stufen;
    einmessBild b;
    EXPECT_EQ(ausBild(b, &c, a), direkt(&c, a));
    for (const Pass& p : paesse) {
      lerneStufe(&c, p.step, p.forward, p.quelle, p.cmS);
      EXPECT_EQ(ausBild(b, &c, a), direkt(&c, a))
          << stufen << " steps, step " << p.step << (p.forward ? " forward " : " backward ")
          << p.quelle;
    }
  }
}

// The stand numbers of a curve's tables stand in for their content in the measuring picture,
// the driving-curve cache and the results the cache keeps beside it: after every kind of access
// to a table each kept answer equals the direct one, and a const access leaves the numbers and
// the picture as they were.
TEST(StufenTabelle, EveryKeptResultFollowsEveryKindOfAccess) {
  fahrKurveSpeicher().leeren();
  auto fixture = [] {
    TrainLearnedCurve k;
    for (int64_t s = 4; s <= 28; s += 4) {
      k.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
      k.Samples[std::to_string(s)] = 2;
      k.MessRichtung[std::to_string(s)] = 1;
    }
    k.EinmessPlan = 1;
    return k;
  };
  TrainLearnedCurve c = fixture();
  std::optional<TrainLearnedCurve> kopie;
  std::optional<TrainLearnedCurve> gleiche;
  const TrainLearnedCurve* p = &c;
  const Aufruf a;
  auto staende = [&] {
    return std::vector<uint64_t>{p->CmPerS.stand(),      p->Samples.stand(),
                                 p->Uebernommen.stand(), p->MessRichtung.stand(),
                                 p->BlockBelege.stand(), p->Hand.stand()};
  };
  struct Fall {
    const char* was;
    bool liest;  // a const access: numbers and picture stay
    std::function<void()> machen;
  };
  const Fall faelle[] = {
      {"operator[] writes a value", false, [&] { c.CmPerS["12"] = 30; }},
      {"operator[] writes the same value", false, [&] { c.CmPerS["12"] = 30; }},
      {"a value written through find", false, [&] { c.Samples.find("16")->second = 0; }},
      {"a value written through begin", false, [&] { c.CmPerS.begin()->second = 1.5; }},
      {"a value written through at", false, [&] { c.CmPerS.at("8") = 3; }},
      {"emplace", false, [&] { c.Samples.emplace("6", 3); }},
      {"insert", false,
       [&] {
         c.Hand.insert({"8", true});
       }},
      {"insert_or_assign", false, [&] { c.Hand.insert_or_assign("8", false); }},
      {"try_emplace", false, [&] { c.Uebernommen.try_emplace("24", true); }},
      {"erase by key", false, [&] { c.Samples.erase("20"); }},
      {"erase by iterator", false, [&] { c.MessRichtung.erase(c.MessRichtung.find("24")); }},
      {"a pass through aendern", false, [&] { passen(c, 14, 28); }},
      {"the map through aendern", false, [&] { c.CmPerS.aendern()["10"] = 21; }},
      {"clear", false, [&] { c.Hand.clear(); }},
      {"setNull", false, [&] { c.Hand.setNull(); }},
      {"setNotNull", false, [&] { c.Hand.setNotNull(); }},
      {"const reads", true,
       [&] {
         const TrainLearnedCurve& k = c;
         double summe = 0;
         for (const auto& [key, v] : k.CmPerS) summe += v;
         summe += static_cast<double>(k.Samples.count("4") + k.Samples.size());
         summe += k.CmPerS.find("4")->second + k.CmPerS.at("4");
         summe += k.Hand.contains("8") || k.Hand.isNull() || k.Hand.empty();
         summe += k.MessRichtung == c.MessRichtung;
         ASSERT_TRUE(json::marshal(k));
         ASSERT_GT(summe, 0);
       }},
      {"a table copy-assigned", false, [&] { c.Samples = fixture().Samples; }},
      {"a table move-assigned", false,
       [&] {
         project::StufenTabelle<bool> u;
         u["4"] = true;
         c.Uebernommen = std::move(u);
       }},
      {"a table taken by move", false,
       [&] { project::StufenTabelle<bool> weg(std::move(c.Uebernommen)); }},
      {"read from JSON", false,
       [&] { ASSERT_TRUE(json::unmarshal(R"({"cmPerS":{"4":9},"hand":{}})", c)); }},
      {"a copy of the curve", false,
       [&] {
         kopie = c;
         p = &*kopie;
       }},
      {"the copy changed", false, [&] { kopie->CmPerS["4"] = 10; }},
      {"the original again", false, [&] { p = &c; }},
      {"another curve assigned over it", false,
       [&] {
         c = fixture();
         c.Hand["8"] = true;
       }},
      {"an equal curve built apart", false,
       [&] {
         gleiche = fixture();
         (*gleiche).Hand["8"] = true;
         p = &*gleiche;
       }},
      {"the original, equal to it", false, [&] { p = &c; }},
  };
  einmessBild b;
  EXPECT_EQ(ausBild(b, p, a), direkt(p, a));
  for (const Fall& f : faelle) {
    const std::vector<uint64_t> vorher = staende();
    const uint64_t rechnungen = b.rechnungen();
    const TrainLearnedCurve* vorherP = p;
    f.machen();
    if (f.liest) {
      EXPECT_EQ(staende(), vorher) << f.was;
      EXPECT_EQ(ausBild(b, p, a), direkt(p, a)) << f.was;
      EXPECT_EQ(b.rechnungen(), rechnungen) << f.was;
    } else {
      if (p == vorherP) {
        EXPECT_NE(staende(), vorher) << f.was;
      }
      EXPECT_EQ(ausBild(b, p, a), direkt(p, a)) << f.was;
    }
    const FahrKurve fit = fahrKurveRechnen(p);
    EXPECT_EQ(fahrKurveName(p), fit.name) << f.was;
    EXPECT_EQ(*fahrKurve(p), *fit.punkte) << f.was;
    EXPECT_EQ(gemessenHoechsteCmS(p), gemessenHoechsteCmSDirekt(p)) << f.was;
    for (const auto& [n, langsam] : {std::pair<int64_t, double>{28, 3}, {14, 1}, {28, 20}})
      EXPECT_EQ(curveUntenVersorgt(p, n, langsam), curveUntenVersorgtDirekt(p, n, langsam))
          << f.was << ", " << n << " steps, slow " << langsam;
  }
}

}  // namespace
}  // namespace talvor::kennlinie

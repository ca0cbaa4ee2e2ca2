// The automation engine's cycle: 50 active plans of 49 blocks each (sensors, gates, delays,
// steps, memory, a distance and an actor of every kind) on a snapshot of 200 blocks and 30
// moving trains, whose sensors change every cycle, and the release question for each of the 10
// waiting trains. Also reports the growth of the heap over 10 000 cycles.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "ablauf/aktoren.h"
#include "ablauf/herkunft.h"
#include "ablauf/werk.h"

namespace talvor::ablauf {
namespace {

// Measures how long the automation engine takes for one cycle under steady load, and whether its
// heap keeps growing. Generated plans are loaded once into a single engine, which is then fed a
// ring of 64 prepared snapshots while its clock runs on. The object names in the plans and in the
// snapshots come from the same numbering, so a change to one side's ranges needs the other to
// follow. Loading must have succeeded before the first cycle, and warm-up and heap check come
// before the timed loop, all on the same running cycle counter.
Baustein bs(std::string id, std::string art, std::string objekt = "",
            std::map<std::string, std::string> werte = {}) {
  Baustein b;
  b.ID = std::move(id);
  b.Art = std::move(art);
  b.Objekt = std::move(objekt);
  b.Werte = std::move(werte);
  return b;
}

// Builds one layered network: sensors feed gates, the gates feed edges, pulses and delays, and
// these drive a step chain that ends in a memory and actors. The number n only shifts which
// objects are used, so the plans have the same shape. Starting the IDs at 100 keeps them three
// digits long, so p100 to p149 sort as text in numeric order.
Plan plan(int n) {
  Plan p;
  p.ID = "p" + std::to_string(100 + n);
  p.Name = "Plan " + std::to_string(n);
  p.Aktiv = true;
  auto& b = p.Bausteine;
  auto& k = p.Kabel;
  // The parameter order differs from the field order of a cable: both block IDs come first here so
  // that the output and input names can be left out in the plain case.
  auto kabel = [&k](std::string von, std::string nach, std::string vonAus = "",
                    std::string nachEin = "") {
    k.push_back({std::move(von), std::move(vonAus), std::move(nach), std::move(nachEin)});
  };
  const std::string blk = "block:B" + std::to_string(n % 200);
  for (int i = 0; i < 8; ++i)
    b.push_back(bs("m" + std::to_string(i), "melder",
                   "melder:if1:" + std::to_string(n % 20 + 1) + "." + std::to_string(i + 1)));
  // With 50 plans of four blocks these cover B0 to B199 exactly once; plan 49 takes B196 to B199.
  for (int i = 0; i < 4; ++i)
    b.push_back(bs("b" + std::to_string(i), "block", "block:B" + std::to_string((n * 4 + i) % 200),
                   {{"gattung", i % 2 ? "IC" : ""}}));
  b.push_back(bs("pk0", "punkt", blk, {{"von", "30"}, {"bis", "40"}}));
  b.push_back(bs("pk1", "punkt", blk, {{"von", "60"}, {"bis", "70"}, {"richtung", "ab"}}));
  b.push_back(bs("tw", "tempowechsel", "", {{"stufe", "halt"}}));
  b.push_back(bs("z", "zeit", "", {{"von", "0:00"}, {"alle", "1"}, {"uhr", "system"}}));
  // Each pair takes one even and one odd sensor: u1 needs m2 and b1, while o1 is fed by m3 and u1.
  for (int i = 0; i < 4; ++i) {
    b.push_back(bs("u" + std::to_string(i), "und"));
    kabel("m" + std::to_string(2 * i), "u" + std::to_string(i));
    kabel("b" + std::to_string(i), "u" + std::to_string(i));
  }
  for (int i = 0; i < 4; ++i) {
    b.push_back(bs("o" + std::to_string(i), "oder"));
    kabel("m" + std::to_string(2 * i + 1), "o" + std::to_string(i));
    kabel("u" + std::to_string(i), "o" + std::to_string(i));
  }
  kabel("pk0", "o0");
  kabel("pk1", "o1");
  kabel("tw", "o2");
  kabel("z", "o3");
  b.push_back(bs("n0", "nicht"));
  kabel("o0", "n0");
  b.push_back(bs("n1", "nicht"));
  kabel("o1", "n1");
  b.push_back(bs("f0", "flanke", "", {{"art", "beide"}}));
  kabel("o2", "f0");
  b.push_back(bs("f1", "flanke"));
  kabel("n1", "f1");
  b.push_back(bs("pu0", "puls", "", {{"ms", "500"}}));
  kabel("f0", "pu0");
  b.push_back(bs("pu1", "puls", "", {{"ms", "800"}}));
  kabel("o3", "pu1");
  b.push_back(bs("v0", "verzoegerung", "", {{"ms", "1000"}}));
  kabel("pu0", "v0");
  b.push_back(bs("v1", "verzoegerung", "", {{"art", "ein"}, {"ms", "300"}}));
  kabel("n0", "v1");
  b.push_back(bs("v2", "verzoegerung", "", {{"art", "aus"}, {"ms", "700"}}));
  kabel("f1", "v2");
  b.push_back(bs("na", "nacheinander", "", {{"pause", "200"}}));
  kabel("v0", "na");
  kabel("v1", "na");
  kabel("v2", "na");
  for (int i = 0; i < 3; ++i)
    b.push_back(bs("s" + std::to_string(i), "schritt", "", {{"ms", "400"}}));
  // The steps run as a chain, each started by the "fertig" output of the one before; s2 also has a
  // "weiter" input fed from o3 through pu1.
  kabel("na", "s0", "", "an");
  kabel("s0", "s1", "fertig", "an");
  kabel("s1", "s2", "fertig", "an");
  kabel("pu1", "s2", "", "weiter");
  b.push_back(bs("sp", "speicher"));
  kabel("s2", "sp", "fertig", "setzen");
  kabel("m0", "sp", "", "ruecksetzen");
  b.push_back(bs("st", "strecke", "zug:Z" + std::to_string(n % 30), {{"cm", "50"}}));
  kabel("s0", "st", "aktiv");
  // Five plans share each W object but never disagree on its position, because n and n + 10 have
  // the same parity: plans 3, 13, 23, 33 and 43 all name W3 with "gerade".
  Baustein w = bs("w", "weiche", "weiche:W" + std::to_string(n % 10));
  w.Detail = n % 2 ? "gerade" : "abzweig";
  b.push_back(w);
  kabel("sp", "w");
  // One actor of every other kind; those without object act on the sensors' trains.
  b.push_back(bs("ab", "abfahrt", blk));
  b.push_back(bs("fr", "freigabe"));
  kabel("ab", "fr");
  b.push_back(bs("ek", "entkuppler", "entkuppler:E" + std::to_string(n % 10)));
  kabel("f0", "ek");
  b.push_back(bs("fs", "fahrstufe", "", {{"tempo", "kmh"}}));
  kabel("b0", "fs");
  b.push_back(bs("fk", "fahrstrecke", "", {{"cm", "40"}, {"tempo", "stufe"}}));
  kabel("b1", "fk");
  Baustein lf = bs("lf", "lokfunktion");
  lf.Detail = n % 2 ? "F1" : "name:Pfiff";
  b.push_back(lf);
  kabel("b2", "lf");
  b.push_back(bs("fa", "fahrstrasse", "",
                 {{"ziel", "block:B" + std::to_string((n * 7) % 200)},
                  {"ueber", "block:B" + std::to_string((n * 3) % 200) + ", bahnhof:S1"}}));
  kabel("b3", "fa");
  b.push_back(
      bs("sd", "schaltdecoder", "zentrale:if1",
         {{"adresse", std::to_string(n + 1)}, {"wirkung", n % 2 ? "folgt" : "umschalten"}}));
  kabel("o1", "sd");
  return p;
}

// Computes the snapshot from the cycle number alone, so the same number gives the same picture.
// One cycle stands for 100 ms.
Bild bild(int64_t zyklus) {
  Bild b;
  b.Jetzt = base::Time::fromUnix(1'800'000'000).add(std::chrono::milliseconds(100 * zyklus));
  for (int i = 0; i < 200; ++i)
    b.Blocks["block:B" + std::to_string(i)].Belegt = (i + zyklus) % 7 == 0;
  for (int z = 0; z < 30; ++z) {
    const std::string id = "Z" + std::to_string(z);
    // Trains stand on every sixth block, B0 to B174, and stay there; only the head position moves.
    // Belegt is set again here because the pattern above may have left the block free.
    BlockBild& bb = b.Blocks["block:B" + std::to_string(z * 6)];
    bb.Belegt = true;
    // The head advances 3 cm per cycle and wraps within 0 to 99: train 0 is at 99 in cycle 33 and
    // at 2 in cycle 34.
    bb.Zuege.push_back({.ZugID = id,
                        .Gattung = z % 2 ? "IC" : "RE",
                        .KopfCm = static_cast<double>((zyklus * 3 + z * 7) % 100),
                        .SchlussCm = 0,
                        .SchlussHier = false,
                        .Richtung = 1});
    b.ZugLok[id] = "lok:L" + std::to_string(z);
    b.LokFunktionen["lok:L" + std::to_string(z)] = {{"name:Pfiff", 2}};
    // A third of the trains wait for their departure release.
    if (z % 3 == 0)
      b.Abfahrten.push_back({.ZugID = id,
                             .Gattung = z % 2 ? "IC" : "RE",
                             .Block = "block:B" + std::to_string(z * 6),
                             .Seit = b.Jetzt});
    ZugFahrt f;
    f.Block = "B" + std::to_string(z * 6);
    // Integer division holds these states for a while: Gebucht can change every 20 cycles, Stufe
    // every 10. Train 0 has "halt" in cycles 0 to 9, "strecke" in 10 to 29, then "halt" again.
    f.Gebucht = (zyklus / 20 + z) % 4 == 0;
    f.Stufe = (zyklus / 10 + z) % 3 == 0 ? "halt" : "strecke";
    b.ZugFahrt[id] = f;
  }
  // Two of five contacts are on, and the pattern shifts every third cycle: contact 1.1 gives 9 % 5
  // = 4 and is off in cycles 0 to 2, then 10 % 5 = 0 and is on from cycle 3.
  for (int m = 1; m <= 20; ++m)
    for (int k = 1; k <= 8; ++k)
      b.Melder["melder:if1:" + std::to_string(m) + "." + std::to_string(k)] =
          (m * 8 + k + zyklus / 3) % 5 < 2;
  return b;
}

// The member order matters: werk is constructed with references to the three members above it, so
// they must be built before it and outlive it. The neighbour tables are filled before Laden is
// called. Load errors are kept for the benchmark to report, and the snapshots are built here so
// that their cost stays out of the timing.
struct Aufbau {
  Aufbau() : rand(1), werk(rand, &nachbarn, &pruefungen) {
    aktorenEinsetzen(nachbarn);
    herkunftPruefungenEinsetzen(pruefungen);
    std::vector<Plan> plaene;
    for (int n = 0; n < 50; ++n) plaene.push_back(plan(n));
    fehler = werk.Laden(plaene);
    for (int64_t z = 0; z < 64; ++z) bilder.push_back(bild(z));
  }
  base::Rand rand;
  WerkNachbarn nachbarn;
  UebersetzenNachbarn pruefungen;
  Werk werk;
  std::vector<base::Error> fehler;
  std::vector<Bild> bilder;
};

void BM_WerkZyklus(benchmark::State& state) {
  Aufbau a;
  if (!a.fehler.empty()) {
    state.SkipWithError(a.fehler[0].message().c_str());
    return;
  }
  // The snapshots repeat every 6.4 s, the engine's time runs on.
  int64_t z = 0;
  auto zyklus = [&] {
    Bild& b = a.bilder[static_cast<size_t>(z % 64)];
    // Without this, cycle 64 would reuse the time stored in snapshot 0 and jump back 6.3 s from
    // cycle 63, upsetting whatever the engine times in milliseconds.
    b.Jetzt = base::Time::fromUnix(1'800'000'000).add(std::chrono::milliseconds(100 * z));
    ++z;
    Ergebnis e = a.werk.Zyklus(b);
    // As the server's release watch asks every tick.
    for (const Abfahrt& ab : b.Abfahrten)
      benchmark::DoNotOptimize(a.werk.BrauchtFreigabe(ab.Block, ab.ZugID, ab.Gattung));
    return e;
  };
  // Warm-up: every queue, record and table reaches its working size.
  for (int i = 0; i < 1000; ++i) zyklus();
  // Heap in use against the warmed-up engine after 10 000 and 20 000 more cycles: queue chunks
  // come and go with the traffic, a growth would show as a second step.
  const double vorher = static_cast<double>(mallinfo2().uordblks);
  // Both rounds compare with the same starting value, so heapNach20k includes the growth of
  // heapNach10k. The conversion to double comes before the subtraction, so a shrunken heap shows
  // as a negative number instead of wrapping around.
  for (int runde = 1; runde <= 2; ++runde) {
    for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(zyklus());
    state.counters["heapNach" + std::to_string(runde) + "0k"] =
        static_cast<double>(mallinfo2().uordblks) - vorher;
  }
  // Summing the wishes uses the result of each timed cycle; kAvgIterations then divides the sum by
  // the iteration count.
  size_t wuensche = 0;
  for (auto _ : state) wuensche += zyklus().Schreiben.size();
  state.counters["wuensche/Zyklus"] =
      benchmark::Counter(static_cast<double>(wuensche), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WerkZyklus)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::ablauf

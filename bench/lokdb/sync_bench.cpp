// One sync pass's planning over 2000 linked locomotives: a state holding the common value of
// every field, a tenth of the vehicles changed here, every fourth entry changed in the database,
// and a feed view of 500 changes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "project/vehicles.h"
#include "server/lokdb/sync_plan.h"

namespace {

using namespace talvor;
using namespace talvor::server;

// Times lokSyncPlanen on a prepared sync situation. syncDaten() builds vehicles and entries,
// records the state from the still unchanged vehicles, then applies the local edits and reads the
// feed. The result stays in a static, and the benchmark converts the vehicles outside its loop, so
// just the planning is timed.
struct SyncDaten {
  std::vector<project::Loco> loks;
  lokDbEintraege eintraege;
  lokSyncAnlage stand;
  lokSyncDrueben drueben;
  base::Time pass = *base::parseRFC3339("2024-05-17T12:00:00Z");
};

SyncDaten& syncDaten() {
  static SyncDaten d = [] {
    SyncDaten x;
    for (int i = 0; i < 2000; ++i) {
      project::Loco l;
      l.ID = "lok" + std::to_string(i);
      l.Name = "Lok " + std::to_string(i);
      l.Class = "BR " + std::to_string(100 + i % 300);
      l.Number = std::to_string(i);
      l.Description = "Eine Lok\r\nmit zwei Zeilen";
      l.Address = 1 + i % 9999;
      l.Protocol = "dcc";
      l.SpeedSteps = 28;
      l.Decoder = "Decoder " + std::to_string(i % 40);
      l.Type = "diesel";
      l.LengthCm = 18.4;
      l.AccelS = 1.5;
      l.DecelS = 2;
      l.WartungSekunden = 144000;
      l.LokID = i + 1;
      x.loks.push_back(l);
      lokDbEintrag e;
      e.ID = i + 1;
      // Entries 0, 4, 8 and so on get a name that differs from the vehicle's and from the recorded
      // one.
      e.Name = i % 4 == 0 ? "Lok " + std::to_string(i) + " neu" : l.Name;
      e.Series = l.Class;
      e.Number = l.Number;
      e.Description.text = "Eine Lok\nmit zwei Zeilen";
      e.Address = l.Address;
      e.Protocol = "DCC";
      e.ThrottleMode = 28;
      e.Decoder.text = l.Decoder;
      e.CategoryID = 2;
      e.Length = 184;
      e.Acceleration = 1.5;
      e.Deceleration = 2;
      e.WartungSekunden = 144000;
      e.UserID = 7;
      e.UpdatedAt = "2024-05-17 11:00:00";
      x.eintraege[e.ID] = e;
    }
    // Has to run before Number is altered below: the state must hold the old value, or the local
    // edit would not stand out against it.
    for (const lokdbFahrzeug& f : lokdbAusLoks(x.loks))
      for (const lokSyncFeld& feld : lokSyncFelder)
        if (gilt(feld, f) && !feldAus(feld, f))
          x.stand.Stand[f.ID][std::string(feld.Schluessel)] = feld.lokal(f);
    // Vehicles 0, 20, 40 and so on end up changed on both sides, in Number here and in Name in the
    // database.
    for (int i = 0; i < 2000; i += 10) x.loks[static_cast<size_t>(i)].Number += "a";
    std::vector<lokSyncAenderung> a;
    // The IDs 1, 5, 9 up to 1997 are those of the 500 entries renamed above.
    for (int i = 0; i < 500; ++i)
      a.push_back({.EntityType = "lok",
                   .EntityID = 1 + i * 4,
                   .Action = "update",
                   .Data = json::Raw(R"({"name":"x"})"),
                   .ChangedAt = "2024-05-17 11:30:00"});
    // With its offset this time is 10:00 UTC, two hours before the pass.
    x.drueben = lokSyncDruebenLesen(a, "2024-05-17T12:00:00+02:00", x.pass);
    return x;
  }();
  return d;
}

void BM_lokSyncPlanen(benchmark::State& st) {
  SyncDaten& d = syncDaten();
  const std::vector<lokdbFahrzeug> v = lokdbAusLoks(d.loks);
  for (auto _ : st)
    benchmark::DoNotOptimize(lokSyncPlanen(v, false, d.eintraege, d.stand, 7, d.drueben, d.pass));
}
BENCHMARK(BM_lokSyncPlanen)->Unit(benchmark::kMillisecond);

}  // namespace

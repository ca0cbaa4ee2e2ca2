/*
 * Keeps the recent changes of speed step in a bounded ring and answers them as JSON.
 * fahrtSchreiben turns a drive decision into a record with rounded distances and speeds, and
 * schreibe numbers and stores it under the mutex. Readers get copies from lies, so the JSON is
 * built after the lock is released. The endpoint and fahrtenJSON both go through antwortAus and so
 * give the same shape.
 */
#include "server/fahren/fahrtenschreiber.h"

#include <cstdlib>

#include "base/format.h"
#include "base/http/response.h"
#include "base/json_record.h"
#include "server/antwort.h"
#include "server/sperren.h"

namespace talvor::server {

// One line as it is written: the trace's keys sit beside the line's own.
struct fahrtZeile {
  int64_t Nr = 0;
  int64_t UnixMs = 0;
  std::string Zeit;
  std::string Zug;
  std::string Name;
  std::string Block;
  double PosCm = 0;
  double ModellCm = 0;
  int64_t StufeAlt = 0;
  int64_t StufeNeu = 0;
  double RestCm = 0;
  double AuslaufCm = 0;
  std::string FensterBis;
  bool FensterVoll = false;
  double MaxCmS = 0;
  std::string MaxGrund;
  double ErlaubtCmS = 0;
  std::string ErlaubtGrund;
  int64_t StufeRoh = 0;
  std::string StufeGrund;
  std::string Halt;
};
TALVOR_JSON_DECLARE(fahrtZeile);
// Keys with kOmitEmpty are left out when their value is empty, so a reader must take a missing
// "halt" as an empty text.
TALVOR_JSON_FIELDS(fahrtZeile, TALVOR_FIELD(Nr, "nr"), TALVOR_FIELD(UnixMs, "unixMs"),
                   TALVOR_FIELD(Zeit, "zeit"), TALVOR_FIELD(Zug, "zug"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Block, "block"), TALVOR_FIELD(PosCm, "posCm"),
                   TALVOR_FIELD(ModellCm, "modellCmS"), TALVOR_FIELD(StufeAlt, "stufeAlt"),
                   TALVOR_FIELD(StufeNeu, "stufeNeu"), TALVOR_FIELD(RestCm, "restCm"),
                   TALVOR_FIELD(AuslaufCm, "auslaufCm", json::kOmitEmpty),
                   TALVOR_FIELD(FensterBis, "fensterBis", json::kOmitEmpty),
                   TALVOR_FIELD(FensterVoll, "fensterVoll"), TALVOR_FIELD(MaxCmS, "maxCmS"),
                   TALVOR_FIELD(MaxGrund, "maxGrund"), TALVOR_FIELD(ErlaubtCmS, "erlaubtCmS"),
                   TALVOR_FIELD(ErlaubtGrund, "erlaubtGrund", json::kOmitEmpty),
                   TALVOR_FIELD(StufeRoh, "stufeRoh"),
                   TALVOR_FIELD(StufeGrund, "stufeGrund", json::kOmitEmpty),
                   TALVOR_FIELD(Halt, "halt", json::kOmitEmpty));

struct fahrtAntwort {
  json::List<fahrtZeile> Eintraege;
  int64_t Platz = 0;
};
TALVOR_JSON_DECLARE(fahrtAntwort);
TALVOR_JSON_FIELDS(fahrtAntwort, TALVOR_FIELD(Eintraege, "eintraege"), TALVOR_FIELD(Platz, "platz"));

namespace {

fahrtAntwort antwortAus(const std::vector<FahrtEintrag>& eintraege) {
  fahrtAntwort a;
  // The capacity of the ring, not the number of lines in this answer.
  a.Platz = static_cast<int64_t>(fahrtenschreiber::kPlatz);
  // Without matching records the loop adds nothing; the list must still go out as an empty list,
  // not as null.
  a.Eintraege.setNotNull();
  for (const FahrtEintrag& e : eintraege) {
    const tempoSpur& s = e.Spur;
    // Filled by position: the order must follow the members of fahrtZeile. Many neighbours share a
    // type, so a swapped pair would still compile and put values under the wrong keys.
    a.Eintraege.push_back({e.Nr, e.UnixMs, e.Zeit, e.Zug, e.Name, e.Block, e.PosCm, e.ModellCm,
                           e.StufeAlt, e.StufeNeu, s.RestCm, s.AuslaufCm, s.FensterBis,
                           s.FensterVoll, s.MaxCmS, s.MaxGrund, s.ErlaubtCmS, s.ErlaubtGrund,
                           s.StufeRoh, s.StufeGrund, s.Halt});
  }
  return a;
}

}  // namespace

// Rounds by way of the text, which gives the double nearest to the printed decimal: 12.34 becomes
// "12.3" and then 12.3.
double rund1(double x) { return std::strtod(base::sprintf("%.1f", x).c_str(), nullptr); }

fahrtenschreiber::fahrtenschreiber() : mu_("fahrtMu", kRangFahrtenschreiber) {}

void fahrtenschreiber::schreibe(FahrtEintrag e) {
  base::MutexLock lock(mu_);
  // Numbering and appending under one lock keeps the ring in ascending order without gaps. The
  // first number is 1, so `nach` = 0 leaves nothing out; after record 4001 the ring holds 2 to
  // 4001.
  e.Nr = ++nr_;
  if (ring_.size() >= kPlatz) ring_.pop_front();
  ring_.push_back(std::move(e));
}

std::vector<FahrtEintrag> fahrtenschreiber::lies(const std::string& zug, int64_t nach) const {
  base::MutexLock lock(mu_);
  std::vector<FahrtEintrag> aus;
  for (const FahrtEintrag& e : ring_)
    if (e.Nr > nach && (zug.empty() || e.Zug == zug || e.Name == zug)) aus.push_back(e);
  return aus;
}

void fahrtSchreiben(fahrtenschreiber& f, const std::string& zug, const std::string& name,
                    const follower::followerTrainState* st, int64_t stufeAlt, const goEntscheid& d,
                    base::Time now) {
  if (!d.cmd || d.cmd->step == stufeAlt) return;
  FahrtEintrag e;
  e.UnixMs = now.unixMilli();
  const base::Time lokal = now.local();
  // Tenths of a second, cut and not rounded: 370,000,000 ns gives ".3", and the digit cannot
  // exceed 9.
  e.Zeit = base::formatClock(lokal) + base::sprintf(".%d", lokal.nanosecond() / 100'000'000);
  e.Zug = zug;
  e.Name = name;
  e.StufeAlt = stufeAlt;
  e.StufeNeu = d.cmd->step;
  // Without a train state the block stays empty and both figures stay 0.
  if (st) {
    e.Block = st->BlockID;
    e.PosCm = rund1(st->PosCm);
    e.ModellCm = rund1(st->ModellCmS);
  }
  if (d.spur) {
    // Works on a copy, so the rounding does not touch the decision's own trace.
    e.Spur = *d.spur;
    e.Spur.RestCm = rund1(e.Spur.RestCm);
    e.Spur.AuslaufCm = rund1(e.Spur.AuslaufCm);
    e.Spur.MaxCmS = rund1(e.Spur.MaxCmS);
    e.Spur.ErlaubtCmS = rund1(e.Spur.ErlaubtCmS);
  } else {
    // A decision without a trace still says why: the command's reason takes the place of the halt
    // text.
    e.Spur.Halt = d.cmd->reason;
  }
  f.schreibe(std::move(e));
}

std::string fahrtenJSON(const std::vector<FahrtEintrag>& eintraege) {
  return json::marshal(antwortAus(eintraege)).value_or("");
}

void handleFahrtenschreiber(const fahrtenschreiber& f, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") {
    textAntwort(w, 405, "nur GET");
    return;
  }
  const http::Values q = r.query();
  int64_t nach = 0;
  if (std::string n = q.get("nach"); !n.empty()) {
    char* ende = nullptr;
    const long long v = std::strtoll(n.c_str(), &ende, 10);
    // Taken only when the whole text is a number: "15" gives the lines from 16 on, "15x" counts as
    // 0.
    if (ende && *ende == '\0') nach = v;
  }
  const std::string zug = q.get("zug");
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, antwortAus(f.lies(zug, nach)));
}

}  // namespace talvor::server

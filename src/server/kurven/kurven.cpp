/*
 * Keeps the curve samples in a fixed ring behind its own mutex and passes curve work on to the
 * kennlinie functions, after checking that the central lock is held. Samples enter the ring as
 * finished values or are written in place; curveLogList reads them back newest first, and
 * handleCurveLog adds train names and a curve copy and answers with an ETag. Messages for the
 * follower engine go through its inbox and wait on a channel, so that path must run without the
 * central lock. Where both locks are needed, the central one is taken first and the ring's inside
 * it.
 */
#include "server/kurven/kurven.h"

#include <cassert>
#include <charconv>
#include <tuple>

#include "base/select.h"
#include "base/text_trim.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/messung.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"
#include "server/antwort.h"
#include "server/betrieb/optionen.h"
#include "server/etag.h"
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

// The driving-curve cache is taken under every lock of the server, the ring's included.
static_assert(kennlinie::kRangFahrKurvenSpeicher > kRangZentraleTempo &&
              kennlinie::kRangFahrKurvenSpeicher > kRangKurvenLog);

using kennlinie::curveSample;
using project::Train;
using project::TrainLearnedCurve;

Kurven::Kurven(Server& s) : s_(s) {}

// --- Curve log ---

void Kurven::curveLogAdd(curveSample sample) {
  // A sample that brings its own time keeps it, so the ring is ordered by arrival and not
  // necessarily by Ts.
  if (sample.Ts == 0) sample.Ts = s_.clock().now().unixMilli();
  base::MutexLock lock(logMu_);
  // The ring is allocated with the first sample. Until then anzahl_ is 0, which keeps curveLogList
  // from touching the null pointer.
  if (!ring_) ring_ = std::make_unique<std::array<curveSample, kennlinie::kKurvenLogPlatz>>();
  (*ring_)[naechster_] = std::move(sample);
  // Points at the place written next; once the ring is full, that is the oldest sample. With 1000
  // places, 999 is followed by 0.
  naechster_ = (naechster_ + 1) % kennlinie::kKurvenLogPlatz;
  if (anzahl_ < kennlinie::kKurvenLogPlatz) ++anzahl_;
}

// The place counts as written before the caller has filled it, so the caller must finish it under
// the same hold of logMu_; otherwise a reader would list a blank sample.
curveSample& Kurven::naechsterPlatzLocked() {
  if (!ring_) ring_ = std::make_unique<std::array<curveSample, kennlinie::kKurvenLogPlatz>>();
  curveSample& c = (*ring_)[naechster_];
  naechster_ = (naechster_ + 1) % kennlinie::kKurvenLogPlatz;
  if (anzahl_ < kennlinie::kKurvenLogPlatz) ++anzahl_;
  // Supplies the defaults for the members that are not texts, so they stay defined in curveSample
  // alone. The texts are cleared instead, which leaves their capacity for the next writer.
  const curveSample neu;
  // Every member named: a new one does not compile until it is set here.
  auto& [Ts, Train, Name, Step, CmS, Dist, Dt, BlockCm, ConnCm, SpanCm, Melder, SinceStep, Source,
         Where, Vias, ViaIDs, Taken, Reject, Prev] = c;
  Ts = neu.Ts;
  Train.clear();
  Name.clear();
  Step = neu.Step;
  CmS = neu.CmS;
  Dist = neu.Dist;
  Dt = neu.Dt;
  BlockCm = neu.BlockCm;
  ConnCm = neu.ConnCm;
  SpanCm = neu.SpanCm;
  Melder.clear();
  SinceStep = neu.SinceStep;
  Source.clear();
  Where.clear();
  Vias = neu.Vias;
  ViaIDs.clear();
  Taken = neu.Taken;
  Reject.clear();
  Prev = neu.Prev;
#ifndef NDEBUG
  // Debug builds compare all 19 members with a fresh sample. This catches a member that is named
  // in the binding above but was forgotten in the assignments.
  const auto alle = [](const curveSample& x) {
    const auto& [a, b, c2, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, t] = x;
    return std::tie(a, b, c2, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, t);
  };
  assert(alle(c) == alle(neu));
#endif
  return c;
}

std::vector<curveSample> Kurven::curveLogList(std::string_view train, int64_t limit) {
  // The range is tested while the value is still signed; a negative limit cast first would become
  // a huge size_t.
  const size_t n = limit >= 1 && limit <= static_cast<int64_t>(kennlinie::kKurvenLogPlatz)
                       ? static_cast<size_t>(limit)
                       : kennlinie::kKurvenLogPlatz;
  std::vector<curveSample> out;
  base::ReadOnlyLock lock(logMu_);
  constexpr size_t platz = kennlinie::kKurvenLogPlatz;
  // The limit counts hits, not places looked at: with a train given, the walk goes on through
  // older samples until n of them match or the ring is exhausted.
  for (size_t j = 0; j < anzahl_ && out.size() < n; ++j) {
    // Steps back from the place written last. Adding platz first keeps the unsigned difference
    // from going below zero: with naechster_ 3 and 1000 places, j = 0 gives 2 and j = 3 gives 999.
    const curveSample& s = (*ring_)[(naechster_ + platz - 1 - j) % platz];
    if (!train.empty() && s.Train != train) continue;
    out.push_back(s);
  }
  return out;
}

void Kurven::curveLogNoMeasure(const std::string& train, const follower::followerTrainState& st,
                               const follower::FollowerBlock* blockLeft,
                               const std::string& nextBlock, const std::string& reason,
                               double seconds, const follower::FollowerHop* hop) {
  curveLogAdd(kennlinie::keinMessSample(train, st, blockLeft, nextBlock, reason, seconds, hop));
}

// The curve is looked up by the first locomotive of the train, so trains led by the same one show
// the same curve. An unknown train, one without locomotives and a leader without a curve all give
// nullopt.
std::optional<TrainLearnedCurve> Kurven::curveOf(const std::string& train) {
  if (train.empty()) return std::nullopt;
  base::ReadOnlyLock lock(s_.mu);
  const Train* t = project::zugMit(s_.project, train);
  if (t == nullptr || t->Locos.empty()) return std::nullopt;
  const TrainLearnedCurve* c = project::LokKurve(&s_.project, t->Locos.front().ID);
  if (c == nullptr) return std::nullopt;
  // Members not named here, such as Einlernen, keep their defaults in the copy; it must not be
  // used to read the learning switch.
  TrainLearnedCurve kopie;
  kopie.CmPerS = c->CmPerS;
  kopie.Samples = c->Samples;
  kopie.Steps = c->Steps;
  kopie.VmaxKmh = c->VmaxKmh;
  kopie.ScaleDen = c->ScaleDen;
  return kopie;
}

void Kurven::handleCurveLog(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const http::Values q = r.query();
  const std::string train(base::trimSpace(q.get("train")));
  const std::string limitText = q.get("limit");
  const std::string_view roh = base::trimSpace(limitText);
  int64_t limit = 0;
  // The whole text has to be a number: "50x", an empty value or an overflow ends as 0, which
  // curveLogList turns into the full 1000.
  if (auto [p, ec] = std::from_chars(roh.data(), roh.data() + roh.size(), limit);
      ec != std::errc() || p != roh.data() + roh.size())
    limit = 0;
  std::vector<curveSample> samples = curveLogList(train, limit);
  // The samples are copies by now, so the names are looked up without the ring's lock, once per
  // train. The name found replaces whatever the sample was logged with.
  std::map<std::string, std::string> namen;
  for (curveSample& s : samples) {
    auto it = namen.find(s.Train);
    if (it == namen.end()) it = namen.emplace(s.Train, s_.follower().trainNameOf(s.Train)).first;
    s.Name = it->second;
  }
  std::optional<TrainLearnedCurve> kurve;
  if (!train.empty()) kurve = curveOf(train);
  base::Result<std::string> body = kennlinie::curveLogAntwort(samples, kurve);
  if (!body) return textAntwort(w, 500, body.error().message());
  // The tag is computed from the finished body, so a 304 spares the transfer but not the work.
  // Both headers are set before the branch and go out with either answer.
  const std::string tag = kennlinie::curveLogETag(*body);
  w.header().set("Cache-Control", "no-store");
  w.header().set("ETag", tag);
  if (etagPasst(r.header.get("If-None-Match"), tag)) {
    w.writeHeader(304);
    return;
  }
  w.header().set("Content-Type", std::string(kJSONInhaltstyp));
  w.writeHeader(200);
  (void)w.write(*body);
}

// --- Through the engine ---

bool Kurven::einmessEngineMelden(follower::followerInput m) {
  // Room for one acknowledgement, so that the engine can still deliver it after this function has
  // stopped waiting.
  const base::Chan<base::Unit> ack = base::Chan<base::Unit>::make(1);
  m.einmessAck = ack;
  // The end of both waits together, 4 s from now: after that nobody here listens any more.
  m.einmessBis = s_.clock().now().add(kEinmessPostenFrist + kEinmessAntwortFrist);
  bool gepostet = false;
  base::select(base::sendCase(s_.follower().inbox(), std::move(m), [&] { gepostet = true; }),
               base::timeoutCase(s_.clock(), kEinmessPostenFrist));
  if (!gepostet) return false;
  bool bestaetigt = false;
  // An empty receive does not count as an acknowledgement. False at this point does not mean that
  // nothing happened: the message is already in the inbox and is not taken back.
  base::select(base::recvCase(ack, [&](std::optional<base::Unit> u) { bestaetigt = u.has_value(); }),
               base::timeoutCase(s_.clock(), kEinmessAntwortFrist));
  return bestaetigt;
}

bool Kurven::einlernSetzen(const std::string& train, bool on) {
  std::string name;
  {
    // t points into the project and must not be used after the lock is released, hence the copy of
    // the name for the log line.
    base::MutexLock lock(s_.mu);
    const Train* t = project::zugMit(s_.project, train);
    if (t == nullptr) return false;
    TrainLearnedCurve* c = zugKurveAnlegenLocked(t);
    if (c == nullptr) return false;
    c->Einlernen = on;
    name = t->Name;
  }
  s_.logf("Einlernen %s: %s (Bediener).", name, on ? "AN" : "AUS");
  s_.projektLauf().scheduleFollowerSave();
  return true;
}

// --- Under the central lock ---

TrainLearnedCurve* Kurven::zugKurveAnlegenLocked(const Train* train) {
  s_.mu.assertHeld();
  return train == nullptr ? nullptr : kennlinie::zugKurveAnlegen(s_.project, *train);
}

std::pair<int64_t, std::string> Kurven::seedTrainCurveLocked(const Train* train) {
  s_.mu.assertHeld();
  if (train == nullptr) return {0, ""};
  return kennlinie::seedTrainCurve(s_.project, *train);
}

int64_t Kurven::fillTrainCurveGapsFromLocoLocked(const Train* train) {
  s_.mu.assertHeld();
  return train == nullptr ? 0 : kennlinie::fillTrainCurveGapsFromLoco(s_.project, *train);
}

std::pair<int64_t, std::string> Kurven::einmessSeedLocked(const Train* train) {
  // Unlike the seeding functions beside it, this one hands a null train on to kennlinie.
  s_.mu.assertHeld();
  return kennlinie::einmessSeed(s_.project, train);
}

std::pair<int64_t, std::string> Kurven::notKurveSeedLocked(const Train* train) {
  s_.mu.assertHeld();
  if (train == nullptr) return {0, ""};
  return kennlinie::notKurveSeed(s_.project, *train);
}

void Kurven::kurveLoeschenLocked(const Train* train) {
  s_.mu.assertHeld();
  kennlinie::kurveLoeschen(s_.project, train);
}

void Kurven::kurveNeuEinmessenLocked(const Train* train) {
  s_.mu.assertHeld();
  kennlinie::kurveNeuEinmessen(s_.project, train);
}

void Kurven::lerneStufeLocked(TrainLearnedCurve* curve, int64_t step, bool forward,
                              std::string_view source, double cmS) {
  s_.mu.assertHeld();
  // Also in a dry run: the measuring step goes on to write the hop values.
  project::KurvenGeaendert(s_.project);
  if (s_.simOn && !betriebOptionsLocked(s_).SimExakt) return;
  kennlinie::lerneStufe(curve, step, forward, source, cmS);
}

int64_t Kurven::locoRampMsLocked(const Train* train, bool beschleunigen) {
  s_.mu.assertHeld();
  if (train == nullptr) return 0;
  return leitRampMsLocked(kennlinie::leitLok(s_.project, *train), beschleunigen);
}

int64_t Kurven::leitRampMsLocked(const project::Loco* leit, bool beschleunigen) {
  s_.mu.assertHeld();
  // decelWarned_ carries the reported ramps from call to call. The line goes through "%s" so that
  // a percent sign in it is not read as a format.
  return kennlinie::locoRampMs(leit, beschleunigen, decelWarned_,
                               [this](const std::string& zeile) { s_.logf("%s", zeile); });
}

int64_t Kurven::leadStufenLocked(const Train* train) {
  s_.mu.assertHeld();
  if (train == nullptr) return 0;
  return kennlinie::fahrstufenMaxOder(kennlinie::leitLok(s_.project, *train), 0);
}

bool Kurven::stepRampUpLocked(const Train* train, const TrainLearnedCurve* kurve,
                              follower::goOrder* order, base::Time now,
                              const follower::FollowerSpeed* speed) {
  s_.mu.assertHeld();
  // Without a train, an order or a filled slot nothing holds the step back, so the answer is true.
  if (train == nullptr || order == nullptr || !anfahrRampe) return true;
  // Debug builds repeat the caller's lookup; in release builds a curve of another locomotive would
  // go to the ramp unnoticed.
  assert(kurve == project::ZugKurve(&s_.project, *train));
  return anfahrRampe(*train, kurve, *order, now, speed);
}

bool Kurven::zugDarfLernenLocked(const Train* train) {
  s_.mu.assertHeld();
  // An empty slot counts as no measuring run. A filled one is called with the central lock held
  // and must not take it again.
  const bool messfahrt = train != nullptr && messfahrtAktivFor && messfahrtAktivFor(train->ID);
  return kennlinie::zugDarfLernen(s_.project, train, messfahrt);
}

// True means refused, so the caller has to drop the measurement. Reject is set in the caller's
// sample as well, but a time stamped by curveLogAdd lands only in the logged copy.
bool Kurven::einlernAusAbgelehntLocked(const Train* train, curveSample& sample) {
  if (zugDarfLernenLocked(train)) return false;
  sample.Reject = std::string(kennlinie::kEinlernenAus);
  curveLogAdd(sample);
  return true;
}

// An unknown train answers false, just like a ramp time of 0.
bool Kurven::leadAccelGesetzt(const std::string& train) {
  base::MutexLock lock(s_.mu);
  const Train* t = project::zugMit(s_.project, train);
  return t != nullptr && locoRampMsLocked(t, true) > 0;
}

}  // namespace talvor::server

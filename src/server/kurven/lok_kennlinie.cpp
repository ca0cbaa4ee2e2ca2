// A locomotive's speed data routes: the model speed per step from the learned curve, the halt
// correction of its stopping point and the delete of its gate curve (with the learned curves of
// the trains it leads, on request).
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/vertrauen.h"
#include "project/fahrzeug.h"
#include "project/kurven.h"
#include "server/antwort.h"
#include "server/einmessen/einmessen.h"
#include "server/kurven/bearbeiten.h"
#include "server/logbuch/logbuch.h"
#include "server/messfahrt/messfahrt.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

namespace {

// kmh is indexed by speed step, with entry 0 for standstill, so it holds steps + 1 values. For an
// unknown address steps stays 0 and the list empty.
struct KmhSkala {
  int64_t address = 0;
  int64_t steps = 0;
  std::string train{};
  // Judged by the sample counts alone, not by whether kmh holds any speeds.
  bool gelernt = false;
  json::List<double> kmh = json::List<double>::makeEmpty();
};
TALVOR_JSON_FIELDS(KmhSkala, TALVOR_FIELD(address, "address"), TALVOR_FIELD(steps, "steps"),
                   TALVOR_FIELD(train, "train", json::kOmitEmpty), TALVOR_FIELD(gelernt, "gelernt"),
                   TALVOR_FIELD(kmh, "kmh"));

struct haltKorrekturAnfrage {
  std::string locoId;
  // Any JSON value: one that is no number gets the value's own refusal, not the body's.
  json::Value zuWeitCm;
  // Only "rev" is told apart; any other text counts as forward.
  std::string richtung;
};
TALVOR_JSON_FIELDS(haltKorrekturAnfrage, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(zuWeitCm, "zuWeitCm"),
                   TALVOR_FIELD(richtung, "richtung"));

// Both offsets are sent as they stand after the change, including the one that was not touched.
struct haltKorrekturAntwort {
  bool ok = true;
  double offsetFwdCm = 0;
  double offsetRevCm = 0;
  bool perDirection = false;
  bool geklemmt = false;
  // Not filled by the handler: it goes out as 0, the value the locomotive's own VorhaltS has just
  // been given.
  double vorhaltS = 0;
};
TALVOR_JSON_FIELDS(haltKorrekturAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(offsetFwdCm, "offsetFwdCm"),
                   TALVOR_FIELD(offsetRevCm, "offsetRevCm"),
                   TALVOR_FIELD(perDirection, "perDirection"), TALVOR_FIELD(geklemmt, "geklemmt"),
                   TALVOR_FIELD(vorhaltS, "vorhaltS"));

struct kennlinieLoeschAnfrage {
  std::string locoId;
  bool zuege = false;
  // Left out or true, the locomotive's gate curve is deleted; an explicit false spares it, for a
  // request that is about the learned curves alone.
  std::optional<bool> eingemessen;
};
TALVOR_JSON_FIELDS(kennlinieLoeschAnfrage, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(zuege, "zuege"),
                   TALVOR_FIELD(eingemessen, "eingemessen"));

struct kennlinieZugFehler {
  std::string name;
  std::string text;
};
TALVOR_JSON_FIELDS(kennlinieZugFehler, TALVOR_FIELD(name, "name"), TALVOR_FIELD(text, "text"));

// stufen counts the deleted steps of both directions, and geloescht follows from it, so resetting
// trains alone leaves geloescht false. zuegeZurueck and zuegeZurueckIds run in parallel: the same
// index is the same train.
struct kennlinieLoeschAntwort {
  bool ok = true;
  std::string locoId;
  bool geloescht = false;
  int64_t stufen = 0;
  project::LocoSpeedCurve speedCurve{};
  json::List<std::string> zuegeZurueck = json::List<std::string>::makeEmpty();
  json::List<std::string> zuegeZurueckIds = json::List<std::string>::makeEmpty();
  json::List<kennlinieZugFehler> zuegeFehler = json::List<kennlinieZugFehler>::makeEmpty();
};
TALVOR_JSON_FIELDS(kennlinieLoeschAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(locoId, "locoId"),
                   TALVOR_FIELD(geloescht, "geloescht"), TALVOR_FIELD(stufen, "stufen"),
                   TALVOR_FIELD(speedCurve, "speedCurve"),
                   TALVOR_FIELD(zuegeZurueck, "zuegeZurueck"),
                   TALVOR_FIELD(zuegeZurueckIds, "zuegeZurueckIds"),
                   TALVOR_FIELD(zuegeFehler, "zuegeFehler"));

// Returns plain values with no pointer into the project, so the caller can write the answer after
// releasing the lock.
KmhSkala kmhSkalaLocked(Server& s, int64_t addr) TALVOR_REQUIRES(s.mu) {
  KmhSkala k{.address = addr};
  const project::Loco* lok = nullptr;
  for (const project::Loco& l : s.project.Locos)
    if (l.Address == addr) {
      lok = &l;
      break;
    }
  if (!lok || lok->ID.empty()) return k;
  // The cap applies to the locomotive's own setting and to the protocol default alike: 128 steps
  // become 126, which gives a list of 127 entries.
  k.steps = std::min<int64_t>(
      lok->SpeedSteps > 0 ? lok->SpeedSteps : project::FahrstufenVorgabe(lok->Protocol), 126);
  const double nenner = kennlinie::anlagenNenner(s.project);
  const project::Train* zug = nullptr;
  for (const project::Train& t : s.project.Trains) {
    if (t.Locos.empty() || t.Locos.front().ID != lok->ID) continue;
    const bool platziert = t.Placement && !t.Placement->BlockID.empty();
    // The first train led by this locomotive is taken, and a later one replaces it only if that
    // one stands in a block and the chosen one does not. With A unplaced and B and C placed, the
    // result is B.
    if (!zug || (platziert && !(zug->Placement && !zug->Placement->BlockID.empty()))) zug = &t;
  }
  std::vector<double> kmh(static_cast<size_t>(k.steps) + 1, 0);
  if (zug) {
    k.train = zug->Name;
    // The curve hangs on the locomotive, so the choice of train decides the name shown but not the
    // speeds. Without any led train the speeds all stay 0.
    const project::TrainLearnedCurve* c = project::LokKurve(&s.project, lok->ID);
    if (c)
      for (const auto& [_, n] : c->Samples) k.gelernt = k.gelernt || n > 0;
    if (c)
      for (int64_t st = 1; st <= k.steps; ++st) {
        const double cmS = kennlinie::rohCmSForStep(c, st);
        // From cm/s on the layout to km/h at full size: with a denominator of 87, 20 cm/s become
        // 87 * 20 * 3600 / 100000 = 62.64 km/h. A step without a speed keeps its 0.
        if (cmS > 0) kmh[static_cast<size_t>(st)] = nenner * cmS * 3600 / 100000;
      }
  }
  k.kmh = kmh;
  return k;
}

// The pointer leads into the project and holds only while the central lock is kept; callers look
// the locomotive up again after each release.
project::Loco* lokMitIdLocked(Server& s, const std::string& id) TALVOR_REQUIRES(s.mu) {
  for (project::Loco& l : s.project.Locos)
    if (l.ID == id) return &l;
  return nullptr;
}

std::string quelleText(const std::string& q) {
  if (q == "zug") return "über den Zug gelernt";
  if (q == "hand") return "Handeingabe";
  if (q == "import") return "Import";
  if (q == "messfahrt") return "Messfahrt";
  if (q == "tachrin") return "Messgerät";
  return "Herkunft unbekannt";
}

}  // namespace

// A stop too far lowers the offset, one too short raises it: 10 with 4 cm too far gives 6.
// Rounding to whole centimetres comes before the limit, so -45 with 12 too far gives -57 and is
// clamped to -50, while exactly 50 is not reported as clamped.
std::pair<bool, double> haltKorrekturNeu(double alt, double zuWeitCm) {
  double neu = std::round(alt - zuWeitCm);
  if (neu > 50) return {true, 50};
  if (neu < -50) return {true, -50};
  return {false, neu};
}

void handleLocoKmhSkala(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return textAntwort(w, 405, "Methode nicht erlaubt");
  const std::string roh(base::trimSpace(r.query().get("addr")));
  int64_t addr = 0;
  const char* ende = roh.data() + roh.size();
  // Trailing characters are refused by the end pointer. A number too large for int64_t leaves addr
  // at 0 and fails the last test.
  if (roh.empty() || std::from_chars(roh.data(), ende, addr).ptr != ende || addr <= 0)
    return textAntwort(w, 400, "addr fehlt");
  KmhSkala k;
  {
    base::MutexLock lock(s.mu);
    k = kmhSkalaLocked(s, addr);
  }
  writeJSON(w, k);
}

void handleLocoHaltKorrektur(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  haltKorrekturAnfrage a;
  if (!koerperLesen(w, r, a, 65536)) return;
  const std::string id(base::trimSpace(a.locoId));
  if (id.empty()) return textAntwort(w, 400, "locoId fehlt");
  // A value that is no number becomes 0 here, so that asNumber is not called on it.
  const double zuWeit = a.zuWeitCm.isNumber() ? a.zuWeitCm.asNumber() : 0;
  // The smallest deviation let through is 0.5 cm, the least that std::round turns into a whole
  // centimetre.
  if (!a.zuWeitCm.isNumber() || !std::isfinite(zuWeit) || std::abs(zuWeit) < 0.5 ||
      std::abs(zuWeit) > 100)
    return textAntwort(w, 400, "Bitte die gemessene Abweichung in cm eintragen (1 bis 100).");
  haltKorrekturAntwort antwort;
  std::string name;
  double alt = 0, neu = 0, vorhalt = 0;
  {
    base::MutexLock lock(s.mu);
    project::Loco* lok = lokMitIdLocked(s, id);
    if (!lok) return textAntwort(w, 404, "Lok unbekannt");
    project::LocoBrake& b = lok->Brake;
    // Without separate directions the forward offset is the one changed, even when the request
    // says "rev".
    const bool rueck = b.PerDirection && a.richtung == "rev";
    // A reference into the locomotive's brake data: assigning to it below changes the project
    // itself, so the old value has to be read first.
    double& offset = rueck ? b.OffsetRevCm : b.OffsetFwdCm;
    alt = offset;
    std::tie(antwort.geklemmt, neu) = haltKorrekturNeu(alt, zuWeit);
    offset = neu;
    // Kept before it is cleared, because the message mentions the deletion only if there was a
    // value above 0.
    vorhalt = b.VorhaltS;
    b.VorhaltS = 0;
    name = lok->Name;
    antwort.offsetFwdCm = b.OffsetFwdCm;
    antwort.offsetRevCm = b.OffsetRevCm;
    antwort.perDirection = b.PerDirection;
  }
  // Called once the lock is released and before the answer is written; the correction does not
  // wait for the delayed save that the curve delete uses.
  s.projektLauf().FlushFollowerSaveNow();
  // The sign is put into words: -3 reads as 3 cm too short. The offsets in the message keep their
  // sign instead.
  const std::string text = zuWeit < 0 ? base::sprintf("%.0f cm zu kurz", -zuWeit)
                                      : base::sprintf("%.0f cm zu weit", zuWeit);
  const std::string richtung = !antwort.perDirection ? ""
                               : a.richtung == "rev" ? " (rückwärts)"
                                                     : " (vorwärts)";
  std::string msg = base::sprintf("Halt nachgemessen: %s%s — Brems-Korrektur %+.0f cm → %+.0f cm.",
                                  text, richtung, alt, neu);
  if (antwort.geklemmt)
    msg +=
        " Mehr gibt der Regler nicht her (±50 cm) — ist die Abweichung größer, stimmt etwas "
        "anderes nicht (Blocklänge, Haltepunkt, Kennlinie).";
  if (vorhalt > 0) msg += " Der alte Brems-Vorhalt dieser Lok wurde dabei gelöscht.";
  s.logbuch().logbuchAppendServer("system", name, msg, 1);
  s.logf("HALT-KORREKTUR %s: %s", name, msg);
  writeJSON(w, antwort);
}

void handleLocoKennlinieLoeschen(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  kennlinieLoeschAnfrage a;
  base::Result<void> gelesen = koerperLesen(r, a, 4096);
  if (koerperZuGross(w, gelesen)) return;
  if (!gelesen) return writeJSONError(w, 400, "bad_request", gelesen.error().message());
  if (a.locoId.empty()) return writeJSONError(w, 400, "bad_request", "Welche Lok?");
  // Copies, because they are used after the lock is released, when pointers into the project may
  // no longer hold.
  struct zugInfo {
    std::string id, name;
    bool fuehrt = false;
  };
  std::vector<zugInfo> zuege;
  std::shared_ptr<einmessJob> job;
  {
    base::MutexLock lock(s.mu);
    if (!lokMitIdLocked(s, a.locoId))
      return writeJSONError(w, 404, "not_found", "Diese Lok gibt es nicht (mehr).");
    // The job is guarded by this same central lock, named through the calibration part.
    job = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s.mu.assertHeld();
      return s.messfahrten().einmessen().jobLocked();
    }();
    // A calibration of another locomotive does not stand in the way, nor does a job that is no
    // longer active.
    if (job && job->active() && job->lok() == a.locoId)
      return writeJSONError(w, 409, "einmessen_laeuft",
                            "Für diese Lok läuft gerade ein Einmessen — erst danach löschen.");
    for (const project::Train& t : s.project.Trains)
      for (size_t i = 0; i < t.Locos.size(); ++i)
        if (t.Locos[i].ID == a.locoId) {
          // fuehrt is true only for the first place in the train. The break lists each train once,
          // even if the locomotive appears in it twice.
          zuege.push_back({t.ID, t.Name, i == 0});
          break;
        }
  }
  // Every train with this locomotive is asked, also those it does not lead, and before anything is
  // changed. A refusal here therefore leaves all curves as they were.
  for (const zugInfo& z : zuege)
    if (s.messfahrten().messfahrtAktivFor(z.id))
      return writeJSONError(
          w, 409, "messfahrt_laeuft",
          base::sprintf("Für den Zug „%s“ läuft gerade eine Messfahrt — erst danach löschen.",
                        z.name));
  kennlinieLoeschAntwort antwort{.locoId = a.locoId};
  std::string name, quelle;
  {
    base::MutexLock lock(s.mu);
    // The lock was released in between, so the locomotive may be gone by now and is looked up
    // afresh.
    project::Loco* lok = lokMitIdLocked(s, a.locoId);
    if (!lok) return writeJSONError(w, 404, "not_found", "Diese Lok gibt es nicht (mehr).");
    name = lok->Name;
    int64_t n = 0;
    // Each entry above 0 counts as one step: Forward 0, 120, 240 and Reverse 0, 115, 0 give 3.
    for (int64_t v : lok->SpeedCurve.Forward) n += v > 0;
    for (int64_t v : lok->SpeedCurve.Reverse) n += v > 0;
    quelle = quelleText(lok->SpeedCurve.Quelle);
    // Setting the count to 0 skips the delete, its logbook entry and its save in one go.
    if (a.eingemessen && !*a.eingemessen) n = 0;
    if (n > 0) {
      // Count and origin had to be read before this line, as it wipes both. The logbook entry
      // follows under the same lock, so nobody sees the curve gone without it.
      lok->SpeedCurve = project::LocoSpeedCurve{};
      s.logbuch().logbuchAnhaengenLocked(
          "einmess", name,
          base::sprintf("Kennlinie gelöscht — vorher %d Stufen (%s). Das nächste Einmessen "
                        "beginnt ohne alte Werte.",
                        n, quelle),
          2, {});
    }
    antwort.stufen = n;
    // Taken after the delete: empty if the curve was removed, otherwise the curve as it still
    // stands.
    antwort.speedCurve = lok->SpeedCurve;
  }
  if (antwort.stufen > 0) {
    s.projektLauf().scheduleFollowerSave();
    s.logf("KENNLINIE: Lok %s gelöscht (%d Stufen, %s).", name, antwort.stufen, quelle);
  }
  if (a.zuege) {
    bool fuehrtEinen = false;
    for (const zugInfo& z : zuege) {
      if (!z.fuehrt) continue;
      fuehrtEinen = true;
      // Runs without the central lock, since the reset first waits for the engine, up to 4 s for
      // each train. A refusal is noted and the loop goes on; the gate curve deleted above is not
      // restored.
      auto [status, text] = zugKurveZuruecksetzen(s, z.id);
      if (status == 0) {
        antwort.zuegeZurueck.push_back(z.name);
        antwort.zuegeZurueckIds.push_back(z.id);
      } else {
        antwort.zuegeFehler.push_back({z.name, text});
      }
    }
    {
      base::MutexLock lock(s.mu);
      // A locomotive that leads no train is not reached by the loop, so its learned curve is
      // removed directly. If it does lead one and the reset was refused, the curve stays.
      if (antwort.zuegeZurueck.empty() && !fuehrtEinen &&
          project::LokKurve(&s.project, a.locoId) != nullptr) {
        project::LokKurveSetzen(&s.project, a.locoId, std::nullopt);
        s.logbuch().logbuchAnhaengenLocked(
            "einmess", name,
            "eingelernte Kennlinie gelöscht — die Lok lernt beim nächsten Fahren neu", 2, {});
      }
    }
    s.projektLauf().scheduleFollowerSave();
  }
  antwort.geloescht = antwort.stufen > 0;
  writeJSON(w, antwort);
}

}  // namespace talvor::server

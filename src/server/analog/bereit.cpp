// Whether an analog train may depart now, the gate that holds such a train in automatic
// operation, the refusals that guarantee nothing reached the track, and the endpoint that
// switches a station's analog release.
#include <array>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "follower/lauf.h"
#include "server/analog/analog.h"
#include "server/antwort.h"
#include "server/fahrstrasse/namen.h"
#include "server/logbuch/logbuch.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace analog_intern {

// The body of a release request. an starts as false, so the request asks for switching off unless
// the body sets it.
struct freigabeAnfrage {
  std::string id;
  bool an = false;
};
TALVOR_JSON_DECLARE(freigabeAnfrage);
TALVOR_JSON_FIELDS(freigabeAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(an, "an"));

// an repeats what was asked for, not what the station holds; ok says whether the station stored
// it. ergebnis is the code for programs, message the sentence for people.
struct freigabeAntwort {
  bool ok = false;
  std::string ergebnis;
  std::string message;
  bool an = false;
};
TALVOR_JSON_DECLARE(freigabeAntwort);
TALVOR_JSON_FIELDS(freigabeAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(ergebnis, "ergebnis"),
                   TALVOR_FIELD(message, "message"), TALVOR_FIELD(an, "an"));

}  // namespace analog_intern

using namespace analog_intern;

namespace {

// Compared as exact text with the Grund of a refusal. A code that is not listed makes
// analogNieGesendet answer false, so a new refusal belongs here only if it is raised before
// anything is sent. The size is part of the type: an added code needs a higher count.
constexpr std::array<std::string_view, 20> kNieGesendet{"aus",
                                                        "speicher",
                                                        "gesperrt",
                                                        "nicht_frei",
                                                        "kein_analog",
                                                        "keine_verbindung",
                                                        "update",
                                                        "zaehler",
                                                        "zaehler_ostrel",
                                                        "nummer",
                                                        "nummer_doppelt",
                                                        "digital_nummer",
                                                        "kein_digital",
                                                        "kein_ostrel",
                                                        "falsche_zentrale",
                                                        "nicht_aktiv",
                                                        "traktion",
                                                        "fahrstufen",
                                                        "unterbrochen_neu",
                                                        "booster_gesperrt"};

drv::AnalogAbsage absage(std::string grund) { return drv::AnalogAbsage{.Grund = std::move(grund)}; }

std::string zugName(const project::Train& zug) {
  return zug.Name.empty() ? "Zug ohne Namen" : zug.Name;
}

}  // namespace

// An error of another type gives false, because it proves nothing about what reached the track.
bool analogNieGesendet(const base::Error& err) {
  const drv::AnalogAbsage* a = err.as<drv::AnalogAbsage>();
  if (a == nullptr) return false;
  for (std::string_view g : kNieGesendet)
    if (g == a->Grund) return true;
  return false;
}

// Gives nullopt only when the release reads "an" and no earlier check refused. The order decides
// which reason is named: a state that is not Gueltig ends as "unbekannt" before its other fields
// are looked at. The caller holds s_.mu.
std::optional<drv::AnalogAbsage> Analog::analogBereitLocked(const std::string& itf) {
  std::shared_ptr<drv::AnalogQuelle> q;
  drv::Device dev;
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == itf) {
      dev = deviceFromInterface(i);
      // q stays empty for an unknown station, for no registry and for no matching source, and all
      // three end as "keine_verbindung".
      if (s_.drivers) q = drv::MatchAnalog(s_.drivers.get(), dev);
      break;
    }
  if (!q) return absage("keine_verbindung");
  const std::optional<drv::AnalogStand> st = q->AnalogStand(dev);
  if (!st) return absage("kein_analog");
  if (!st->Gueltig) return absage("unbekannt");
  if (!st->Fahrweg) return absage("nicht_frei");
  if (!st->Frisch) return absage("nicht_frisch");
  if (st->Freigabe == "speicher_ungueltig" || st->Freigabe == "speicher_fehlt")
    return absage("speicher");
  // Locks outrank the release: with Freigabe "an" and one entry in Sperren the answer is still
  // "gesperrt", and the list goes along so that the message can name it.
  if (!st->Sperren.empty()) return drv::AnalogAbsage{.Grund = "gesperrt", .Sperren = st->Sperren};
  // Only this one text lets a train go. Whatever else the station reports falls through to "aus".
  if (st->Freigabe == "an") return std::nullopt;
  return absage("aus");
}

// An empty result means the train may go, anything else is the finished sentence for the user. The
// traction check comes first because it also catches an analog locomotive behind a digital lead,
// which the protocol test after it would let through. The caller holds s_.mu.
std::string Analog::analogAbfahrtLocked(const project::Train& zug,
                                        const traktion::traktionMitglied& fuehrung) {
  if (std::string lok = analogTraktionIn(s_.project, zug); !lok.empty())
    return base::sprintf(
        "Mehrfachtraktion mit der Analoglok „%s“ ist in dieser Version gesperrt — der Zug „%s“ "
        "fährt nicht ab.",
        lok, zugName(zug));
  if (!drv::IstAnalog(fuehrung.proto)) return "";
  if (std::optional<drv::AnalogAbsage> a =
          analogLokPruefenLocked(fuehrung.itf, fuehrung.proto, fuehrung.addr, false)) {
    // The booster refusal is passed on as it is, without the added sentence that the train waits.
    if (a->Grund == "booster_gesperrt") return a->Nachricht();
    return base::sprintf("%s Der Zug „%s“ wartet.", a->Nachricht(), zugName(zug));
  }
  // The dry run drives no station; the locomotive checks above still hold.
  const bool sim = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    // The static lock analysis is switched off for this call only, since it cannot match the lock
    // reached through lok() with the one the caller already holds.
    return s_.lok().traktionAmSimulatorLocked(fuehrung.itf);
  }();
  if (sim) return "";
  if (std::optional<drv::AnalogAbsage> a = analogBereitLocked(fuehrung.itf))
    return base::sprintf("%s Der Zug „%s“ wartet.", a->Nachricht(), zugName(zug));
  return "";
}

std::string Analog::analogAusSatz(const base::Error& err, const std::string& lok,
                                  const std::string& zentrale) {
  return base::sprintf("%s „%s“ an %s — der Zug wartet, die Fahrstraße bleibt gebucht.",
                       err.message(), lok, zentrale);
}

// True means the train has to wait. The reason is worked out under s_.mu, while logging and the
// callback run after the lock is released. A train that is not in the project gets no reason from
// the loop.
bool Analog::analogAutoTor(
    const std::string& zug, follower::autoState* a, base::Time jetzt,
    const std::function<void(follower::autoState&, const std::string&)>& warten) {
  std::string grund;
  {
    base::MutexLock lock(s_.mu);
    // A lock already placed on the train takes precedence, and the departure check is then
    // skipped.
    grund = analogSperreDesZugsLocked(zug).satz;
    if (grund.empty())
      for (const project::Train& t : s_.project.Trains) {
        if (t.ID != zug) continue;
        const std::string standard = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
          return s_.lok().defaultDriveInterfaceIDLocked();
        }();
        const traktion::traktionLokListe l = traktion::traktionLoks(&s_.project, &t, standard);
        // Purely digital trains skip the check. It runs when the lead is analog or when a multiple
        // traction has an analog member anywhere.
        if (!l.loks.empty() &&
            (drv::IstAnalog(l.loks.front().proto) || !analogTraktionIn(s_.project, t).empty()))
          grund = analogAbfahrtLocked(t, l.loks.front());
        break;
      }
  }
  if (grund.empty()) return false;
  // Logged only when the reason changes, otherwise the same line would return with each retry.
  // Without a state there is nothing to compare with, so each call logs.
  if (a == nullptr || a->WaitWhy != grund)
    s_.logf("AUTO: %s wartet — %s", zugImLog(s_, zug), grund);
  if (a) {
    if (warten) {
      warten(*a, grund);
    } else {
      a->WaitWhy = grund;
    }
    // The next attempt is due four seconds after jetzt, whether or not a callback took over the
    // waiting.
    a->NextAt = jetzt.add(std::chrono::seconds(4));
  }
  return true;
}

// Works in two stages: the project data is copied under s_.mu, then the station is spoken to
// without the lock, so that a slow answer does not hold up the server.
void Analog::handleOstrelAnalogFreigabe(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  freigabeAnfrage req;
  if (!koerperLesen(w, r, req, kLokKoerperHoechstens)) return;
  if (base::trimSpace(req.id).empty()) return textAntwort(w, 400, "id fehlt");
  std::string name = req.id;
  // Stays empty when the ID is unknown or belongs to another product; both are answered below with
  // 409 and "kein_analog".
  std::optional<drv::Device> dev;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces) {
      if (i.ID != req.id) continue;
      if (std::string_view n = base::trimSpace(i.Name); !n.empty()) name = std::string(n);
      if (i.DeviceID == drv::kProduktOstrel) dev = deviceFromInterface(i);
      break;
    }
    // The copied pointer keeps the registry alive after the lock is released, even if the server
    // replaces its own in the meantime.
    reg = s_.drivers;
  }
  std::shared_ptr<drv::AnalogQuelle> q;
  std::shared_ptr<drv::AnalogFreigabeSchalter> schalter;
  if (dev && reg) {
    q = drv::MatchAnalog(reg.get(), *dev);
    schalter = drv::erstesMit<drv::AnalogFreigabeSchalter>(reg.get(), *dev);
  }
  if (!q || !schalter)
    return textAntwort(w, 409, drv::AnalogFreigabeErgebnis{.Grund = "kein_analog"}.Satz());
  const std::optional<drv::AnalogStand> st = q->AnalogStand(*dev);
  // All four bits of the mask must be set (0x1B is binary 11011). 0x1F passes, while 0x13 fails
  // because bit 3 is missing.
  if (!st || (st->Faehigkeiten & 0x1B) != 0x1B)
    return textAntwort(w, 409, drv::AnalogFreigabeErgebnis{.Grund = "nicht_unterstuetzt"}.Satz());
  // The switch ends with the request's own context or after five seconds, whichever comes first.
  base::WithCancel frist = base::withTimeout(r.context(), std::chrono::seconds(5), s_.clock());
  const drv::AnalogFreigabeErgebnis e = schalter->AnalogFreigabe(frist.ctx, *dev, req.an);
  const std::string satz = e.Satz();
  s_.logf("ANALOG: %s — Analog %s: %s", name, req.an ? "erlauben" : "ausschalten", satz);
  s_.logbuch().logbuchAppendServer("geraet", name, satz, e.Gespeichert ? 1 : 2);
  // A switch the station did not store is still answered with this record, with ok false and the
  // reason in ergebnis.
  writeJSON(
      w, freigabeAntwort{.ok = e.Gespeichert, .ergebnis = e.Grund, .message = satz, .an = req.an});
  frist.cancel();
}

}  // namespace talvor::server

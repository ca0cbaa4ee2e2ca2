// The address job: "/api/loco/adresse/start" checks the locomotive, the station and the wanted
// address, chooses the access way, plans and starts one job in the decoder part's task group;
// "/api/loco/adresse/fortschritt" follows it. At the end the record takes the address the
// decoder answers to and the CVs written.
#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/antwort.h"
#include "server/bus/prograv.h"
#include "server/decoder/abgleich.h"
#include "server/decoder/decoder.h"
#include "server/decoder/jobs.h"
#include "server/fortschritt_strom.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stream_mux.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace decoder_adress_job_intern {

inline constexpr size_t kAdressKoerper = 16384;
// Covers the whole job, preparation included. adresseAusfuehren looks at the context before each
// step, so an expired deadline stops the plan between two steps.
inline constexpr base::Duration kAdressFrist = std::chrono::seconds(180);
inline constexpr int64_t kXpressNetGeraet = 108;

// "progtrack" in method selects the programming track; any other value means the main track, where
// "pom" further selects the way CVs are read. progAddr matters only for the programming track of a
// CVProgrammer.
struct adressAnfrage {
  std::string locoId;
  int64_t neu = 0;
  std::string method;
  std::string interfaceId;
  int64_t progAddr = 0;
};
TALVOR_JSON_DECLARE(adressAnfrage);
TALVOR_JSON_FIELDS(adressAnfrage, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(neu, "neu"),
                   TALVOR_FIELD(method, "method"), TALVOR_FIELD(interfaceId, "interfaceId"),
                   TALVOR_FIELD(progAddr, "progAddr"));

}  // namespace decoder_adress_job_intern

using namespace decoder_adress_job_intern;

// Returns the highest short address and the highest address overall. A locomotive without an
// interface of its own is judged by the one in the "drive" role.
std::pair<int64_t, int64_t> Decoder::adressGrenzenFuerLok(const project::Loco& l) {
  std::string itf = l.Interface;
  if (itf.empty())
    if (std::optional<project::Interface> i = s_.treiber().interfaceByRoleOrID("drive", ""))
      itf = i->ID;
  base::ReadOnlyLock lock(s_.mu);
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == itf && i.DeviceID == kXpressNetGeraet) return {99, 9999};
  return {127, 10239};
}

// The caller must hold s_.mu, at least for reading. An address counts as taken if a record uses it
// as its driving or RailCom address, or if the detectors' RailCom state knows it.
bool Decoder::adresseBelegtLocked(int64_t adresse) {
  for (const project::Loco& l : s_.project.Locos)
    if (l.Address == adresse || l.RailComAddress == adresse) return true;
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    return std::get<3>(s_.melder().railComGeraeteLocked(adresse));
  }();
}

// Hides three ways of access behind the same functions, so that adresseAusfuehren need not know
// the station. The second part of the pair is a preparation to run before the plan; it is empty
// for ways that need none. An error becomes the handler's 424 answer.
base::Result<std::pair<adressWeg, std::function<void(const base::Context&)>>>
Decoder::adressWegBauen(const std::string& method, const std::string& interfaceId, int64_t progAddr,
                        const drv::Device& dev, const project::Loco& lok) {
  const bool progGleis = method == "progtrack";
  const int64_t stufen =
      lok.SpeedSteps > 0 ? lok.SpeedSteps : project::FahrstufenVorgabe(lok.Protocol);
  const auto lesBefehl = [stufen](int64_t an, int64_t cv) {
    return drv::CVReadCommand{.Address = an, .Protocol = "dcc", .SpeedSteps = stufen, .CV = cv};
  };
  const auto schreibBefehl = [stufen](int64_t an, int64_t cv, int64_t wert) {
    return drv::CVWriteCommand{.Address = an,
                               .Protocol = "dcc",
                               .SpeedSteps = stufen,
                               .CV = cv,
                               .Value = wert,
                               .Index = 0};
  };
  std::shared_ptr<drv::Registry> reg = registry();
  std::shared_ptr<drv::CVProgrammer> prog = drv::MatchCVProgrammer(reg.get(), dev);
  adressWeg weg;
  std::function<void(const base::Context&)> vorbereitung;
  // A station that programs by itself is chosen when the request names an interface or when no
  // CVProgrammer fits. If a named interface has no such ability, the CVProgrammer below is still
  // tried.
  if (!base::trimSpace(interfaceId).empty() || !prog) {
    if (std::shared_ptr<drv::CVSelfProgrammer> st = drv::MatchCVSelfProgrammer(reg.get(), dev)) {
      weg.hauptgleis = !progGleis;
      if (progGleis) {
        // On the programming track the address parameter stays unnamed and unused, because the
        // station reaches the decoder there without it.
        weg.lesen = [st, dev](const base::Context& ctx, int64_t,
                              int64_t cv) -> base::Result<adressLesung> {
          base::Result<int64_t> v = st->ReadCVProgTrack(ctx, dev, cv);
          if (!v) return base::fail(v.error());
          // The true marks the reading as certain. In a checking step a certain wrong value ends
          // the job, an uncertain one merely leaves the result unverified.
          return adressLesung{*v, true};
        };
        weg.schreiben = [st, dev](const base::Context& ctx, int64_t, int64_t cv, int64_t wert) {
          return st->WriteCVProgTrack(ctx, dev, cv, wert);
        };
      } else {
        weg.lesen = [st, dev, lesBefehl](const base::Context& ctx, int64_t an,
                                         int64_t cv) -> base::Result<adressLesung> {
          base::Result<int64_t> v = st->ReadCVPom(ctx, dev, lesBefehl(an, cv));
          if (!v) return base::fail(v.error());
          return adressLesung{*v, true};
        };
        weg.schreiben = [st, dev, schreibBefehl](const base::Context& ctx, int64_t an, int64_t cv,
                                                 int64_t wert) {
          return st->WriteCVPom(ctx, dev, schreibBefehl(an, cv, wert));
        };
      }
      // This way has no bit function, so on the main track the run must read CV 29 with certainty
      // and write back the whole byte.
      return std::pair{std::move(weg), std::move(vorbereitung)};
    }
  }
  if (!prog) return base::fail("dieses Fahrinterface kann keine CVs schreiben");
  if (!progGleis) {
    weg.hauptgleis = true;
    const bool pom = method == "pom";
    weg.lesen = [this, prog, dev, pom, lesBefehl](const base::Context& ctx, int64_t an,
                                                  int64_t cv) -> base::Result<adressLesung> {
      base::Result<cvLesung> l = pom ? cvLesePOMCvprog(ctx, *prog, dev, lesBefehl(an, cv))
                                     : cvLeseRC(ctx, *prog, dev, lesBefehl(an, cv));
      if (!l) return base::fail(l.error());
      // The confirmation is handed on as it is, since an unconfirmed value must not be used as the
      // basis for rewriting CV 29.
      return adressLesung{l->Wert, l->Bestaetigt};
    };
    weg.schreiben = [prog, dev, schreibBefehl](const base::Context& ctx, int64_t an, int64_t cv,
                                               int64_t wert) {
      return prog->WriteLocoCV(ctx, dev, schreibBefehl(an, cv, wert));
    };
    // Writing single bits is an optional ability. With it, bit 5 of CV 29 can be switched without
    // knowing the other seven bits.
    if (std::shared_ptr<drv::CVBitWriter> bw = std::dynamic_pointer_cast<drv::CVBitWriter>(prog))
      weg.bit = [bw, dev, schreibBefehl](const base::Context& ctx, int64_t an, int64_t cv,
                                         int64_t bit, bool wert) {
        return bw->WriteLocoCVBit(ctx, dev, schreibBefehl(an, cv, 0), bit, wert);
      };
    return std::pair{std::move(weg), std::move(vorbereitung)};
  }
  auto [vorhanden, bekannt] = cvProgrammerPresent(s_);
  // Refuses only when the bus state is known and shows no programmer; an unknown state lets the
  // job try.
  if (bekannt && !vorhanden)
    return base::fail(
        "Kein Dravo-Prograv am Bus erkannt — Programmiergleis-Schreiben nicht möglich.");
  weg.lesen = [this, prog, dev, progAddr](const base::Context& ctx, int64_t,
                                          int64_t cv) -> base::Result<adressLesung> {
    base::Result<int64_t> v = readProgTrackCVOnce(ctx, *prog, progAddr, cv, dev);
    if (!v) return base::fail(v.error());
    return adressLesung{*v, true};
  };
  weg.schreiben = [prog, dev, progAddr](const base::Context& ctx, int64_t, int64_t cv,
                                        int64_t wert) {
    return prog->WriteProgTrackCV(ctx, dev, progAddr, cv, wert);
  };
  // The outcome is discarded, so the plan runs either way. Its first step there reads CV 29, and a
  // failure to read ends the job before anything is written. Only the device's ID is captured, by
  // value, as the function runs after the request.
  vorbereitung = [this, id = dev.ID](const base::Context& ctx) {
    (void)progGleisBereitmachen(ctx, id);
  };
  return std::pair{std::move(weg), std::move(vorbereitung)};
}

// All checks that can refuse the order come before the job is entered and started; after that,
// errors reach the browser through the progress message alone.
void Decoder::handleLocoAdresseStart(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  adressAnfrage a;
  if (!koerperLesen(w, r, a, kAdressKoerper)) return;
  const bool hauptgleis = a.method != "progtrack";
  std::optional<project::Loco> lok;
  bool imAuftrag = false;
  {
    // The record is copied under the lock, and the order state is read in the same hold, so both
    // belong to one moment. Everything below works on the copy, which may grow stale while the job
    // runs.
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == a.locoId) {
        lok = l;
        imAuftrag = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
          return s_.lok().sirdalDriving.contains(l.Address);
        }();
        break;
      }
  }
  if (!lok) return textAntwort(w, 404, "Lok nicht gefunden");
  if (!istDCCProtokoll(lok->Protocol))
    return textAntwort(
        w, 400,
        "Eine Adresse über CVs gibt es nur bei DCC-Loks — diese Lok fährt " + lok->Protocol + ".");
  // Only the main track needs a standing locomotive, as its decoder changes address while on the
  // layout.
  if (hauptgleis) {
    if (imAuftrag)
      return textAntwort(w, 409, "Die Lok fährt gerade einen Auftrag — erst anhalten.");
    if (s_.lok().lastLocoSpeed(lok->Address) > 0)
      return textAntwort(w, 409,
                         "Die Lok fährt — erst anhalten. Nach der Änderung erreichte sie kein "
                         "Fahrbefehl an die alte Adresse mehr.");
  }
  // -1 means the record does not know the manufacturer. On the main track the plan then begins by
  // asking the decoder for CV 8.
  int64_t cv8 = -1;
  for (const project::LocoCV& c : lok->CVs)
    if (c.CV == 8 && c.Index == 0) cv8 = c.Value;
  const std::string itf{base::trimSpace(a.interfaceId)};
  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, "drive", itf, "kein Fahrinterface gefunden");
  if (!dev) return;
  auto [kurz, hoechste] = adressGrenzenFuerLok(*lok);
  adressAuftrag auftrag{.Alt = lok->Address, .Neu = a.neu, .NeuMax = hoechste, .KurzMax = kurz};
  // On the main track a change from one long address to another goes through a free short one;
  // adressPlan relies on it.
  if (hauptgleis && adresseLang(auftrag, auftrag.Alt) && adresseLang(auftrag, auftrag.Neu)) {
    base::ReadOnlyLock lock(s_.mu);
    // Searches downwards from the highest short address, passing over 3 and both addresses of the
    // order. If none is free, Zwischen stays unset and adressAuftragPruefen refuses the order.
    for (int64_t z = kurz; z >= 1; --z) {
      if (z == 3 || z == auftrag.Alt || z == auftrag.Neu) continue;
      if (!adresseBelegtLocked(z)) {
        auftrag.Zwischen = z;
        break;
      }
    }
  }
  if (std::optional<base::Error> e = adressAuftragPruefen(auftrag, hauptgleis, cv8))
    return textAntwort(w, 400, e->message());
  auto weg = adressWegBauen(a.method, a.interfaceId, a.progAddr, *dev, *lok);
  if (!weg) return textAntwort(w, 424, weg.error().message());
  if (!hauptgleis && !cvProgVorabFuer(r.context(), w, a.interfaceId, cvAnhaltenGewollt(r), *dev))
    return;
  std::vector<adressSchritt> plan = adressPlan(auftrag, hauptgleis, hauptgleis && cv8 == -1);
  // The job gets the whole plan at once, so the first answer already shows every step still to
  // come.
  auto job = std::make_shared<locoAdresseJob>(
      locoAdresseFortschritt{.LocoID = lok->ID,
                             .Alt = auftrag.Alt,
                             .Neu = auftrag.Neu,
                             .Zwischen = auftrag.Zwischen,
                             .Weg = hauptgleis ? "hauptgleis" : "programmiergleis",
                             .Stufe = "start",
                             .Schritte = json::List<adressSchritt>(plan)});
  mfxBelegung belegt;
  {
    // Testing for a running job and entering this one need the same exclusive lock; with two
    // separate holds, two requests could both find the place free.
    base::MutexLock lock(s_.mu);
    belegt = mfxBelegtLocked();
    if (!belegt.busy) locoAdresseAktuell = job;
  }
  if (belegt.busy) return textAntwort(w, 409, belegt.message);
  // The deadline hangs on the task group's context, not on the request's, so a closed browser does
  // not break off a half-written address.
  base::WithCancel wc = base::withTimeout(jobs_.context(), kAdressFrist, s_.clock());
  s_.logf("Adresse programmieren: %s von %d auf %d (%s, Zwischenadresse %d).", lok->Name,
          auftrag.Alt, auftrag.Neu, hauptgleis ? "hauptgleis" : "programmiergleis",
          auftrag.Zwischen);
  // The task outlives this handler and owns what it needs. The access way, the plan and the record
  // copy are moved in, so the handler must not use them below.
  jobs_.go([this, job, wc, weg = std::move(*weg), auftrag, plan = std::move(plan),
            lok = std::move(*lok)](base::Context) mutable {
    const base::Context& ctx = wc.ctx;
    if (weg.second) {
      job->update([](locoAdresseFortschritt& m) { m.Stufe = "vorbereiten"; });
      weg.second(ctx);
    }
    job->update([](locoAdresseFortschritt& m) { m.Stufe = "programmieren"; });
    auto [ergebnis, fehler] = adresseAusfuehren(
        ctx, weg.first, plan, auftrag, [&](const std::vector<adressSchritt>& schritte) {
          job->update(
              [&](locoAdresseFortschritt& m) { m.Schritte = json::List<adressSchritt>(schritte); });
        });
    // Stays at the address from the start if the record is not changed or no longer exists.
    int64_t inTalvor = lok.Address;
    std::optional<adressLokFelder> felder;
    // A failed run may still have moved the decoder. If a change from 1234 to 5678 breaks off at
    // intermediate address 120, the record must say 120, or the locomotive could not be driven.
    // hoertAuf 0 means unknown and leaves the record alone.
    if (!fehler || (ergebnis.hoertAuf > 0 && ergebnis.hoertAuf != lok.Address)) {
      // Looks the locomotive up again by ID, because it may have been edited or deleted while the
      // job ran.
      lokGesetzt g = lokAusDecoderSetzen(lok.ID, [&](project::Loco& l) {
        // adressCVs is evaluated on the old CV list before the merge, since it may need the
        // recorded CV 29 to work out the new one.
        cvsEinpflegen(l, adressCVs(ergebnis, l.CVs, s_.clock().now().unixMilli()));
        if (ergebnis.hoertAuf > 0) {
          l.Address = ergebnis.hoertAuf;
          l.Protocol = "dcc";
        }
        return std::vector<std::string>{"address"};
      });
      if (g.gefunden) {
        inTalvor = g.kopie.Address;
        felder = adressLokFelder{g.kopie.Address, g.kopie.Protocol, g.kopie.CVs};
      }
    }
    if (fehler)
      s_.logf("Adresse programmieren: %s abgebrochen (%v) — Decoder hört auf %d, in Talvor %d.",
              lok.Name, *fehler, ergebnis.hoertAuf, inTalvor);
    else
      s_.logf("Adresse programmieren: %s hört jetzt auf %d (geprüft=%v).", lok.Name,
              ergebnis.hoertAuf, ergebnis.geprueft);
    // Done is set together with the results in one update, so a follower that sees Done also has
    // the final address, the fields and any error.
    job->update([&](locoAdresseFortschritt& m) {
      m.Done = true;
      m.Ok = !fehler;
      m.Geprueft = !fehler && ergebnis.geprueft;
      m.HoertAuf = ergebnis.hoertAuf;
      m.InTalvor = inTalvor;
      m.Stufe = "fertig";
      m.Lok = felder;
      if (fehler) {
        m.Err = fehler->message();
        m.ErrCode = cvFehlerCode(*fehler);
      }
    });
    job->beenden();
    wc.cancel();
  });
  // Answers without waiting for the job; the snapshot may already show its first steps.
  writeJSON(w, job->snapshot().first);
}

void Decoder::handleLocoAdresseFortschritt(http::ResponseWriter& w, http::Request& r) {
  std::shared_ptr<locoAdresseJob> job;
  {
    base::ReadOnlyLock lock(s_.mu);
    // The shared pointer keeps this job alive for the stream even if a later start puts another
    // one in its place.
    job = locoAdresseAktuell;
  }
  if (!job) return textAntwort(w, 404, "kein Adress-Auftrag");
  // The sequence number travels with the message from the same snapshot, so the stream can tell a
  // new state from one already sent.
  fortschrittStreamen(w, r, s_.clock(), [&job] {
    auto [msg, seq] = job->snapshot();
    return fortschrittStand{seq, msg.Done, *json::marshal(msg)};
  });
}

}  // namespace talvor::server

// Accessory decoders' CVs over HTTP: the request checks, the way to the decoder, the busy flag
// per station, the listener rule, the main-track read and write with their remembered outcomes,
// and the bounds and new turnouts of the address CVs.
//
// The central lock is held only for the look-ups (busy map, names, location, way, listener);
// never across a driver call or a wait.
#include <algorithm>

#include "base/format.h"
#include "base/json_codec.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/bus/prograv.h"
#include "server/decoder/decoder.h"
#include "server/decoder/kennung.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zubehoer/zubehoer.h"
#include "sirdal/driver/errors.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// The quoted names are the JSON keys of the request body, so changing one changes the interface
// towards the clients, while the C++ members could be renamed freely.
TALVOR_JSON_FIELDS(zubehoerCVAnfrage, TALVOR_FIELD(Itf, "itf"), TALVOR_FIELD(Proto, "proto"),
                   TALVOR_FIELD(Adresse, "adresse"), TALVOR_FIELD(CV, "cv"),
                   TALVOR_FIELD(Wert, "wert"), TALVOR_FIELD(Pruefen, "pruefen"));

namespace {

constexpr size_t kCVAnfrageKoerper = 4096;
// Gap between an accepted main-track write and its read-back. It is waited through the server
// clock together with the request context, so a cancelled request ends it early.
constexpr base::Duration kRuecklesenPause = std::chrono::milliseconds(300);

// The code is the stable part a client can branch on, the text is for display. Both are set
// together so that neither is left over from another case.
void hinweis(json::Value::Object& a, std::string_view code, std::string text) {
  a["hinweisCode"] = std::string(code);
  a["hinweis"] = std::move(text);
}

}  // namespace

// Goes through JSON text and back to turn the record into a generic value, which keeps the field
// mapping in one place. If marshalling fails, the value stays as default-constructed and the
// surrounding answer is still sent.
json::Value zubehoerStandWert(const zubehoerCVWertStand& s) {
  json::Value v;
  if (base::Result<std::string> t = json::marshal(s); t) (void)json::unmarshal(*t, v);
  return v;
}

// The value is passed separately from the request because after a read, or a differing read-back,
// it is not req.Wert. Interface, protocol, address and CV identify the entry; Art says how well
// the value is known.
zubehoerCVWertStand zubehoerStandFuer(const std::string& itf, const zubehoerCVAnfrage& req,
                                      int64_t wert, std::string art) {
  return {.Itf = itf,
          .Proto = req.Proto,
          .Adresse = req.Adresse,
          .CV = req.CV,
          .Wert = wert,
          .Art = std::move(art)};
}

// cvFehlerAntwort gets the first try at the error. If it returns false nothing has been answered
// yet, and the 502 with the caller's sentence plus the driver's message fills in.
void zubehoerFehlerAntwort(http::ResponseWriter& w, const base::Error& e, const std::string& satz) {
  if (!cvFehlerAntwort(w, e)) writeJSONError(w, 502, "zentrale_lehnt_ab", satz + e.message());
}

// A value that was read counts as "bestaetigt" at once. The manufacturer name is put on the record
// that zubehoerCVMerken returned, after remembering, so it is added for the answer only.
json::Value Zubehoer::zubehoerGelesenMerken(const std::string& itf, const zubehoerCVAnfrage& req,
                                            int64_t wert) {
  zubehoerCVWertStand stand = zubehoerCVMerken(zubehoerStandFuer(itf, req, wert, "bestaetigt"));
  stand.Hersteller = zubehoerHerstellerName(req.CV, wert);
  return zubehoerStandWert(stand);
}

// The function is emptied before it is called, so a second call does nothing. Handlers can
// therefore release early without the busy entry being erased twice, which could otherwise remove
// the entry of a later access.
void zubehoerFreigabe::operator()() {
  if (f_) std::exchange(f_, nullptr)();
}

// --- Checks ---

std::optional<std::pair<zubehoerCVAnfrage, drv::Device>> Zubehoer::zubehoerCVAnfrageLesen(
    http::ResponseWriter& w, http::Request& r, bool schreibt) {
  // From here on every refusal writes its own response, so on nullopt the caller must just return.
  // The order matters: the body is read after the method and hardware checks, and the device is
  // resolved after the plain field checks.
  if (r.method != "POST") {
    methodeNichtErlaubt(w);
    return std::nullopt;
  }
  if (!s_.hardware().requireHardwareOnline(w)) return std::nullopt;
  zubehoerCVAnfrage req;
  if (!koerperLesen(w, r, req, kCVAnfrageKoerper)) return std::nullopt;
  // Normalised before the checks, because these strings are later compared exactly with the stored
  // assignments: " DCC " becomes "dcc", and an interface of blanks becomes empty and is refused
  // below.
  req.Itf = std::string(base::trimSpace(req.Itf));
  req.Proto = base::klein(base::trimSpace(req.Proto));
  // A client may leave the protocol out, since DCC is the sole one accepted here.
  if (req.Proto.empty()) req.Proto = "dcc";
  if (req.Proto != "dcc") {
    textAntwort(w, 400, "Zubehör-CVs gibt es nur bei DCC (Motorola-Decoder haben keine CVs).");
    return std::nullopt;
  }
  if (req.Itf.empty()) {
    textAntwort(w, 400, "Zentrale fehlt.");
    return std::nullopt;
  }
  if (req.Adresse < 1 || req.Adresse > kZubehoerHoechsteAdresse) {
    textAntwort(w, 400,
                base::sprintf("Zubehöradresse muss 1..%d sein.", kZubehoerHoechsteAdresse));
    return std::nullopt;
  }
  if (req.CV < 1 || req.CV > 1024) {
    textAntwort(w, 400, "CV muss 1..1024 sein.");
    return std::nullopt;
  }
  std::optional<drv::Device> dev = s_.treiber().resolveDevice(
      w, "switch", req.Itf, "Diese Zentrale ist nicht nutzbar (aus, offline oder unbekannt).");
  if (!dev) return std::nullopt;
  // Needs the resolved device, and runs before the general value check. For an address CV with
  // known bounds, a value of 300 is therefore refused with zubehoer_cv_bereich and not with the
  // 0..255 sentence.
  if (!zubehoerCVZugriffPruefen(w, schreibt, *dev, req)) return std::nullopt;
  // Reads carry no meaningful value, so the limit of one byte applies to writes alone.
  if (schreibt && (req.Wert < 0 || req.Wert > 255)) {
    textAntwort(w, 400, "Wert muss 0..255 sein.");
    return std::nullopt;
  }
  return std::pair{std::move(req), std::move(*dev)};
}

// Assignments are stored per decoder box, so the turnout address is converted first. Without an
// assignment, or with a type that is not found, the default facts come back, and callers look at
// typBekannt before relying on the rest.
zubehoerTypFakten Zubehoer::zubehoerProgTypHatCV9(const std::string& itf, const std::string& proto,
                                                  int64_t adresse) {
  base::MutexLock lock(s_.mu);
  const int64_t kasten = zubehoerKastenVonAdresse(adresse);
  for (const zubehoerDecoderZuordnung& z : zubehoerDecoderZuordnungenLocked()) {
    if (z.Itf != itf || z.Proto != proto || z.Adresse != kasten) continue;
    const zubehoerDecoderTyp* t = zubehoerDecoderTypVon(z.Typ);
    if (!t) return {};
    zubehoerTypFakten f;
    f.vierAdressen = t->Adressen >= 4;
    // A box belongs wholly to one decoder only if the type takes at least four addresses and is
    // not marked Frei. Otherwise several decoders may share it, and the identity check on the
    // programming track reports that.
    f.eigenerKasten = f.vierAdressen && !t->Frei;
    f.typBekannt = true;
    f.hatCV9 = std::any_of(t->CVs.begin(), t->CVs.end(),
                           [](const zubehoerDecoderCV& c) { return c.CV == 9; });
    return f;
  }
  return {};
}

std::optional<std::pair<int64_t, int64_t>> Zubehoer::zubehoerCVBereich(const std::string& itf,
                                                                       const std::string& proto,
                                                                       int64_t adresse,
                                                                       int64_t cv) {
  base::MutexLock lock(s_.mu);
  const int64_t kasten = zubehoerKastenVonAdresse(adresse);
  // CVs above 512 are a second numbering of the same CVs: 513 is looked up as 1 and 521 as 9,
  // while 512 stays 512. The type table is searched with the lower number.
  const int64_t nummer = cv > 512 ? cv - 512 : cv;
  for (const zubehoerDecoderZuordnung& z : zubehoerDecoderZuordnungenLocked()) {
    if (z.Itf != itf || z.Proto != proto || z.Adresse != kasten) continue;
    const zubehoerDecoderTyp* t = zubehoerDecoderTypVon(z.Typ);
    if (!t) return std::nullopt;
    // Both bounds must be present. An entry with just one of them is passed over, and nullopt then
    // means "no bounds known", which lets the write through.
    for (const zubehoerDecoderCV& c : t->CVs)
      if (c.CV == nummer && c.Min && c.Max) return std::pair{*c.Min, *c.Max};
  }
  return std::nullopt;
}

bool Zubehoer::zubehoerCVZugriffPruefen(http::ResponseWriter& w, bool schreibt,
                                        const drv::Device& dev, const zubehoerCVAnfrage& req) {
  // Copied out of the locked block so that the HTTP answer is written after the central lock is
  // released.
  std::pair<std::string, std::string> sperre;
  {
    base::MutexLock lock(s_.mu);
    // If the interface is no longer found, sperre stays empty and the request goes on to the next
    // check.
    if (const project::Interface* itf = interfaceLocked(dev.ID))
      sperre = zubehoerGruppeSperre(zubehoerZaehlungenVonLocked(*itf),
                                    zubehoerKastenVonAdresse(req.Adresse), itf->DeviceID);
  }
  if (!sperre.first.empty()) {
    writeJSONError(w, 409, sperre.first, sperre.second);
    return false;
  }
  // Bounds matter for address CVs alone: a value outside them would leave the decoder on an
  // address its type cannot have. Other CVs are left to the read-back, which shows whether the
  // decoder took the value.
  if (!schreibt || !istAdressCV(req.CV)) return true;
  if (auto b = zubehoerCVBereich(dev.ID, req.Proto, req.Adresse, req.CV);
      b && (req.Wert < b->first || req.Wert > b->second)) {
    writeJSONError(w, 400, "zubehoer_cv_bereich",
                   base::sprintf("CV %d nimmt bei diesem Decodertyp nur %d–%d — %d wäre keine "
                                 "gültige Adresse.",
                                 req.CV, b->first, b->second, req.Wert));
    return false;
  }
  return true;
}

// Adds to a write answer which turnouts the decoder will answer to under its new address. It stays
// silent whenever that cannot be told from this one value, and it does not stop or undo the write.
void Zubehoer::zubehoerNeueWeichen(json::Value::Object& a, const std::string& itf,
                                   const std::string& proto, int64_t adresse, int64_t cv,
                                   int64_t wert) {
  if (cv != 1 && cv != 513) return;
  const zubehoerTypFakten f = zubehoerProgTypHatCV9(itf, proto, adresse);
  // With a CV 9 the address is split over two CVs, so the value of CV 1 alone does not name the
  // new decoder. An unknown type or one with fewer than four addresses gives no dependable range
  // either.
  if (!f.typBekannt || !f.vierAdressen || f.hatCV9) return;
  std::vector<std::string> zaehlungen;
  int64_t geraet = 0;
  {
    // Copies what is needed and lets the lock go before the address arithmetic, because i points
    // into data guarded by it.
    base::MutexLock lock(s_.mu);
    const project::Interface* i = interfaceLocked(itf);
    if (!i) return;
    zaehlungen = zubehoerZaehlungenVonLocked(*i);
    geraet = i->DeviceID;
  }
  // With two possible countings the same decoder number stands for two different turnout ranges,
  // so none is announced.
  if (zaehlungen.size() != 1) return;
  auto r = zubehoerAdressenVonDecoder(wert, zaehlungen[0]);
  if (!r) return;
  a["neuDecoder"] = wert;
  a["neuVon"] = r->first;
  a["neuBis"] = r->second;
  // The new box is put through the same rule as zubehoerCVZugriffPruefen uses. If it is blocked,
  // the client learns it now rather than at its next access under the new address.
  auto [code, text] = zubehoerGruppeSperre(zaehlungen, zubehoerKastenVonAdresse(r->first), geraet);
  if (!code.empty()) a["neuGesperrt"] = code;
}

// --- Way, busy flag, listener ---

std::string Zubehoer::zubehoerCVWeg(const std::string& proto, int64_t adresse,
                                    const drv::Device& dev) {
  // A location recorded for the decoder wins, even over what the station can do. Without one, the
  // programming track is chosen only if the station has no main-track way; an empty result means
  // main track.
  std::string ort = zubehoerDecoderOrt(dev.ID, proto, adresse);
  if (!ort.empty()) return ort;
  base::MutexLock lock(s_.mu);
  auto [haupt, prog] = zubehoerCVKannLocked(dev);
  if (haupt || !prog) return "";
  return "proggleis";
}

std::tuple<zubehoerFreigabe, std::string, std::string> Zubehoer::zubehoerCVBelegen(
    const std::string& itf, bool ueberBus, bool jobsPruefen) {
  // Check and entry happen under one lock, so two requests for the same station cannot both find
  // it free. An empty code means the flag is taken and the caller must see to its release.
  base::MutexLock lock(s_.mu);
  // Loco jobs matter if the access goes over the bus or uses the programming track. A main-track
  // access through a station that has its own listener passes false for both and skips this.
  if (ueberBus || jobsPruefen) {
    // The decoder part guards its jobs with the same central lock, held here.
    const mfxBelegung b = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return s_.decoder().mfxJobsBelegtLocked();
    }();
    if (b.busy) return {zubehoerFreigabe{}, b.code, b.message};
  }
  if (zubehoerCVAktiv.contains(itf))
    return {zubehoerFreigabe{}, "zubehoer_cv_belegt",
            base::sprintf("An %s läuft schon ein Zubehör-CV-Zugriff — bitte abwarten.",
                          s_.bus().interfaceNameLocked(itf))};
  // The value records whether the access runs over the bus; zubehoerCVDravoBusNamenLocked picks
  // its names by it.
  zubehoerCVAktiv[itf] = ueberBus;
  // The interface name is captured by value, since the release outlives this call. It takes the
  // central lock itself, so it must not be called while that lock is held.
  return {zubehoerFreigabe([this, itf] {
            base::MutexLock l(s_.mu);
            zubehoerCVAktiv.erase(itf);
          }),
          "", ""};
}

std::vector<std::string> Zubehoer::zubehoerCVDravoBusNamenLocked() {
  std::vector<std::string> namen;
  for (const auto& [itf, ueberBus] : zubehoerCVAktiv)
    if (ueberBus) namen.push_back(s_.bus().interfaceNameLocked(itf));
  // Sorted by display name, so the result does not depend on the order of the map.
  std::sort(namen.begin(), namen.end());
  return namen;
}

// Errs towards trying. A programmer that can tell is asked, and "unknown" counts as yes: ja false
// with bekannt false gives true, ja false with bekannt true gives false. Other programmers fall
// back to the general rule for the interface.
bool Zubehoer::zubehoerCVHoererLocked(const drv::AccessoryCVProgrammer& prog,
                                      const drv::Device& dev) {
  if (const auto* h = dynamic_cast<const drv::AccessoryCVHoerer*>(&prog)) {
    const drv::Bekannt b = h->AccessoryCVHoert(dev);
    return b.ja || !b.bekannt;
  }
  return cvHoererMoeglichLocked(s_, dev.ID);
}

bool Zubehoer::zubehoerCVHoererDa(const drv::AccessoryCVProgrammer& prog, const drv::Device& dev) {
  base::MutexLock lock(s_.mu);
  return zubehoerCVHoererLocked(prog, dev);
}

// Finds the programmer and takes the busy flag. On success the caller owns both and has to keep
// the release until its outcome is remembered; on nullopt the answer is already written.
std::optional<std::pair<std::shared_ptr<drv::AccessoryCVProgrammer>, zubehoerFreigabe>>
Zubehoer::zubehoerCVPomVorbereiten(http::ResponseWriter& w, const drv::Device& dev) {
  std::shared_ptr<drv::AccessoryCVProgrammer> prog =
      drv::MatchAccessoryCVProgrammer(s_.treiber().registry().get(), dev);
  if (!prog) {
    writeJSONError(w, 400, "zubehoer_cv_fehlt", "Diese Zentrale kann keine Zubehör-CVs am Hauptgleis.");
    return std::nullopt;
  }
  // A programmer without its own listener works over the bus, so the loco jobs are checked as well
  // and the entry is marked as a bus access.
  auto [frei, code, text] = zubehoerCVBelegen(dev.ID, !zubehoerCVZentrale(*prog), false);
  if (!code.empty()) {
    writeJSONError(w, 409, code, text);
    return std::nullopt;
  }
  return std::pair{std::move(prog), std::move(frei)};
}

// Having the listener interface is what tells a station from a bus programmer here. The handlers
// use it for the choice of error code, zubehoerCVPomVorbereiten for the busy check.
bool zubehoerCVZentrale(const drv::AccessoryCVProgrammer& prog) {
  return dynamic_cast<const drv::AccessoryCVHoerer*>(&prog) != nullptr;
}

// --- Main track ---

base::Result<int64_t> Zubehoer::zubehoerCVLesen(const base::Context& ctx,
                                                drv::AccessoryCVProgrammer& prog, int64_t adresse,
                                                int64_t cv, const drv::Device& dev) {
  // The subscription has to stand before the read command goes out, otherwise a quick answer could
  // arrive with nobody waiting for it.
  base::Result<drv::Abo<drv::CVAnswer>> abo = prog.WatchAccessoryCV(dev, adresse, cv);
  if (!abo) return base::fail(abo.error());
  // Ends the subscription on every way out, including a failed or cancelled wait. It refers to
  // abo->cancel, so it must be declared after abo and be destroyed before it.
  struct Abmelden {
    std::function<void()>& f;
    ~Abmelden() {
      if (f) f();
    }
  } abmelden{abo->cancel};
  base::Result<drv::CVAnswer> a = awaitCV<drv::CVAnswer>(s_.clock(), ctx, abo->c, [&] {
    return prog.ReadAccessoryCV(ctx, dev, {.Address = adresse, .Protocol = "dcc", .CV = cv});
  });
  if (!a) return base::fail(a.error());
  // An answer can itself carry an error. It is passed on like a failed command, so callers have
  // one error path.
  if (a->Err) return base::fail(*a->Err);
  return a->Value;
}

// 520 is CV 8 in the second numbering (520 - 512). Other CVs give an empty string, so callers can
// ask for any CV without checking first.
std::string zubehoerHerstellerName(int64_t cv, int64_t wert) {
  if (cv != 8 && cv != 520) return "";
  std::string name(herstellerName(wert));
  if (wert == 13) name += " — oder ältere Dravo-Firmware";
  return name;
}

// Checks, choice of track, busy flag, listener, read, remember, release, answer: each step relies
// on the one before it. The programming track branches off before the flag is taken, because that
// path takes it itself.
void Zubehoer::handleZubehoerCVRead(http::ResponseWriter& w, http::Request& r) {
  auto a = zubehoerCVAnfrageLesen(w, r, false);
  if (!a) return;
  const zubehoerCVAnfrage& req = a->first;
  const drv::Device& dev = a->second;
  if (zubehoerCVWeg(req.Proto, req.Adresse, dev) == "proggleis")
    return zubehoerCVProgRead(w, r, req, dev);
  auto vor = zubehoerCVPomVorbereiten(w, dev);
  if (!vor) return;
  auto& [prog, frei] = *vor;
  const bool zentrale = zubehoerCVZentrale(*prog);
  const std::string name = interfaceName(dev.ID);
  // The value comes back over RailCom alone, so without a listener the command would end in a
  // timeout. The request is refused before anything is sent.
  if (!zubehoerCVHoererDa(*prog, dev))
    return writeJSONError(w, 424, zentrale ? "railcom_aus" : "kein_hoerer",
                          base::sprintf("An %s hört niemand RailCom — Zubehör-CVs lesen geht dort "
                                        "nicht. Schreiben (POM) geht trotzdem.",
                                        name));
  const base::Context& ctx = r.context();
  base::Result<int64_t> v = zubehoerCVLesen(ctx, *prog, req.Adresse, req.CV, dev);
  if (!v) {
    // The requester is gone, so neither an answer nor an error message is written.
    if (ctx.err()) return;
    if (v.error().is(kKeineAntwort)) {
      s_.logf("Zubehör-CV %d an Adresse %d (%s): keine Antwort.", req.CV, req.Adresse, name);
      return writeJSONError(w, 504, zentrale ? "cv_zeitablauf" : "railcom_still",
                            base::sprintf("Keine Antwort von Zubehöradresse %d (CV %d) an %s — "
                                          "hängt der Decoder am Gleis, ist er richtig verdrahtet "
                                          "und RailCom an ihm eingeschaltet?",
                                          req.Adresse, req.CV, name));
    }
    s_.logf("Zubehör-CV %d an Adresse %d (%s) nicht gelesen: %v", req.CV, req.Adresse, name,
            v.error());
    zubehoerFehlerAntwort(w, v.error(), name + " hat die Leseanfrage nicht angenommen: ");
    return;
  }
  s_.logf("Zubehör-CV %d an Adresse %d (%s) gelesen: %d.", req.CV, req.Adresse, name, *v);
  // Remembered while the flag is still held, so that no later access to this station can store its
  // result first.
  const json::Value stand = zubehoerGelesenMerken(dev.ID, req, *v);
  const std::string hersteller = zubehoerHerstellerName(req.CV, *v);
  frei();
  writeJSON(w, json::Value(json::Value::Object{{"ok", true},
                                               {"adresse", req.Adresse},
                                               {"cv", req.CV},
                                               {"wert", *v},
                                               {"bestaetigt", true},
                                               {"stand", stand},
                                               {"hersteller", hersteller}}));
}

// A successful write here means that the station accepted the command. What the decoder did is
// known only after a read-back, and the hint codes tell these cases apart.
void Zubehoer::handleZubehoerCVWrite(http::ResponseWriter& w, http::Request& r) {
  auto a = zubehoerCVAnfrageLesen(w, r, true);
  if (!a) return;
  const zubehoerCVAnfrage& req = a->first;
  const drv::Device& dev = a->second;
  if (zubehoerCVWeg(req.Proto, req.Adresse, dev) == "proggleis")
    return zubehoerCVProgWrite(w, r, req, dev);
  auto vor = zubehoerCVPomVorbereiten(w, dev);
  if (!vor) return;
  auto& [prog, frei] = *vor;
  const std::string name = interfaceName(dev.ID);
  // Not empty for the CVs that cannot be verified by reading back: "adresse" moves the decoder
  // away from the address, and a write to CV 8 resets it.
  const std::string_view art = zubehoerCVOhneRuecklesen(req.CV);
  const base::Context& ctx = r.context();
  base::Result<void> ok = prog->WriteAccessoryCV(
      ctx, dev, {.Address = req.Adresse, .Protocol = "dcc", .CV = req.CV, .Value = req.Wert});
  if (!ok) {
    if (ctx.err()) {
      s_.logf("Zubehör-CV %d an Adresse %d (%s) → %d: Anfrage abgebrochen — ob gesendet, ist offen.",
              req.CV, req.Adresse, name, req.Wert);
      // The command may or may not have reached the decoder. After a possible reset or address
      // change none of its remembered values can be relied on, so they are dropped for its whole
      // address group.
      if (!art.empty()) {
        const int64_t n = zubehoerCVVergessen(
            dev.ID, req.Proto, zubehoerDecoderAdressenVon(dev.ID, req.Proto, req.Adresse));
        s_.logf("Zubehör-CV %d an Adresse %d (%s): %s abgebrochen — Gedächtnis dieses Decoders "
                "vorsorglich vergessen (%d Werte).",
                req.CV, req.Adresse, name, art, n);
      }
      return;
    }
    if (ok.error().is(drv::kBefehlUngueltig)) {
      (void)cvFehlerAntwort(w, ok.error());
      return;
    }
    s_.logf("Zubehör-CV %d an Adresse %d (%s) → %d NICHT angenommen: %v", req.CV, req.Adresse,
            name, req.Wert, ok.error());
    zubehoerFehlerAntwort(w, ok.error(), name + " hat den Schreibauftrag nicht angenommen: ");
    return;
  }
  s_.logf("Zubehör-CV %d an Adresse %d (%s) → %d: von der Zentrale angenommen (POM).", req.CV,
          req.Adresse, name, req.Wert);
  json::Value::Object antwort{{"ok", true},          {"angenommen", true},
                              {"bestaetigt", false}, {"gelesen", nullptr},
                              {"adresse", req.Adresse}, {"cv", req.CV},
                              {"wert", req.Wert}};
  // Returns before the read-back: under the old address there may be nobody left to answer, and CV
  // 8 shows the manufacturer's number instead of the written value.
  if (!art.empty()) {
    hinweis(antwort, art,
            art == "adresse"
                ? "Adress-CV — der Decoder hört danach auf die neue Adresse; zurücklesen erst "
                  "unter ihr."
                : "CV 8 schreiben ist beim Zubehördecoder der Reset auf Werkswerte — angenommen; "
                  "ein Rücklesen zeigt wieder die Herstellerkennung, nie den Schreibwert.");
    zubehoerNeueWeichen(antwort, dev.ID, req.Proto, req.Adresse, req.CV, req.Wert);
    antwort["vergessen"] = zubehoerCVVergessen(
        dev.ID, req.Proto, zubehoerDecoderAdressenVon(dev.ID, req.Proto, req.Adresse));
    frei();
    return writeJSON(w, json::Value(std::move(antwort)));
  }
  // Starts with the weakest outcome. The branches below raise or correct it only if a read-back
  // really delivered a value.
  zubehoerCVWertStand merk = zubehoerStandFuer(dev.ID, req, req.Wert, "angenommen");
  if (req.Pruefen == false) {
    hinweis(antwort, "ohne_pruefen",
            base::sprintf("Von %s angenommen (POM) — auf Wunsch nicht zurückgelesen.", name));
  } else if (zubehoerDecoderOrt(dev.ID, req.Proto, req.Adresse) == "anlage") {
    hinweis(antwort, "anlage",
            "Gesendet (POM). Dieser Decoder hängt laut Projekt an der Anlage hinter Boostern — "
            "dort hört niemand RailCom, darum keine Bestätigung.");
  } else if (!zubehoerCVHoererDa(*prog, dev)) {
    hinweis(antwort, "kein_hoerer",
            base::sprintf("Von %s angenommen (POM). Bestätigen geht nur, wo jemand RailCom hört "
                          "— an %s hört niemand.",
                          name, name));
  } else {
    // Starts as a failure, so that v has a defined content if the pause is cut short and no read
    // takes place.
    base::Result<int64_t> v = base::fail(base::canceled());
    if (s_.clock().sleepCtx(ctx, kRuecklesenPause))
      v = zubehoerCVLesen(ctx, *prog, req.Adresse, req.CV, dev);
    if (ctx.err()) {
      s_.logf("Zubehör-CV %d an Adresse %d (%s): Rücklesen abgebrochen (Anfrage beendet) — Wert "
              "%d unbestätigt.",
              req.CV, req.Adresse, name, req.Wert);
      (void)zubehoerCVMerken(merk);
      return;
    }
    // A missing answer does not contradict the write. merk keeps "angenommen", and the client gets
    // "unbestaetigt" with ok still true.
    if (!v) {
      hinweis(antwort, "unbestaetigt",
              base::sprintf("Von %s angenommen (POM), Rücklesen ohne RailCom-Antwort — "
                            "unbestätigt.",
                            name));
      s_.logf("Zubehör-CV %d an Adresse %d (%s): Rücklesen ohne Antwort — Wert %d unbestätigt.",
              req.CV, req.Adresse, name, req.Wert);
    } else if (*v == req.Wert) {
      antwort["bestaetigt"] = true;
      antwort["gelesen"] = *v;
      hinweis(antwort, "bestaetigt", "Zurückgelesen — der Decoder hat den Wert übernommen.");
      s_.logf("Zubehör-CV %d an Adresse %d (%s): zurückgelesen %d — BESTÄTIGT.", req.CV,
              req.Adresse, name, *v);
      merk.Art = "bestaetigt";
    } else {
      antwort["gelesen"] = *v;
      hinweis(antwort, "abweichend",
              base::sprintf("Zurückgelesen: der Decoder meldet %d statt %d — nicht übernommen "
                            "(nur lesen? außerhalb des Bereichs? siehe Handbuch).",
                            *v, req.Wert));
      s_.logf("Zubehör-CV %d an Adresse %d (%s): zurückgelesen %d statt %d — NICHT übernommen.",
              req.CV, req.Adresse, name, *v, req.Wert);
      // What the decoder reports is remembered, with the sent value beside it: for 5 sent and 3
      // read back, Wert is 3 and Gesendet is 5.
      merk.Art = "abweichend";
      merk.Wert = *v;
      merk.Gesendet = req.Wert;
    }
  }
  // The one place where the finished outcomes are stored, from unchecked to differing. The flag is
  // released after it and before the answer, so a client's next request does not find the station
  // still busy.
  antwort["stand"] = zubehoerStandWert(zubehoerCVMerken(merk));
  frei();
  writeJSON(w, json::Value(std::move(antwort)));
}

}  // namespace talvor::server

// Accessory CVs on the programming track: every decoder lying there answers, so the decoder's
// own address is read first and compared with the decoder the turnout address stands for.
// A foreign decoder is refused; a check that cannot be made or trusted fully lets the access go
// ahead, says why, and nothing is remembered.
#include <algorithm>

#include "base/format.h"
#include "base/json_codec.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/decoder/decoder.h"
#include "server/treiber/treiber.h"
#include "server/zubehoer/zubehoer.h"
#include "sirdal/driver/errors.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// The codes come from zubehoerProgIdentitaetPruefen. A new reason there needs its sentence here,
// otherwise the client gets the code with an empty text.
std::string_view merkGrund(std::string_view code) {
  if (code == "stumm")
    return "Der Decoder auf dem Programmiergleis meldet seine Adresse nicht (CV 1 ohne Antwort) — "
           "nicht geprüft, wer aufliegt; der Zugriff ging an den Decoder, der gerade liegt. Manche "
           "Zubehör-Decoder brauchen eine Last am Ausgang. Angezeigt, aber nicht gemerkt.";
  if (code == "ohne_typ")
    return "Diesem Decoder ist kein Typ zugeordnet. Ohne Typ ist unbekannt, ob CV 9 zur Adresse "
           "gehört — darum kein Abgleich und kein Merken.";
  if (code == "adress_cv")
    return "CV 1 und CV 9 sind die Adresse selbst — ein Abgleich, wer aufliegt, wäre zirkulär. "
           "Angezeigt, aber nicht gemerkt.";
  if (code == "cv9_stumm")
    return "Der Decoder auf dem Programmiergleis meldet CV 1, aber nicht CV 9 — damit ist nur der "
           "untere Teil seiner Adresse bekannt. Der passt; der obere bleibt offen. Angezeigt, aber "
           "nicht gemerkt.";
  if (code == "kasten_geteilt")
    return "Bei einem Fremdfabrikat ist unbekannt, wie viele Adressen des Kastens es belegt — "
           "darin können mehrere Decoder stecken, und CV 1 unterscheidet sie nicht. Angezeigt, "
           "aber nicht gemerkt.";
  if (code == "typ_ohne_adress_cv")
    return "Bei diesem Decodertyp ist nicht belegt, ob CV 1 die Decoderadresse trägt (Servo) — "
           "darum liest der Sirdal sie nicht und gleicht nicht ab. Angezeigt, aber nicht gemerkt.";
  if (code == "zaehlung_unbekannt")
    return "Die Weichenzählung dieser Zentrale kennt der Sirdal nicht — ohne sie gibt es keine "
           "Erwartung, welcher Decoder aufliegen muss. Angezeigt, aber nicht gemerkt.";
  if (code == "zaehlung_noch_nicht")
    return "Diese Zentrale hat ihre Weichenzählung noch nicht gemeldet (Firmware zu alt?). Ein "
           "fremder Decoder wird trotzdem abgewiesen — aber welcher der beiden möglichen Decoder "
           "aufliegt, ist offen. Angezeigt, aber nicht gemerkt.";
  return "";
}

// Separates "the decoder did not acknowledge" from a failure of the station or connection. The
// first is an expected outcome on the programming track and is handled by its own branches, the
// second ends the access.
bool istNack(const base::Error& e) { return cvFehlerCode(e) == "cv_nack"; }

// Sets the three fields together, so an answer with a merkCode also says that nothing was
// remembered.
void merkHinweis(json::Value::Object& a, const std::string& grund) {
  a["gemerkt"] = false;
  a["merkCode"] = grund;
  a["merkHinweis"] = std::string(merkGrund(grund));
}

}  // namespace

// Returns a copy, so the identity check can run its slow reads without the lock. An unknown
// interface gives an empty list, which becomes "zaehlung_unbekannt" there.
std::vector<std::string> Zubehoer::zubehoerProgZaehlungen(const std::string& itf) {
  base::MutexLock lock(s_.mu);
  const project::Interface* i = interfaceLocked(itf);
  return i ? zubehoerZaehlungenVonLocked(*i) : std::vector<std::string>{};
}

// Three kinds of result. With fehler set the access must stop. With geprueft set, passt decides
// whether the right decoder lies there. With grund alone no full comparison was possible, but the
// access may go on. A grund beside geprueft still keeps the outcome from being remembered.
Zubehoer::progIdentitaet Zubehoer::zubehoerProgIdentitaetPruefen(
    const base::Context& ctx, drv::CVSelfProgrammer& prog,
    const std::vector<std::string>& zaehlungen, int64_t adresse, const drv::Device& dev, int64_t cv,
    bool schreibt) {
  progIdentitaet id;
  // Applies to reads only. A write to an address CV is still preceded by the comparison, since it
  // would otherwise readdress a foreign decoder.
  if (istAdressCV(cv) && !schreibt) {
    id.grund = "adress_cv";
    return id;
  }
  // One decoder number for each possible counting: several while the station has not reported
  // which it uses, none if the counting is unknown.
  const std::vector<int64_t> kandidaten = decoderKandidaten(adresse, zaehlungen);
  const zubehoerTypFakten f = zubehoerProgTypHatCV9(dev.ID, "dcc", adresse);
  // The first reason that applies wins, and all of them end the check before the track is used. A
  // missing expectation comes first, because without it the decoder's address could not be
  // compared with anything.
  if (kandidaten.empty()) id.grund = "zaehlung_unbekannt";
  else if (!f.typBekannt) id.grund = "ohne_typ";
  else if (!f.vierAdressen) id.grund = "typ_ohne_adress_cv";
  if (!id.grund.empty()) return id;
  std::string bemerkung;
  // Weaker than the reasons above: the comparison is still made and a foreign decoder refused, but
  // a match does not prove that it is this very decoder.
  if (kandidaten.size() > 1) bemerkung = "zaehlung_noch_nicht";
  else if (!f.eigenerKasten) bemerkung = "kasten_geteilt";
  // With several candidates this is just the first and serves the error message. The comparison
  // below accepts each of them.
  id.erwartet = kandidaten.front();
  base::Result<int64_t> cv1 = prog.ReadCVProgTrack(ctx, dev, 1);
  if (!cv1) {
    // No acknowledgement leaves open who lies there and lets the access go on as "stumm". Other
    // errors mean that the question itself failed.
    if (istNack(cv1.error())) id.grund = "stumm";
    else id.fehler = cv1.error();
    return id;
  }
  id.gelesen = *cv1;
  if (f.hatCV9) {
    base::Result<int64_t> cv9 = prog.ReadCVProgTrack(ctx, dev, 9);
    if (!cv9) {
      if (!istNack(cv9.error())) {
        id.fehler = cv9.error();
        return id;
      }
      // Compares what CV 1 alone can tell. For candidate 70 the low part is 70 % 64 = 6, so CV 1 =
      // 6 fits and CV 1 = 7 does not. Above 63, CV 1 is taken as the whole number and must equal
      // the candidate.
      const bool niedrigPasst = std::any_of(kandidaten.begin(), kandidaten.end(), [&](int64_t k) {
        return *cv1 <= 63 ? *cv1 == k % 64 : *cv1 == k;
      });
      if (niedrigPasst) {
        id.grund = "cv9_stumm";
        return id;
      }
      // Even the low part contradicts the candidates, so CV 9 is not needed to know that the
      // decoder is foreign. geprueft without passt makes the caller refuse it.
      id.geprueft = true;
      id.grund = bemerkung;
      return id;
    }
    // CV 9 holds the upper part in steps of 64: CV 1 = 6 and CV 9 = 1 give decoder 70. For types
    // without CV 9, CV 1 stands alone as the number.
    id.gelesen = *cv1 + 64 * *cv9;
  }
  id.passt = std::find(kandidaten.begin(), kandidaten.end(), id.gelesen) != kandidaten.end();
  id.geprueft = true;
  id.grund = bemerkung;
  return id;
}

// Shared first half of read and write. On success the busy flag is held and passes to the caller
// with the result; on nullopt the request is finished and the caller just returns.
std::optional<Zubehoer::progVorbereitet> Zubehoer::zubehoerProgVorbereiten(
    http::ResponseWriter& w, http::Request& r, bool schreibt, const zubehoerCVAnfrage& req,
    const drv::Device& dev) {
  const std::string name = interfaceName(dev.ID);
  std::shared_ptr<drv::CVSelfProgrammer> prog =
      drv::MatchCVSelfProgrammer(s_.treiber().registry().get(), dev);
  if (!prog) {
    writeJSONError(w, 400, "zubehoer_cv_fehlt",
                   name + " hat kein Programmiergleis — Zubehör-CVs gehen dort nur am Hauptgleis "
                          "(POM).");
    return std::nullopt;
  }
  const base::Context& ctx = r.context();
  // Comes before the busy flag is taken, so a refusal here leaves nothing to release.
  if (!s_.decoder().cvProgVorab(ctx, w, prog, cvAnhaltenGewollt(r), dev)) return std::nullopt;
  // The loco jobs use the same programming track: their CV reads would interleave with these.
  auto [frei, code, text] = zubehoerCVBelegen(dev.ID, false, true);
  if (!code.empty()) {
    writeJSONError(w, 409, code, text);
    return std::nullopt;
  }
  const std::vector<std::string> zaehlungen = zubehoerProgZaehlungen(dev.ID);
  // Filled only if the counting is certain. With several or none it stays empty, and the sentences
  // and ranges below are built without a definite counting.
  const std::string zaehlung = zaehlungen.size() == 1 ? zaehlungen[0] : "";
  progIdentitaet id =
      zubehoerProgIdentitaetPruefen(ctx, *prog, zaehlungen, req.Adresse, dev, req.CV, schreibt);
  // The flag goes back first, then a cancelled request ends silently, and a real failure is logged
  // and answered.
  if (id.fehler) {
    frei();
    if (ctx.err()) return std::nullopt;
    s_.logf("Zubehör-CV: Identität am Programmiergleis (%s) nicht gelesen: %v", name, *id.fehler);
    zubehoerFehlerAntwort(w, *id.fehler, name + " hat die Identitätsfrage nicht angenommen: ");
    return std::nullopt;
  }
  // Both flags are needed: passt has no meaning while geprueft is false, and a decoder that could
  // not be checked must not be reported as foreign.
  if (id.geprueft && !id.passt) {
    frei();
    json::Value::Object a{
        {"ok", false},
        {"code", "fremder_decoder"},
        {"message", base::sprintf("Auf dem Programmiergleis liegt %s, erwartet war %s. Nichts "
                                  "gelesen, nichts geschrieben.",
                                  progDecoderSatz(id.gelesen, zaehlung),
                                  progDecoderSatz(id.erwartet, zaehlung))},
        {"gelesen", id.gelesen},
        {"erwartet", id.erwartet}};
    // The turnout ranges are extras for display. If a number has no range under this counting, the
    // fields are left out and the refusal stands all the same.
    if (auto b = zubehoerAdressenVonDecoder(id.gelesen, zaehlung)) {
      a["gelesenVon"] = b->first;
      a["gelesenBis"] = b->second;
    }
    if (auto b = zubehoerAdressenVonDecoder(id.erwartet, zaehlung)) {
      a["erwartetVon"] = b->first;
      a["erwartetBis"] = b->second;
    }
    writeJSON(w, json::Value(std::move(a)), 424);
    return std::nullopt;
  }
  return progVorbereitet{std::move(prog), zaehlung, std::move(frei), std::move(id)};
}

// The flag taken in the preparation stays held until the value is remembered, so no other
// accessory CV access on this station comes between the identity check and the read.
void Zubehoer::zubehoerCVProgRead(http::ResponseWriter& w, http::Request& r,
                                  const zubehoerCVAnfrage& req, const drv::Device& dev) {
  std::optional<progVorbereitet> p = zubehoerProgVorbereiten(w, r, false, req, dev);
  if (!p) return;
  const std::string name = interfaceName(dev.ID);
  const base::Context& ctx = r.context();
  base::Result<int64_t> v = p->prog->ReadCVProgTrack(ctx, dev, req.CV);
  if (!v) {
    p->frei();
    if (ctx.err()) return;
    if (istNack(v.error()))
      return writeJSONError(
          w, 504, "cv_nack",
          base::sprintf("Der Decoder auf dem Programmiergleis quittiert nicht (CV %d). Manche "
                        "Zubehör-Decoder brauchen eine Last am Ausgang — eine Weiche oder eine "
                        "Lampe anschließen und erneut versuchen.",
                        req.CV));
    s_.logf("Zubehör-CV %d am Programmiergleis (%s) nicht gelesen: %v", req.CV, name, v.error());
    zubehoerFehlerAntwort(w, v.error(), name + " hat die Leseanfrage nicht angenommen: ");
    return;
  }
  s_.logf("Zubehör-CV %d am Programmiergleis (%s) gelesen: %d.", req.CV, name, *v);
  json::Value::Object a{{"ok", true},         {"adresse", req.Adresse},
                        {"cv", req.CV},       {"wert", *v},
                        {"bestaetigt", true}, {"weg", "proggleis"},
                        {"hersteller", zubehoerHerstellerName(req.CV, *v)}};
  // A value is stored under the turnout address only if it is certain whose it is. With a reason
  // present it is shown, but not filed under a decoder it may not belong to.
  if (!p->id.grund.empty()) {
    merkHinweis(a, p->id.grund);
  } else {
    a["gemerkt"] = true;
    a["stand"] = zubehoerGelesenMerken(dev.ID, req, *v);
  }
  p->frei();
  writeJSON(w, json::Value(std::move(a)));
}

// Tells apart four outcomes of the write: cancelled, refused by the station, not acknowledged by
// the decoder, and accepted. The first and third leave open what the decoder now holds, so they
// drop remembered values instead of storing one.
void Zubehoer::zubehoerCVProgWrite(http::ResponseWriter& w, http::Request& r,
                                   const zubehoerCVAnfrage& req, const drv::Device& dev) {
  std::optional<progVorbereitet> p = zubehoerProgVorbereiten(w, r, true, req, dev);
  if (!p) return;
  const std::string name = interfaceName(dev.ID);
  const base::Context& ctx = r.context();
  const std::string_view art = zubehoerCVOhneRuecklesen(req.CV);
  base::Result<void> ok = p->prog->WriteCVProgTrack(ctx, dev, req.CV, req.Wert);
  const bool nack = !ok && istNack(ok.error());
  // Not every programmer can say whether the decoder acknowledged. If the interface is missing or
  // answers no, meldet is false and a successful write must not be called acknowledged.
  auto* q = dynamic_cast<drv::CVProgSchreibQuittung*>(p->prog.get());
  const bool meldet = q && q->ProgSchreibenQuittiert();
  const bool quittiert = meldet && !nack;
  // Comes before the general error branch, because a cancelled write may already have taken
  // effect, while a refused one leaves the memory untouched.
  if (!ok && ctx.err()) {
    s_.logf("Zubehör-CV %d am Programmiergleis (%s) → %d: Anfrage abgebrochen — ob es gesendet "
            "wurde, ist offen.",
            req.CV, name, req.Wert);
    // A reset or new address puts all remembered values of the decoder in doubt, an ordinary CV
    // just its own. The amount forgotten follows from that.
    if (!art.empty()) {
      const int64_t n = zubehoerCVVergessen(
          dev.ID, req.Proto, zubehoerDecoderAdressenVon(dev.ID, req.Proto, req.Adresse));
      s_.logf("Zubehör-CV %d am Programmiergleis (%s): %s abgebrochen — Gedächtnis dieses "
              "Decoders vorsorglich vergessen (%d Werte).",
              req.CV, name, art, n);
    } else {
      const int64_t n = zubehoerCVVergessenCV(dev.ID, req.Proto, req.Adresse, req.CV);
      s_.logf("Zubehör-CV %d am Programmiergleis (%s): Schreiben abgebrochen — gemerkter Wert "
              "dieser CV vorsorglich vergessen (%d).",
              req.CV, name, n);
    }
    return;
  }
  // A missing acknowledgement is let through: the command went out, so it is answered below as an
  // open outcome and not as an error.
  if (!ok && !nack) {
    p->frei();
    s_.logf("Zubehör-CV %d am Programmiergleis (%s) nicht geschrieben: %v", req.CV, name,
            ok.error());
    zubehoerFehlerAntwort(w, ok.error(), name + " hat das Schreiben nicht angenommen: ");
    return;
  }
  json::Value::Object a{{"ok", true},          {"adresse", req.Adresse}, {"cv", req.CV},
                        {"wert", req.Wert},    {"weg", "proggleis"},     {"bestaetigt", false},
                        {"gemerkt", false}};
  const std::string& grund = p->id.grund;
  // Placed before the branch for missing acknowledgement, so that a reset or address change clears
  // the memory even if the decoder did not confirm it.
  if (!art.empty()) {
    // The field is left out if the station does not report acknowledgements, so false means a real
    // "no".
    if (meldet) a["quittiert"] = quittiert;
    s_.logf("Zubehör-CV %d am Programmiergleis (%s) auf %d geschrieben (%s, %s) — Gedächtnis "
            "dieses Decoders vergessen.",
            req.CV, name, req.Wert, art,
            !meldet ? "Quittung meldet die Zentrale nicht"
                    : quittiert ? "quittiert" : "NICHT quittiert");
    std::string satz =
        art == "reset"
            ? "Der Decoder auf dem Programmiergleis ist auf Werkswerte zurückgesetzt — ein "
              "Rücklesen zeigt wieder die Herstellerkennung, nie den Schreibwert. Das Gedächtnis "
              "dieses Eintrags ist gelöscht."
            : "Adress-CV auf dem Programmiergleis geschrieben — der Decoder hört danach auf die "
              "neue Adresse. Dort adressiert nichts, also traf es den Decoder, der aufliegt; das "
              "Gedächtnis dieses Eintrags ist gelöscht.";
    if (meldet && !quittiert) satz += " Der Decoder hat nicht quittiert — ob es ankam, ist offen.";
    a["hinweisCode"] = std::string(art);
    a["hinweis"] = std::move(satz);
    zubehoerNeueWeichen(a, dev.ID, req.Proto, req.Adresse, req.CV, req.Wert);
    // Adds why the decoder could not be identified with certainty. It uses fields of its own, so
    // the hint about the address or reset stays in place.
    if (!grund.empty()) merkHinweis(a, grund);
    a["vergessen"] = zubehoerCVVergessen(
        dev.ID, req.Proto, zubehoerDecoderAdressenVon(dev.ID, req.Proto, req.Adresse));
    p->frei();
    return writeJSON(w, json::Value(std::move(a)));
  }
  // No read-back is tried after a missing acknowledgement. The old value of this CV is forgotten,
  // as it may or may not have been overwritten.
  if (nack) {
    s_.logf("Zubehör-CV %d am Programmiergleis (%s) auf %d geschrieben — der Decoder hat nicht "
            "quittiert.",
            req.CV, name, req.Wert);
    a["hinweisCode"] = "unbestaetigt";
    a["hinweis"] = base::sprintf(
        "CV %d auf %d geschrieben, aber der Decoder hat nicht quittiert — ob es ankam, ist offen. "
        "Nicht gemerkt. Manche Zubehör-Decoder brauchen eine Last am Ausgang.",
        req.CV, req.Wert);
    // "stumm" would repeat what the hint just set already says about missing answers and a load at
    // the output. Other reasons add something new.
    if (!grund.empty() && grund != "stumm") merkHinweis(a, grund);
    a["vergessen"] = zubehoerCVVergessenCV(dev.ID, req.Proto, req.Adresse, req.CV);
    p->frei();
    return writeJSON(w, json::Value(std::move(a)));
  }
  s_.logf("Zubehör-CV %d am Programmiergleis (%s) auf %d geschrieben.", req.CV, name, req.Wert);
  // As on the main track, the record starts as "angenommen" and changes only with a read-back that
  // delivers a value.
  zubehoerCVWertStand merk = zubehoerStandFuer(dev.ID, req, req.Wert, "angenommen");
  if (req.Pruefen == false) {
    a["hinweisCode"] = "ohne_pruefen";
    a["hinweis"] = "Auf dem Programmiergleis geschrieben — auf Wunsch nicht zurückgelesen.";
  } else {
    // No pause and no listener check are needed here, unlike on the main track: the programming
    // track read returns the value itself.
    base::Result<int64_t> v = p->prog->ReadCVProgTrack(ctx, dev, req.CV);
    if (!v && ctx.err()) {
      s_.logf("Zubehör-CV %d am Programmiergleis (%s): Rücklesen abgebrochen (Anfrage beendet) — "
              "%d quittiert, unbestätigt.",
              req.CV, name, req.Wert);
      // The write had gone through before the request ended, so it still has to be reflected. With
      // an identified decoder it is kept as accepted; otherwise the stored value of this CV is
      // dropped, because it may be the one just overwritten.
      if (!grund.empty())
        (void)zubehoerCVVergessenCV(dev.ID, req.Proto, req.Adresse, req.CV);
      else
        (void)zubehoerCVMerken(merk);
      return;
    }
    if (!v) {
      // The write succeeded but the read did not. How much can be claimed depends on whether the
      // station reports acknowledgements, hence two codes; merk stays "angenommen" in both.
      if (quittiert) {
        a["hinweisCode"] = "ruecklesen_still";
        a["hinweis"] = base::sprintf("CV %d auf %d geschrieben und quittiert, aber das Zurücklesen "
                                     "kam nicht an — ob der Wert steht, ist offen.",
                                     req.CV, req.Wert);
      } else {
        a["hinweisCode"] = "nur_angenommen";
        a["hinweis"] = base::sprintf(
            "CV %d auf %d gesendet. Diese Zentrale meldet keine Quittung des Decoders, und das "
            "Zurücklesen kam nicht an — ob der Wert steht, ist offen.",
            req.CV, req.Wert);
      }
      s_.logf("Zubehör-CV %d am Programmiergleis (%s): Rücklesen gescheitert (%v) — %d quittiert, "
              "nicht zurückgelesen.",
              req.CV, name, v.error(), req.Wert);
    } else if (*v == req.Wert) {
      merk.Art = "bestaetigt";
      a["bestaetigt"] = true;
      a["gelesen"] = *v;
      a["hinweisCode"] = "bestaetigt";
      a["hinweis"] = "Zurückgelesen — der Decoder hat den Wert übernommen.";
    } else {
      // Keeps the decoder's value as the current one and the sent one beside it: 10 sent and 8
      // read back gives Wert 8 and Gesendet 10.
      merk.Art = "abweichend";
      merk.Wert = *v;
      merk.Gesendet = req.Wert;
      a["gelesen"] = *v;
      a["hinweisCode"] = "abweichend";
      a["hinweis"] = base::sprintf(
          "Zurückgelesen: der Decoder meldet %d statt %d — nicht übernommen (nur lesen? außerhalb "
          "des Bereichs? siehe Handbuch).",
          *v, req.Wert);
    }
  }
  // Reported in both cases below, so the client learns the outcome even if nothing is remembered.
  a["art"] = merk.Art;
  // If it is unsure who was written to, the new value must not be filed under this address, but
  // the old one may no longer hold either. Forgetting it is the way that claims neither.
  if (!grund.empty()) {
    merkHinweis(a, grund);
    a["vergessen"] = zubehoerCVVergessenCV(dev.ID, req.Proto, req.Adresse, req.CV);
  } else {
    a["gemerkt"] = true;
    a["stand"] = zubehoerStandWert(zubehoerCVMerken(merk));
  }
  // Released once the memory is up to date, and before the answer, so a follow-up request from the
  // same client is not turned away as busy.
  p->frei();
  writeJSON(w, json::Value(std::move(a)));
}

}  // namespace talvor::server

// The address order, its plan and the run of the plan; see adress_plan.h.
#include "server/decoder/adress_plan.h"

#include "base/format.h"
#include "base/json_record.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(adressSchritt, TALVOR_FIELD(Art, "art"), TALVOR_FIELD(CV, "cv"),
                   TALVOR_FIELD(Wert, "wert"), TALVOR_FIELD(Bit, "bit", json::kOmitEmpty),
                   TALVOR_FIELD(An, "an", json::kOmitEmpty), TALVOR_FIELD(Stand, "stand"),
                   TALVOR_FIELD(Gelesen, "gelesen", json::kOmitEmpty),
                   TALVOR_FIELD(Hinweis, "hinweis", json::kOmitEmpty));

namespace {

inline constexpr int64_t kHoechsteAdresse = 10239;
inline constexpr int64_t kHoechsteKurze = 127;
// The masks 0x20 in bit5 and in the bit step mean this same bit and must change with it.
inline constexpr int64_t kAdressBit = 5;

}  // namespace

// An order without its own short limit uses 127. This border decides throughout the plan whether
// an address lives in CV 1 or in CV 17/18.
int64_t adressKurzGrenze(const adressAuftrag& a) {
  return a.KurzMax > 0 ? a.KurzMax : kHoechsteKurze;
}
bool adresseLang(const adressAuftrag& a, int64_t adresse) { return adresse > adressKurzGrenze(a); }
// The two top bits mark CV 17 as part of a long address. For 1234 the high part is 4, stored as 4
// | 192 = 196, and adressLo gives 210.
int64_t adressHi(int64_t n) { return ((n / 256) & 0x3F) | 0xC0; }
int64_t adressLo(int64_t n) { return n & 0xFF; }

const base::Error& errLenzHauptgleis() {
  static const base::Error e(
      "Lenz-Decoder (CV 8 = 99) sperren das Programmieren auf dem Hauptgleis — bitte das "
      "Programmiergleis nehmen");
  return e;
}

std::optional<base::Error> adressAuftragPruefen(const adressAuftrag& a, bool hauptgleis,
                                                int64_t cv8) {
  const int64_t max = a.NeuMax > 0 ? a.NeuMax : kHoechsteAdresse;
  if (a.Neu <= 0 || a.Neu > max)
    return base::errorf("Adresse %d gibt es nicht — hier gehen 1 bis %d", a.Neu, max);
  // The programming track needs nothing but a valid new address: the old one may be missing or
  // equal to the new one.
  if (!hauptgleis) return std::nullopt;
  if (a.Alt <= 0)
    return base::Error(
        "die Lok hat noch keine Adresse — auf dem Hauptgleis wird sie über ihre Adresse "
        "angesprochen, bitte das Programmiergleis nehmen");
  if (a.Alt == a.Neu) return base::errorf("die Lok hat schon die Adresse %d", a.Neu);
  if (cv8 == 99) return errLenzHauptgleis();
  if (adresseLang(a, a.Alt) && adresseLang(a, a.Neu) &&
      (a.Zwischen <= 0 || a.Zwischen > adressKurzGrenze(a)))
    return base::Error("keine freie kurze Adresse für den Zwischenschritt gefunden");
  return std::nullopt;
}

// On the main track each step carries in An the address the decoder answers to at that point, so
// the order of steps and their addresses belong together. The plan is only data; adresseAusfuehren
// runs it.
std::vector<adressSchritt> adressPlan(const adressAuftrag& a, bool hauptgleis, bool hersteller) {
  std::vector<adressSchritt> p;
  const auto schreiben = [&](int64_t cv, int64_t wert, int64_t an) {
    p.push_back({.Art = "schreiben", .CV = cv, .Wert = wert, .An = an});
  };
  const auto bit = [&](int64_t wert, int64_t an) {
    p.push_back({.Art = "bit", .CV = 29, .Wert = wert, .Bit = kAdressBit, .An = an});
  };
  const auto pruefen = [&](int64_t cv, int64_t wert, int64_t an) {
    p.push_back({.Art = "pruefen", .CV = cv, .Wert = wert, .An = an});
  };
  const bool neuLang = adresseLang(a, a.Neu);
  const auto pruefungen = [&](int64_t an) {
    if (neuLang) {
      pruefen(17, adressHi(a.Neu), an);
      pruefen(18, adressLo(a.Neu), an);
    } else {
      pruefen(1, a.Neu, an);
    }
  };
  if (!hauptgleis) {
    // CV 29 is read before any write, because its other bits must survive the change of bit 5. If
    // the reading fails, the decoder is still untouched.
    p.push_back({.Art = "konfig", .CV = 29});
    if (neuLang) {
      schreiben(17, adressHi(a.Neu), 0);
      schreiben(18, adressLo(a.Neu), 0);
    } else {
      schreiben(1, a.Neu, 0);
    }
    bit(neuLang ? 1 : 0, 0);
    pruefungen(0);
    // The expected value is not known while planning; -1 is replaced in the run by the CV 29
    // reached by then.
    pruefen(29, -1, 0);
    return p;
  }
  // Comes ahead of the first write, so a decoder that locks main track programming is recognised
  // while nothing has changed.
  if (hersteller) p.push_back({.Art = "hersteller", .CV = 8, .An = a.Alt});
  const bool altLang = adresseLang(a, a.Alt);
  if (!altLang && !neuLang) {
    // The new CV 1 takes effect at once, so no further write to the old address may follow.
    schreiben(1, a.Neu, a.Alt);
  } else if (altLang && !neuLang) {
    // CV 1 is not in use while bit 5 is set, so the decoder keeps answering to its old address
    // until the bit step switches it over.
    schreiben(1, a.Neu, a.Alt);
    bit(0, a.Alt);
  } else if (!altLang) {
    // CV 17 and 18 are prepared while the decoder still uses CV 1; switching the bit last makes
    // both take effect together.
    schreiben(17, adressHi(a.Neu), a.Alt);
    schreiben(18, adressLo(a.Neu), a.Alt);
    bit(1, a.Alt);
  } else {
    // Writing CV 17 and 18 while they are in use would move the decoder between the two writes:
    // from 1234 to 5678, the new CV 17 with the old CV 18 gives 22 * 256 + 210 = 5842. So it is
    // parked on a short address, gets both CVs there and is switched back.
    schreiben(1, a.Zwischen, a.Alt);
    bit(0, a.Alt);
    schreiben(17, adressHi(a.Neu), a.Zwischen);
    schreiben(18, adressLo(a.Neu), a.Zwischen);
    bit(1, a.Zwischen);
  }
  // Checking at the new address shows both that the values are stored and that the decoder answers
  // there.
  pruefungen(a.Neu);
  return p;
}

namespace {

// What the run knows of the decoder's address CVs.
struct adressBild {
  int64_t cv1 = 0, cv17 = 0, cv18 = 0;
  bool lang = false;
  // False on the programming track until CV 29 has been read; adresse() then returns 0 for
  // unknown.
  bool bekannt = false;

  int64_t adresse() const {
    if (!bekannt) return 0;
    return lang ? (cv17 & 0x3F) * 256 + cv18 : cv1;
  }
};

bool bit5(int64_t v) { return (v & 0x20) != 0; }

}  // namespace

// Works through the plan in place and reports each change of a step's state. The first hard error
// ends the run, leaving later steps as they were; the result still holds what was written up to
// then.
std::pair<adressErgebnis, std::optional<base::Error>> adresseAusfuehren(
    const base::Context& ctx, const adressWeg& weg, std::vector<adressSchritt>& plan,
    const adressAuftrag& a,
    const std::function<void(const std::vector<adressSchritt>&)>& fortschritt) {
  adressErgebnis e;
  adressBild bild;
  // On the main track the decoder is assumed to answer to the old address, so the picture is
  // complete from the start.
  if (weg.hauptgleis) {
    bild.bekannt = true;
    if (adresseLang(a, a.Alt)) {
      bild.lang = true;
      bild.cv17 = adressHi(a.Alt);
      bild.cv18 = adressLo(a.Alt);
    } else {
      bild.cv1 = a.Alt;
    }
  }
  const auto melden = [&] {
    if (fortschritt) fortschritt(plan);
  };
  const auto ende = [&](std::optional<base::Error> fehler) {
    e.lang = bild.lang;
    // After an error on the programming track the picture may lack CVs that were neither read nor
    // written, so no address is claimed. On the main track it follows from the old address and the
    // successful writes.
    e.hoertAuf = (!fehler || weg.hauptgleis) ? bild.adresse() : 0;
    return std::pair{e, std::move(fehler)};
  };

  for (adressSchritt& s : plan) {
    // Sets state and hint together, so a call without a hint clears the earlier one.
    const auto stand = [&](std::string st, std::string hinweis = {}) {
      s.Stand = std::move(st);
      s.Hinweis = std::move(hinweis);
      melden();
    };
    if (std::optional<base::Error> err = ctx.err()) {
      stand("fehler");
      return ende(base::errorf("abgebrochen: %w", *err));
    }
    stand("laeuft");
    if (s.Art == "hersteller") {
      base::Result<adressLesung> l = weg.lesen(ctx, s.An, 8);
      if (!l) {
        // Silence does not stop the order, as the manufacturer is only asked to rule out one case.
        stand("uebersprungen", "keineAntwort");
        continue;
      }
      s.Gelesen = l->wert;
      if (l->wert == 99) {
        stand("fehler");
        return ende(errLenzHauptgleis());
      }
      stand("fertig");
    } else if (s.Art == "konfig") {
      base::Result<adressLesung> l = weg.lesen(ctx, s.An, 29);
      if (!l) {
        stand("fehler");
        return ende(base::errorf(
            "CV 29 ließ sich nicht lesen (%w) — ohne ihn wären Fahrtrichtung, Fahrstufen und "
            "RailCom geraten; es wurde nichts geschrieben",
            l.error()));
      }
      s.Gelesen = l->wert;
      e.cv29 = l->wert;
      bild.bekannt = true;
      bild.lang = bit5(l->wert);
      stand("fertig");
    } else if (s.Art == "schreiben") {
      if (base::Result<void> ok = weg.schreiben(ctx, s.An, s.CV, s.Wert); !ok) {
        stand("fehler");
        return ende(base::errorf("CV %d = %d schreiben: %w", s.CV, s.Wert, ok.error()));
      }
      // Noted only after a successful write, since adressCVs passes these values into the record.
      e.geschrieben[s.CV] = s.Wert;
      if (s.CV == 1) bild.cv1 = s.Wert;
      if (s.CV == 17) bild.cv17 = s.Wert;
      if (s.CV == 18) bild.cv18 = s.Wert;
      if (s.CV == 29) {
        e.cv29 = s.Wert;
        bild.lang = bit5(s.Wert);
      }
      stand("fertig");
    } else if (s.Art == "bit") {
      const bool gewollt = s.Wert == 1;
      // Changes bit 5 alone: 6 becomes 38 when it is set, and 38 becomes 6 when it is cleared.
      const auto ziel = [&](int64_t m) { return gewollt ? (m | 0x20) : (m & ~int64_t{0x20}); };
      int64_t m = e.cv29;
      // A negative value means CV 29 is unknown. Without a bit function the whole byte must be
      // written, so an unconfirmed reading is refused: a wrong one would alter the other settings
      // too.
      if (m < 0 && !weg.bit) {
        base::Result<adressLesung> l = weg.lesen(ctx, s.An, 29);
        if (!l || !l->sicher) {
          stand("fehler");
          const std::string grund = l ? "keine sichere Antwort" : l.error().message();
          std::vector<base::Error> ursachen;
          if (!l) ursachen.push_back(l.error());
          return ende(base::Error::wrap(
              base::sprintf("CV 29 lässt sich auf dem Hauptgleis nicht sicher lesen (%s) — ohne "
                            "ihn ließe sich Bit 5 nur raten; bitte das Programmiergleis nehmen",
                            grund),
              std::move(ursachen)));
        }
        m = l->wert;
      }
      if (m >= 0) {
        const int64_t t = ziel(m);
        // The decoder already has the wanted bit, so the write is saved, but the result counts as
        // set.
        if (t == m) {
          e.bitGesetzt = true;
          bild.lang = gewollt;
          e.cv29 = m;
          stand("uebersprungen", "unveraendert");
          continue;
        }
        if (base::Result<void> ok = weg.schreiben(ctx, s.An, 29, t); !ok) {
          stand("fehler");
          return ende(base::errorf("CV 29 = %d schreiben: %w", t, ok.error()));
        }
        e.geschrieben[29] = t;
        e.bitGesetzt = true;
        bild.lang = gewollt;
        e.cv29 = t;
        stand("fertig");
        continue;
      }
      // Reached only with CV 29 unknown and a bit function present.
      if (base::Result<void> ok = weg.bit(ctx, s.An, 29, kAdressBit, gewollt); !ok) {
        stand("fehler");
        return ende(base::errorf("CV 29 Bit %d schreiben: %w", kAdressBit, ok.error()));
      }
      // Asks at the address used for the write. A decoder that took the bit has normally moved
      // away, so silence counts as success; a certain reading with the old bit shows that the
      // command was ignored. The whole byte is then written from that reading.
      base::Result<adressLesung> zurueck = weg.lesen(ctx, s.An, 29);
      if (zurueck && zurueck->sicher && bit5(zurueck->wert) != gewollt) {
        stand("laeuft", "bitIgnoriert");
        const int64_t t = ziel(zurueck->wert);
        if (base::Result<void> ok = weg.schreiben(ctx, s.An, 29, t); !ok) {
          stand("fehler", "bitIgnoriert");
          return ende(base::errorf("CV 29 = %d schreiben: %w", t, ok.error()));
        }
        base::Result<adressLesung> nochmal = weg.lesen(ctx, s.An, 29);
        // The same test after the byte write. If the old bit is still there, the decoder has not
        // moved, and the steps that follow would go to an address nobody answers to.
        if (nochmal && nochmal->sicher && bit5(nochmal->wert) != gewollt) {
          stand("fehler", "bitIgnoriert");
          return ende(base::errorf(
              "der Decoder übernimmt Bit %d in CV 29 auf dem Hauptgleis nicht (weder als Bit noch "
              "als ganzes Byte) — er hört weiter auf Adresse %d; bitte das Programmiergleis nehmen",
              kAdressBit, s.An));
        }
        e.geschrieben[29] = t;
        e.bitGesetzt = true;
        bild.lang = gewollt;
        e.cv29 = t;
        stand("fertig", "bitIgnoriert");
        continue;
      }
      // e.cv29 stays unknown here, as only the bit was sent; adressCVs fills the gap from the
      // record.
      e.bitGesetzt = true;
      bild.lang = gewollt;
      stand("fertig");
    } else if (s.Art == "pruefen") {
      if (s.CV == 29 && s.Wert < 0) s.Wert = e.cv29;
      const int64_t erwartet = s.Wert;
      base::Result<adressLesung> l = weg.lesen(ctx, s.An, s.CV);
      // A missing answer does not undo the writes, so the run goes on and the result is merely
      // marked as not verified.
      if (!l) {
        e.geprueft = false;
        stand("uebersprungen", "keineAntwort");
        continue;
      }
      s.Gelesen = l->wert;
      if (l->wert == erwartet) {
        stand("fertig");
      } else if (l->sicher) {
        e.geprueft = false;
        stand("fehler");
        return ende(
            base::errorf("Rücklesung: CV %d = %d statt %d — bitte die CVs lesen und nachsehen",
                         s.CV, l->wert, erwartet));
      } else {
        e.geprueft = false;
        stand("uebersprungen", "unsicher");
      }
    }
  }
  return ende(std::nullopt);
}

// Turns the run's result into record entries, all with the same read time. CV 29 is left out of
// the loop because it is added once below, also when it was read but not written.
std::vector<project::LocoCV> adressCVs(const adressErgebnis& e,
                                       const std::vector<project::LocoCV>& record, int64_t nowMs) {
  std::vector<project::LocoCV> out;
  for (const auto& [cv, wert] : e.geschrieben)
    if (cv != 29) out.push_back({.CV = cv, .Index = 0, .Value = wert, .ReadAt = nowMs});
  int64_t v = e.cv29;
  // With only the bit sent, the new byte is worked out from the recorded one: 6 becomes 38 for a
  // long address. Without a recorded CV 29 no entry is made, as the other bits are unknown.
  if (v < 0 && e.bitGesetzt) {
    for (const project::LocoCV& c : record)
      if (c.CV == 29 && c.Index == 0) v = e.lang ? (c.Value | 0x20) : (c.Value & ~int64_t{0x20});
  }
  if (v >= 0) out.push_back({.CV = 29, .Index = 0, .Value = v, .ReadAt = nowMs});
  return out;
}

}  // namespace talvor::server

// The address order's check, its plan and the run of the plan over scripted access ways.
#include "server/decoder/adress_plan.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "sirdal/driver/errors.h"

namespace talvor::server {
namespace {

// Turns address-change orders into step lists, runs them against a simulated decoder and compares
// steps, messages and CV values. adressAuftragPruefen accepts or refuses an order, adressPlan lays
// out its steps, and adresseAusfuehren works through them, updating state, hint and value in the
// same vector that the tests inspect afterwards. The decoder is a Skript whose callbacks share one
// CV map and one log, so the order and target of accesses can be checked. adressCVs turns a run's
// result into record entries. kurz flattens a plan to "kind CV=value@address" so whole plans
// compare as strings.
std::string kurz(const std::vector<adressSchritt>& p) {
  std::string s;
  for (const adressSchritt& x : p) {
    if (!s.empty()) s += "; ";
    s += base::sprintf("%s %d=%d@%d", x.Art, x.CV, x.Wert, x.An);
  }
  return s;
}

// A long address is split over two CVs: CV 17 holds 192 plus the high part, CV 18 the low byte.
// 1234 is 4 * 256 + 210, giving 196 and 210; 5678 is 22 * 256 + 46, giving 214 and 46. On the main
// track the checks go to the new address, on the programming track every target is 0.
TEST(AdressPlan, PlansFollowTheTrackAndTheKindOfAddress) {
  struct Fall {
    adressAuftrag a;
    bool haupt, hersteller;
    std::string_view plan;
  };
  // Between two long addresses the plan goes through the short address in Zwischen: CV 17 and 18
  // together form the active address, so writing them one by one at 1234 would lose the decoder
  // halfway. Long to short needs no detour, as CV 1 is inactive until bit 5 of CV 29 is cleared.
  // The 9 to 42 case asks for the "hersteller" step, but the programming track leaves it out; its
  // -1 is a value known only after CV 29 has been read.
  const Fall faelle[] = {
      {{.Alt = 3, .Neu = 1234},
       true,
       true,
       "hersteller 8=0@3; schreiben 17=196@3; schreiben 18=210@3; bit 29=1@3; "
       "pruefen 17=196@1234; pruefen 18=210@1234"},
      {{.Alt = 1234, .Neu = 5678, .Zwischen = 127},
       true,
       false,
       "schreiben 1=127@1234; bit 29=0@1234; schreiben 17=214@127; schreiben 18=46@127; "
       "bit 29=1@127; pruefen 17=214@5678; pruefen 18=46@5678"},
      {{.Alt = 1234, .Neu = 5}, true, false, "schreiben 1=5@1234; bit 29=0@1234; pruefen 1=5@5"},
      {{.Alt = 9, .Neu = 42},
       false,
       true,
       "konfig 29=0@0; schreiben 1=42@0; bit 29=0@0; pruefen 1=42@0; pruefen 29=-1@0"},
      {{.Alt = 3, .Neu = 127}, true, false, "schreiben 1=127@3; pruefen 1=127@127"},
      {{.Alt = 3, .Neu = 128},
       true,
       false,
       "schreiben 17=192@3; schreiben 18=128@3; bit 29=1@3; pruefen 17=192@128; "
       "pruefen 18=128@128"},
      // 99/9999: 100 is long.
      {{.Alt = 3, .Neu = 100, .NeuMax = 9999, .KurzMax = 99},
       true,
       false,
       "schreiben 17=192@3; schreiben 18=100@3; bit 29=1@3; pruefen 17=192@100; "
       "pruefen 18=100@100"},
  };
  for (const Fall& f : faelle) {
    EXPECT_FALSE(adressAuftragPruefen(f.a, f.haupt, -1)) << f.plan;
    EXPECT_EQ(kurz(adressPlan(f.a, f.haupt, f.hersteller)), f.plan);
  }
  // kurz leaves out Stand and Bit, so they are checked here on their own.
  for (const adressSchritt& s : adressPlan({.Alt = 3, .Neu = 1234}, true, true)) {
    EXPECT_EQ(s.Stand, "offen");
    EXPECT_EQ(s.Bit, s.Art == "bit" ? 5 : 0);
  }
}

// Four refusals hold on the main track only: an old address of 0, an unchanged address, a CV 8 of
// 99, and long to long without a usable Zwischen. The same orders pass on the programming track.
// Zwischen = 130 counts as unusable because the short range ends at 127 here.
TEST(AdressPlan, RefusalsNameTheLimitAndTheWayOut) {
  struct Fall {
    adressAuftrag a;
    bool haupt;
    int64_t cv8;
    std::string_view text;  // "" valid
  };
  // The upper limit comes from the order: 10000 fails with NeuMax 9999, while without that setting
  // 10240 is the first number too high.
  const Fall faelle[] = {
      {{.Alt = 3, .Neu = 10000, .NeuMax = 9999, .KurzMax = 99},
       true,
       -1,
       "Adresse 10000 gibt es nicht — hier gehen 1 bis 9999"},
      {{.Alt = 3, .Neu = 0}, false, -1, "Adresse 0 gibt es nicht — hier gehen 1 bis 10239"},
      {{.Alt = 3, .Neu = 10240}, true, -1, "Adresse 10240 gibt es nicht — hier gehen 1 bis 10239"},
      {{.Alt = 0, .Neu = 5},
       true,
       -1,
       "die Lok hat noch keine Adresse — auf dem Hauptgleis wird sie über ihre Adresse "
       "angesprochen, bitte das Programmiergleis nehmen"},
      {{.Alt = 0, .Neu = 5}, false, -1, ""},
      {{.Alt = 7, .Neu = 7}, true, -1, "die Lok hat schon die Adresse 7"},
      {{.Alt = 7, .Neu = 7}, false, -1, ""},
      {{.Alt = 7, .Neu = 8},
       true,
       99,
       "Lenz-Decoder (CV 8 = 99) sperren das Programmieren auf dem Hauptgleis — bitte das "
       "Programmiergleis nehmen"},
      {{.Alt = 7, .Neu = 8}, false, 99, ""},
      {{.Alt = 1234, .Neu = 5678},
       true,
       -1,
       "keine freie kurze Adresse für den Zwischenschritt gefunden"},
      {{.Alt = 1234, .Neu = 5678, .Zwischen = 130},
       true,
       -1,
       "keine freie kurze Adresse für den Zwischenschritt gefunden"},
      {{.Alt = 1234, .Neu = 5678}, false, -1, ""},
  };
  for (const Fall& f : faelle) {
    std::optional<base::Error> e = adressAuftragPruefen(f.a, f.haupt, f.cv8);
    EXPECT_EQ(e ? e->message() : "", f.text) << f.a.Alt << "→" << f.a.Neu;
  }
}

// A scripted decoder behind an access way: its CVs, optional refusals, and how it treats bits.
struct Skript {
  // Reading a CV that is not listed adds it with the value 0, as the map's operator[] does.
  std::map<int64_t, int64_t> cvs{};
  std::set<int64_t> stumm{};     // reads without answer
  std::set<int64_t> unsicher{};  // reads not certain
  // The CV whose write is refused with cv_nack; left empty it equals no CV number, so writes
  // succeed.
  std::optional<int64_t> schreibFehlerCV{};
  // A bit write is then still logged and answered with success, but the CV keeps its value.
  bool bitsIgnorieren = false;
  // Filled before the outcome is decided, so refused and silent requests count too: R29@3 is a
  // read, W29=38@3 a write, B29.5=true@3 a bit write.
  std::vector<std::string> log{};

  // The callbacks hold the this pointer, so the Skript must stay alive and in place while the way
  // is in use.
  adressWeg weg(bool haupt, bool mitBit) {
    adressWeg w;
    w.hauptgleis = haupt;
    w.lesen = [this](const base::Context&, int64_t an, int64_t cv) -> base::Result<adressLesung> {
      log.push_back(base::sprintf("R%d@%d", cv, an));
      if (stumm.contains(cv)) return base::fail("keine Antwort");
      return adressLesung{cvs[cv], !unsicher.contains(cv)};
    };
    w.schreiben = [this](const base::Context&, int64_t an, int64_t cv,
                         int64_t v) -> base::Result<void> {
      log.push_back(base::sprintf("W%d=%d@%d", cv, v, an));
      if (schreibFehlerCV == cv)
        return base::fail(sirdal::driver::CVFehler{.Code = "cv_nack", .Text = "nein"}.Error());
      cvs[cv] = v;
      return {};
    };
    // Otherwise w.bit stays empty, and the run has to read and write the whole byte instead.
    if (mitBit)
      w.bit = [this](const base::Context&, int64_t an, int64_t cv, int64_t bit,
                     bool v) -> base::Result<void> {
        log.push_back(base::sprintf("B%d.%d=%t@%d", cv, bit, v, an));
        if (!bitsIgnorieren) cvs[cv] = v ? (cvs[cv] | (1 << bit)) : (cvs[cv] & ~(1 << bit));
        return {};
      };
    return w;
  }
};

const adressSchritt& schritt(const std::vector<adressSchritt>& p, std::string_view art) {
  for (const adressSchritt& s : p)
    if (s.Art == art) return s;
  // Static, so the reference returned for a kind that does not occur stays valid after the call.
  static const adressSchritt leer;
  return leer;
}

// CV 29 starts at 6, with bit 5 clear. For 42 the bit already fits and no write is sent; for 1234
// the run writes 6 + 32 = 38.
TEST(AdressAusfuehren, ProgrammingTrackKeepsTheOtherBitsOfCV29) {
  for (int64_t neu : {42, 1234}) {
    Skript d{.cvs = {{29, 6}}};
    adressAuftrag a{.Neu = neu};
    std::vector<adressSchritt> plan = adressPlan(a, false, false);
    int aufrufe = 0;
    auto [e, fehler] = adresseAusfuehren(base::Context::background(), d.weg(false, false), plan, a,
                                         [&](const auto&) { ++aufrufe; });
    ASSERT_FALSE(fehler) << fehler->message();
    const adressSchritt& bit = schritt(plan, "bit");
    // The plan ends with the check of CV 29, whose expected value the run fills in once it knows
    // the byte.
    const adressSchritt& pruef29 = plan.back();
    EXPECT_EQ(e.hoertAuf, neu);
    EXPECT_TRUE(e.geprueft);
    if (neu == 42) {
      EXPECT_EQ(bit.Stand, "uebersprungen");
      EXPECT_EQ(bit.Hinweis, "unveraendert");
      EXPECT_FALSE(e.geschrieben.contains(29));
      EXPECT_EQ(pruef29.Wert, 6);
    } else {
      EXPECT_EQ(bit.Stand, "fertig");
      EXPECT_EQ(e.geschrieben.at(29), 38);
      EXPECT_EQ(pruef29.Wert, 38);
    }
    EXPECT_EQ(pruef29.Stand, "fertig");
    EXPECT_GE(aufrufe, static_cast<int>(plan.size()) * 2);
  }
}

TEST(AdressAusfuehren, MainTrackBitStep) {
  // Without a bit write: CV 29 is read at the old address and written whole.
  {
    Skript d{.cvs = {{29, 6}}};
    adressAuftrag a{.Alt = 3, .Neu = 1234};
    std::vector<adressSchritt> plan = adressPlan(a, true, false);
    auto [e, fehler] =
        adresseAusfuehren(base::Context::background(), d.weg(true, false), plan, a, nullptr);
    ASSERT_FALSE(fehler) << fehler->message();
    EXPECT_EQ(e.geschrieben.at(29), 38);
    // Entries 0 and 1 are the writes of CV 17 and 18. The decoder listens to 3 until bit 5 is set,
    // so CV 29 is still read and written there.
    EXPECT_EQ(d.log[2], "R29@3");
    EXPECT_EQ(d.log[3], "W29=38@3");
    EXPECT_EQ(e.hoertAuf, 1234);
  }
  // A decoder that ignores the bit write gets the whole byte.
  {
    Skript d{.cvs = {{29, 6}}, .bitsIgnorieren = true};
    adressAuftrag a{.Alt = 3, .Neu = 1234};
    std::vector<adressSchritt> plan = adressPlan(a, true, false);
    // Collects the third step's hint at each report, to show that it is passed on during the run
    // and not just left in the plan.
    std::vector<std::string> hinweise;
    auto [e, fehler] = adresseAusfuehren(
        base::Context::background(), d.weg(true, true), plan, a,
        [&](const std::vector<adressSchritt>& p) { hinweise.push_back(p[2].Hinweis); });
    ASSERT_FALSE(fehler) << fehler->message();
    EXPECT_EQ(plan[2].Stand, "fertig");
    EXPECT_EQ(plan[2].Hinweis, "bitIgnoriert");
    EXPECT_EQ(e.geschrieben.at(29), 38);
    EXPECT_NE(std::find(hinweise.begin(), hinweise.end(), "bitIgnoriert"), hinweise.end());
  }
}

TEST(AdressAusfuehren, FailuresAndMissingAnswers) {
  // A check without an answer: the run goes on, not checked.
  {
    // From 3 to 5 only CV 1 is written; that succeeds, and just the read-back is silent.
    Skript d{.cvs = {{29, 6}}, .stumm = {1}};
    adressAuftrag a{.Alt = 3, .Neu = 5};
    std::vector<adressSchritt> plan = adressPlan(a, true, false);
    auto [e, fehler] =
        adresseAusfuehren(base::Context::background(), d.weg(true, false), plan, a, nullptr);
    EXPECT_FALSE(fehler);
    EXPECT_FALSE(e.geprueft);
    EXPECT_EQ(plan.back().Hinweis, "keineAntwort");
  }
  // Long → short failing at the final check: the main track reports the new short address,
  // the programming track nothing.
  for (bool haupt : {true, false}) {
    // These values are the long address 1234: 38 has bit 5 set, and (196 - 192) * 256 + 210 is
    // 1234.
    Skript d{.cvs = {{29, 38}, {17, 196}, {18, 210}}};
    adressAuftrag a{.Alt = 1234, .Neu = 5};
    std::vector<adressSchritt> plan = adressPlan(a, haupt, false);
    // The decoder reads back another value at the check.
    d.weg(haupt, false);
    adressWeg w = d.weg(haupt, false);
    // Copied out and captured by value below; calling w.lesen from its own replacement would
    // recurse without end.
    auto lesen = w.lesen;
    w.lesen = [&, lesen](const base::Context& c, int64_t an,
                         int64_t cv) -> base::Result<adressLesung> {
      if (cv == 1) return adressLesung{77, true};
      return lesen(c, an, cv);
    };
    auto [e, fehler] = adresseAusfuehren(base::Context::background(), w, plan, a, nullptr);
    ASSERT_TRUE(fehler);
    EXPECT_EQ(fehler->message(),
              "Rücklesung: CV 1 = 77 statt 5 — bitte die CVs lesen und nachsehen");
    EXPECT_EQ(e.hoertAuf, haupt ? 5 : 0);
  }
  // "hersteller": silent → writes go ahead; 99 → stop before any write.
  {
    // The CV map starts without CV 1, so the 5 found at the end can only come from the write.
    Skript d{.stumm = {8}};
    adressAuftrag a{.Alt = 3, .Neu = 5};
    std::vector<adressSchritt> plan = adressPlan(a, true, true);
    auto [e, fehler] =
        adresseAusfuehren(base::Context::background(), d.weg(true, false), plan, a, nullptr);
    EXPECT_FALSE(fehler);
    EXPECT_EQ(plan[0].Stand, "uebersprungen");
    EXPECT_EQ(d.cvs[1], 5);
  }
  {
    Skript d{.cvs = {{8, 99}}};
    adressAuftrag a{.Alt = 3, .Neu = 5};
    std::vector<adressSchritt> plan = adressPlan(a, true, true);
    auto [e, fehler] =
        adresseAusfuehren(base::Context::background(), d.weg(true, false), plan, a, nullptr);
    ASSERT_TRUE(fehler);
    EXPECT_EQ(fehler->message(), errLenzHauptgleis().message());
    EXPECT_EQ(plan[1].Stand, "offen");
    // The single entry is the read of CV 8.
    EXPECT_EQ(d.log.size(), 1u);
  }
  // A write error keeps the driver's code reachable.
  {
    // Reading CV 29 as the first step still works; writing CV 1 as the second fails and ends the
    // run, so the third stays open.
    Skript d{.cvs = {{29, 6}}, .schreibFehlerCV = 1};
    adressAuftrag a{.Neu = 5};
    std::vector<adressSchritt> plan = adressPlan(a, false, false);
    auto [e, fehler] =
        adresseAusfuehren(base::Context::background(), d.weg(false, false), plan, a, nullptr);
    ASSERT_TRUE(fehler);
    EXPECT_EQ(fehler->message(), "CV 1 = 5 schreiben: nein");
    // The message gains the step as a prefix, but the driver's error stays in the chain and can be
    // looked up by type.
    ASSERT_NE(fehler->as<sirdal::driver::CVFehler>(), nullptr);
    EXPECT_EQ(plan[1].Stand, "fehler");
    EXPECT_EQ(plan[2].Stand, "offen");
  }
  // An ended context fails the next step.
  {
    Skript d{.cvs = {{29, 6}}};
    base::WithCancel wc = base::withCancel(base::Context::background());
    // Cancelled before the start, so the empty log shows that the context is looked at before the
    // first access.
    wc.cancel();
    adressAuftrag a{.Neu = 5};
    std::vector<adressSchritt> plan = adressPlan(a, false, false);
    auto [e, fehler] = adresseAusfuehren(wc.ctx, d.weg(false, false), plan, a, nullptr);
    ASSERT_TRUE(fehler);
    EXPECT_EQ(fehler->message(), "abgebrochen: context canceled");
    EXPECT_TRUE(d.log.empty());
  }
}

TEST(AdressCVs, CV29FromTheRecordWhenTheRunDidNotLearnIt) {
  // The bit was set but geschrieben has no CV 29, so the whole byte has to be worked out from the
  // record.
  adressErgebnis e{.lang = true, .geschrieben = {{17, 196}, {18, 210}}, .bitGesetzt = true};
  // Of two entries for the same CV the later one counts: 6 + 32 = 38, where the first would give
  // 34.
  std::vector<project::LocoCV> rec = {{.CV = 29, .Value = 2}, {.CV = 29, .Value = 6}};
  std::vector<project::LocoCV> cvs = adressCVs(e, rec, 1000);
  ASSERT_EQ(cvs.size(), 3u);
  EXPECT_EQ(cvs[2].CV, 29);
  EXPECT_EQ(cvs[2].Value, 38);
  EXPECT_EQ(cvs[2].ReadAt, 1000);
  // Without a record entry there is no CV 29 entry.
  EXPECT_EQ(adressCVs(e, {}, 1000).size(), 2u);
}

}  // namespace
}  // namespace talvor::server

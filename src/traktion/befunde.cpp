/*
 * Judges a train with several locomotives and produces the messages about what keeps them from
 * running evenly. traktionBefunde is the entry: it checks each locomotive's address, command
 * station and double use, then reads the speed curves of the lead and its followers into
 * traktionLokStand records and hands these to the comparisons of top speed, crawling speed,
 * starting and braking times and speed steps. Each finding is built through traktionBefundSatz,
 * and warnings are returned before hints. traktionAbgleich separately tells which kind of speed
 * matching the train gets. Speeds are calculated in km/h and converted only for the message text.
 */
#include "traktion/befunde.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "einheit/einheit.h"
#include "traktion/kurve.h"

namespace talvor::traktion {

TALVOR_JSON_FIELDS(traktionBefund, TALVOR_FIELD(Code, "code"), TALVOR_FIELD(Stufe, "stufe"),
                   TALVOR_FIELD(Satz, "satz"), TALVOR_FIELD(Zahlen, "zahlen", json::kOmitEmpty));

namespace {

// Tolerance for rounding, so that a value lying exactly on a limit is treated the same however it
// was calculated.
constexpr double kSpiel = 0.000000001;
constexpr std::string_view kWarnung = "warnung";
constexpr std::string_view kHinweis = "hinweis";

using zahlen = json::Map<std::string, double>;

// A speed for a message value: in the display unit.
std::string tempoText(double kmh) {
  // The numbers in `Zahlen` do not pass through here and stay in km/h whatever unit is displayed.
  return traktionZahl(einheit::IstUS() ? kmh / einheit::kKmhProMph : kmh);
}

std::string ganz(int64_t n) { return std::to_string(n); }

// An empty number map is passed on as null, so such a finding carries no numbers.
traktionBefund befund(std::string_view code, std::string_view stufe, std::string_view muster,
                      const wertPaare& paare, const zahlen& z = {}) {
  return traktionBefundSatz(std::string(code), std::string(stufe), z.empty() ? nullptr : &z, muster,
                            paare);
}

// Index of the lowest and of the highest value; the first wins on equal values.
template <class T, class F>
std::pair<size_t, size_t> tiefHoch(const std::vector<T>& v, F wert) {
  // An empty vector also gives {0, 0}, so callers must make sure there is at least one element
  // before they use the indexes.
  size_t tief = 0;
  size_t hoch = 0;
  for (size_t i = 1; i < v.size(); ++i) {
    if (wert(v[i]) < wert(v[tief])) tief = i;
    if (wert(v[i]) > wert(v[hoch])) hoch = i;
  }
  return {tief, hoch};
}

// 126 usable steps are shown as 128, the customary name of that mode; other counts, such as 28,
// pass unchanged.
int64_t stufenAnzeige(int64_t n) { return n == 126 ? 128 : n; }

}  // namespace

std::string traktionZugAnzeige(const project::Train& zug) {
  const std::string name(base::trimSpace(zug.Name));
  return name.empty() ? "Zug ohne Namen" : name;
}

// The limit looks at the value before rounding: 9.94 gives "9.9", 10.4 gives "10", and 9.96 still
// takes the one-decimal branch and gives "10.0".
std::string traktionZahl(double v) {
  return std::abs(v) >= 10 ? base::sprintf("%.0f", v) : base::sprintf("%.1f", v);
}

std::pair<satz::Satz, bool> traktionErsatzName(std::string_view wert) {
  for (std::string_view fest :
       {"Lok ohne Namen", "Zug ohne Namen", "Zentrale ohne Namen", "keine Fahr-Zentrale"}) {
    if (wert == fest) {
      satz::Satz s;
      s.Text = std::string(wert);
      s.Muster = std::string(wert);
      return {s, true};
    }
  }
  constexpr std::string_view kAdresse = "Lok Adresse ";
  if (!wert.starts_with(kAdresse)) return {{}, false};
  const std::string_view n = wert.substr(kAdresse.size());
  // One leading sign is allowed, but at least one digit must follow: "Lok Adresse 3" and "Lok
  // Adresse -3" match, "Lok Adresse -" and "Lok Adresse 3a" do not.
  const size_t start = !n.empty() && (n[0] == '+' || n[0] == '-') ? 1 : 0;
  if (n.size() <= start || !std::all_of(n.begin() + static_cast<std::ptrdiff_t>(start), n.end(),
                                        [](char c) { return c >= '0' && c <= '9'; }))
    return {{}, false};
  return {satz::S("Lok Adresse {n}", "n", n), true};
}

// `z` may be null, which leaves `Zahlen` empty. When a name occurs twice in `paare`, the later
// value wins.
traktionBefund traktionBefundSatz(std::string code, std::string stufe, const zahlen* z,
                                  std::string_view muster, const wertPaare& paare) {
  // The text is filled from every value; placeholder names then move into the parts.
  json::Map<std::string, satz::Satz> alle;
  for (const auto& [name, wert] : paare) alle.insert_or_assign(name, satz::S(wert));
  satz::Satz s = satz::SMit(muster, alle);
  s.Teile = {};
  for (const auto& [name, wert] : paare) {
    auto [teil, ersatz] = traktionErsatzName(wert);
    if (ersatz) {
      s.Werte.erase(name);
      s.Teile.insert_or_assign(name, std::move(teil));
    } else {
      s.Teile.erase(name);
      if (s.Werte.isNull()) s.Werte = json::Map<std::string, std::string>::makeEmpty();
      s.Werte.insert_or_assign(name, wert);
    }
  }
  traktionBefund b{
      .Code = std::move(code), .Stufe = std::move(stufe), .Satz = std::move(s), .Zahlen = {}};
  if (z != nullptr) b.Zahlen = *z;
  return b;
}

// Without a usable curve the function returns early and the speeds keep their initial values, so
// readers must look at `kurve` before they trust `vmax`, `kmh1` or `letzte`.
traktionLokStand traktionStand(const traktionMitglied& m) {
  traktionLokStand st{.m = m};
  const traktionKurve vor = traktionKurveGelesen(m.lok, true, m.stufen, kNeutral);
  const traktionKurve rueck = traktionKurveGelesen(m.lok, false, m.stufen, kNeutral);
  st.kurve = vor.brauchbar() || rueck.brauchbar();
  if (!st.kurve) return st;
  // A reading falls back to the other direction, so with a curve both are usable here.
  const auto oben = static_cast<double>(m.stufen);
  // The slower direction counts, since the result has to hold both ways: 80 forwards and 72
  // backwards give 72.
  st.vmax = std::min(vor.kmhBei(oben), rueck.kmhBei(oben));
  // The crawling speed is taken from the forward curve alone.
  st.kmh1 = vor.kmhBei(1);
  st.letzte = std::min(vor.punktStufen.back(), rueck.punktStufen.back());
  // The curve counts as reaching only as far as the direction whose last point comes first.
  return st;
}

// Looks for other trains standing in a block whose lead has the same key as `m`. `m` may be any
// locomotive of this train, not just its lead. Trains without a placement or block are passed
// over, and this train is recognised by its ID.
std::vector<traktionBefund> traktionZweiZuege(const project::File* p, const project::Train* zug,
                                              std::string_view standard,
                                              const traktionMitglied& m) {
  std::vector<traktionBefund> aus;
  for (const project::Train& t : p->Trains) {
    if (t.ID == zug->ID || !t.Placement || t.Placement->BlockID.empty()) continue;
    const traktionLokListe andere = traktionLoks(p, &t, standard);
    // The lead test must come first: front() is valid only when the list has an entry.
    if (!andere.fuehrungDa || andere.loks.front().key != m.key) continue;
    aus.push_back(befund("zwei-zuege", kWarnung,
                         "Doppelt geführt: „{lok}“ ist zugleich Führungslok von „{zug}“ — beide "
                         "Züge schicken ihr Fahrbefehle",
                         {{"lok", m.name}, {"zug", traktionZugAnzeige(t)}}));
  }
  return aus;
}

// Reports one of two things: how far a follower caps the train below the lead's top speed or, when
// there is no cap in either direction and the lead has no curve, how far the known top speeds lie
// apart. Findings are appended to the two lists; what they already hold stays.
void traktionVmaxBefunde(const project::File* p, const project::Train* zug,
                         std::string_view standard, const std::vector<traktionLokStand>& staende,
                         std::vector<traktionBefund>& warnungen,
                         std::vector<traktionBefund>& hinweise) {
  const traktionLokListe l = traktionLoks(p, zug, standard);
  if (!l.fuehrungDa || l.loks.size() < 2) return;
  const traktionMitglied& fuehrung = l.loks.front();
  struct richtungStand {
    traktionDeckelErgebnis deckel;
    double oben = 0;
    std::string_view stufe{};  // empty: no finding
  };
  std::vector<richtungStand> r;
  // Forwards comes first, so r[0] is forwards and r[1] backwards in everything below.
  for (int64_t dir : {1, -1}) {
    richtungStand x{.deckel = traktionDeckelStufe(p, zug, standard, dir)};
    const traktionKurve kf = traktionKurveGelesen(fuehrung.lok, dir > 0, fuehrung.stufen, kHoch);
    // The cap is judged relative to the lead's own top speed, so without a usable lead curve there
    // is no finding for this direction, even if a cap exists.
    if (x.deckel.stufe >= 1 && kf.brauchbar()) {
      x.oben = kf.kmhBei(static_cast<double>(fuehrung.stufen));
      // With a lead that reaches 100 km/h, a cap of 49 is a warning, 50 to just under 70 a hint,
      // and 70 or more gives nothing.
      if (x.deckel.kmh < 0.5 * x.oben - kSpiel) {
        x.stufe = kWarnung;
      } else if (x.deckel.kmh < 0.7 * x.oben - kSpiel) {
        x.stufe = kHinweis;
      }
    }
    r.push_back(std::move(x));
  }
  const auto dazu = [&](const richtungStand& x, std::string_view muster) {
    traktionBefund b = befund("vmax-deckel", x.stufe, einheit::Satz(muster),
                              {{"kmh", tempoText(x.deckel.kmh)}, {"lok", x.deckel.name}},
                              {{"kmh", x.deckel.kmh},
                               {"fuehrung", x.oben},
                               {"stufe", static_cast<double>(x.deckel.stufe)}});
    (x.stufe == kWarnung ? warnungen : hinweise).push_back(std::move(b));
  };
  // Speeds are compared as displayed, so caps of 60.2 and 60.4 km/h both read "60" and give one
  // message without a direction. That message carries the forward numbers.
  const bool gleich = r[0].stufe == r[1].stufe && r[0].deckel.name == r[1].deckel.name &&
                      tempoText(r[0].deckel.kmh) == tempoText(r[1].deckel.kmh);
  if (gleich) {
    if (!r[0].stufe.empty())
      dazu(r[0], "Der Zug fährt höchstens {kmh} km/h, weil „{lok}“ nicht schneller kann");
  } else {
    if (!r[0].stufe.empty())
      dazu(r[0], "Vorwärts fährt der Zug höchstens {kmh} km/h, weil „{lok}“ nicht schneller kann");
    if (!r[1].stufe.empty())
      dazu(r[1], "Rückwärts fährt der Zug höchstens {kmh} km/h, weil „{lok}“ nicht schneller kann");
  }
  // A cap in either direction ends the check here, even when it was too mild for a finding,
  // because the text below says that the train is not limited.
  if (r[0].deckel.stufe >= 1 || r[1].deckel.stufe >= 1) return;
  if (traktionStand(fuehrung).kurve) return;
  std::vector<traktionLokStand> mit;
  for (const traktionLokStand& st : staende)
    if (st.kurve) mit.push_back(st);
  if (mit.empty()) return;
  // With a single entry both indexes are 0; the locomotive is compared with itself and the next
  // test ends the function.
  auto [tief, hoch] = tiefHoch(mit, [](const traktionLokStand& s) { return s.vmax; });
  const traktionLokStand& a = mit[hoch];
  const traktionLokStand& b = mit[tief];
  // The slowest must stay below 70 percent of the fastest: 69 against 100 km/h gives a hint, 70
  // does not. A fastest speed of 0 says nothing and is left out.
  if (a.vmax <= 0 || b.vmax >= 0.7 * a.vmax - kSpiel) return;
  hinweise.push_back(befund(
      "vmax-unterschied", kHinweis,
      einheit::Satz("Höchstgeschwindigkeiten weit auseinander: „{a}“ schafft {va} km/h, „{b}“ "
                    "nur {vb} km/h — ohne Kennlinie der Führungslok begrenzt Dravo-Talvor den Zug "
                    "nicht"),
      {{"a", a.m.name}, {"va", tempoText(a.vmax)}, {"b", b.m.name}, {"vb", tempoText(b.vmax)}},
      {{"vmin", b.vmax}, {"vmax", a.vmax}}));
}

// Compares the speeds on step 1 of the locomotives with a curve; fewer than two leave nothing to
// compare. The fastest one sets the slowest even speed of the train, so its value goes into the
// message.
std::optional<traktionBefund> traktionKriechBefund(const std::vector<traktionLokStand>& staende) {
  std::vector<traktionLokStand> mit;
  for (const traktionLokStand& st : staende)
    if (st.kurve) mit.push_back(st);
  if (mit.size() < 2) return std::nullopt;
  auto [tief, hoch] = tiefHoch(mit, [](const traktionLokStand& s) { return s.kmh1; });
  const double lo = mit[tief].kmh1;
  const double hi = mit[hoch].kmh1;
  // Both conditions must hold: at least double the speed and at least 3 km/h apart. 1 and 2.5 km/h
  // differ by too little, 3 and 6 km/h give a hint.
  if (hi < 2 * lo - kSpiel || hi - lo < 2.999999999) return std::nullopt;
  return befund("kriechtempo", kHinweis,
                einheit::Satz("Langsamer als {kmh} km/h kann der Zug nicht gleichmäßig fahren — "
                              "„{lok}“ fährt schon auf Fahrstufe 1 so schnell"),
                {{"kmh", tempoText(hi)}, {"lok", mit[hoch].m.name}}, {{"kmh", hi}, {"kmhMin", lo}});
}

// Serves both starting and braking; `anfahren` selects the time that is read, the code and the
// text.
std::optional<traktionBefund> traktionZeitBefund(const std::vector<traktionLokStand>& staende,
                                                 bool anfahren) {
  struct zeit {
    std::string name;
    double t = 0;
    double vmax = 0;
  };
  std::vector<zeit> z;
  bool alleMitKurve = true;
  for (const traktionLokStand& st : staende) {
    // A missing locomotive record counts as time 0, and times of 0 or less are left out as not
    // set.
    const double t = st.m.lok == nullptr ? 0 : (anfahren ? st.m.lok->AccelS : st.m.lok->DecelS);
    if (t <= 0) continue;
    z.push_back({st.m.name, t, st.vmax});
    // Placed after the skip, so a locomotive without a time does not prevent the scaling of the
    // others.
    alleMitKurve = alleMitKurve && st.kurve && st.vmax > 0;
  }
  if (z.size() < 2) return std::nullopt;
  // With every top speed known, compare the times to the same speed: the slowest one's top.
  if (alleMitKurve) {
    double b = z.front().vmax;
    for (const zeit& e : z) b = std::min(b, e.vmax);
    // Takes the speed as rising evenly over time. 10 s to 100 km/h and 4 s to 50 km/h become 5 s
    // and 4 s for 50 km/h: no finding, although the raw times differ by a factor of 2.5.
    for (zeit& e : z) e.t = e.t * b / e.vmax;
  }
  auto [kurz, lang] = tiefHoch(z, [](const zeit& e) { return e.t; });
  const double e = z[lang].t;
  const double h = z[kurz].t;
  // Needs at least double the time and at least one second between them: 2 and 4 s give a hint,
  // 0.3 and 0.9 s do not. The test of `h` also protects the division below.
  if (h <= 0 || e < 2 * h - kSpiel || e - h < 0.999999999) return std::nullopt;
  const std::string_view muster =
      anfahren ? "Anfahren sehr verschieden träge (CV 3): „{a}“ braucht für dasselbe Tempo "
                 "{faktor}-mal so lange wie „{b}“ — beim Anfahren laufen die Loks auseinander"
               : "Bremsen sehr verschieden träge (CV 4): „{a}“ braucht für dasselbe Tempo "
                 "{faktor}-mal so lange wie „{b}“ — beim Bremsen laufen die Loks auseinander";
  // `sLang` and `sKurz` are the compared times, so after scaling they differ from the values
  // stored for the locomotives.
  return befund(anfahren ? "anfahrzeit" : "bremszeit", kHinweis, muster,
                {{"a", z[lang].name}, {"faktor", traktionZahl(e / h)}, {"b", z[kurz].name}},
                {{"faktor", e / h}, {"sLang", e}, {"sKurz", h}});
}

// Works without curves, since only the step counts matter. With three different counts, just the
// lowest and the highest are named.
std::optional<traktionBefund> traktionStufenBefund(const std::vector<traktionLokStand>& staende) {
  if (staende.size() < 2) return std::nullopt;
  auto [tief, hoch] = tiefHoch(staende, [](const traktionLokStand& s) { return s.m.stufen; });
  const traktionLokStand& a = staende[tief];
  const traktionLokStand& b = staende[hoch];
  if (a.m.stufen == b.m.stufen) return std::nullopt;
  const int64_t na = stufenAnzeige(a.m.stufen);
  const int64_t nb = stufenAnzeige(b.m.stufen);
  return befund("fahrstufen", kHinweis,
                "Verschiedene Fahrstufen: „{a}“ fährt mit {na}, „{b}“ mit {nb} Fahrstufen — "
                "Dravo-Talvor rechnet die Stufe für jede Lok um",
                {{"a", a.m.name}, {"na", ganz(na)}, {"b", b.m.name}, {"nb", ganz(nb)}},
                {{"a", static_cast<double>(na)}, {"b", static_cast<double>(nb)}});
}

// Gives an empty list for a null project or train and for a train with fewer than two entries.
// `zentrale` supplies the display name of a command station and must be callable, as it is used
// without a test.
std::vector<traktionBefund> traktionBefunde(const project::File* p, const project::Train* zug,
                                            std::string_view standard,
                                            const zentraleNamen& zentrale) {
  std::vector<traktionBefund> w;
  std::vector<traktionBefund> h;
  if (p == nullptr || zug == nullptr || zug->Locos.size() < 2) return w;
  const traktionLokListe l = traktionLoks(p, zug, standard);
  const std::string zugName = traktionZugAnzeige(*zug);
  int64_t fehlend = l.fehlend;
  if (!l.fuehrungDa) {
    w.push_back(befund("fuehrung-fehlt", kWarnung,
                       "Die Führungslok von „{zug}“ gibt es im Projekt nicht mehr — die anderen "
                       "Loks bekommen keine abgeglichenen Fahrbefehle",
                       {{"zug", zugName}}));
    // The missing lead has its own warning and is taken out of the count: with the lead and one
    // other gone, `fehlend` falls from 2 to 1 and the hint names one.
    --fehlend;
  }
  if (fehlend > 0)
    h.push_back(befund("lok-fehlt", kHinweis,
                       "Zu „{zug}“ gehören Loks, die es im Projekt nicht mehr gibt ({n}) — sie "
                       "bekommen keine Fahrbefehle",
                       {{"zug", zugName}, {"n", ganz(fehlend)}},
                       {{"anzahl", static_cast<double>(fehlend)}}));
  // Maps a key to the name of the first locomotive that has it, so that a later one with the same
  // key can name its partner.
  std::map<std::string, std::string> gesehen;
  for (const traktionMitglied& m : l.loks) {
    // The three checks in this loop exclude each other through `continue`: a locomotive gets at
    // most one of these findings, and one that fails here is not looked up in other trains.
    if (m.addr <= 0) {
      w.push_back(befund("ohne-adresse", kWarnung,
                         "Keine Adresse bei „{lok}“ — diese Lok bekommt keine Fahrbefehle und "
                         "wird nur mitgezogen",
                         {{"lok", m.name}}));
      continue;
    }
    const traktionMitglied& f = l.loks.front();
    // Without the lead, front() is merely the first locomotive still present and no measure for
    // the others, so the comparison is skipped.
    if (l.fuehrungDa && traktionZentraleVon(m.key) != traktionZentraleVon(f.key)) {
      w.push_back(befund("andere-zentrale", kWarnung,
                         "Mehrfachtraktion nur an einer Zentrale — „{lok}“ hängt an {zentrale}, "
                         "„{fuehrung}“ an {zentrale2}",
                         {{"lok", m.name},
                          {"zentrale", zentrale(traktionZentraleVon(m.key))},
                          {"fuehrung", f.name},
                          {"zentrale2", zentrale(traktionZentraleVon(f.key))}}));
      continue;
    }
    if (auto it = gesehen.find(m.key); it != gesehen.end()) {
      h.push_back(befund("gleiche-adresse", kHinweis,
                         "Gleiche Adresse {adr} an derselben Zentrale bei „{a}“ und „{b}“ — "
                         "beide hören denselben Fahrbefehl, ein Abgleich zwischen ihnen ist nicht "
                         "möglich",
                         {{"adr", ganz(m.addr)}, {"a", it->second}, {"b", m.name}},
                         {{"adresse", static_cast<double>(m.addr)}}));
      continue;
    }
    gesehen.emplace(m.key, m.name);
    // Reached once per key, so two locomotives sharing an address do not report the same other
    // train twice.
    for (traktionBefund& b : traktionZweiZuege(p, zug, standard, m)) w.push_back(std::move(b));
  }
  // The comparisons below measure the followers against the lead and are left out altogether when
  // it is missing.
  if (l.fuehrungDa) {
    std::vector<traktionMitglied> teil;
    // The lead is added separately, ahead of the followers, and stays out when it has no address.
    if (l.loks.front().addr >= 1) teil.push_back(l.loks.front());
    for (const traktionMitglied& m : traktionMitlaeufer(l.loks)) teil.push_back(m);
    std::vector<traktionLokStand> staende;
    for (const traktionMitglied& m : teil) {
      traktionLokStand st = traktionStand(m);
      if (!st.kurve) {
        h.push_back(befund("ohne-kennlinie", kHinweis,
                           "Keine brauchbare Kennlinie bei „{lok}“ — Abgleich nicht möglich, die "
                           "Loks fahren anteilig gleiche Fahrstufe",
                           {{"lok", m.name}}));
      } else if (0.8 * static_cast<double>(m.stufen) - kSpiel > static_cast<double>(st.letzte)) {
        // The curve should reach 80 percent of the steps: with 126 steps the limit is 100.8, so a
        // last point at 100 gives the hint and one at 101 does not.
        h.push_back(befund("kennlinie-kurz", kHinweis,
                           "Die Kennlinie von „{lok}“ reicht nur bis Fahrstufe {n} — darüber "
                           "schätzt Dravo-Talvor das Tempo",
                           {{"lok", m.name}, {"n", ganz(st.letzte)}},
                           {{"bis", static_cast<double>(st.letzte)}}));
      }
      // Locomotives without a curve are kept too: the time and step comparisons can use them, and
      // the speed comparisons filter them out themselves.
      staende.push_back(std::move(st));
    }
    traktionVmaxBefunde(p, zug, standard, staende, w, h);
    // Taken by value because the elements of an initializer list are const and could not be moved
    // from. The order of the calls is the order of the hints.
    for (std::optional<traktionBefund> b :
         {traktionKriechBefund(staende), traktionZeitBefund(staende, true),
          traktionZeitBefund(staende, false), traktionStufenBefund(staende)})
      if (b) h.push_back(std::move(*b));
  }
  for (traktionBefund& b : h) w.push_back(std::move(b));
  return w;
}

// The result is empty when the lead is missing or there are no followers, as nothing has to be
// matched then.
traktionAbgleichErgebnis traktionAbgleich(const project::File* p, const project::Train* zug,
                                          std::string_view standard) {
  const traktionLokListe l = traktionLoks(p, zug, standard);
  if (!l.fuehrungDa) return {};
  const std::vector<traktionMitglied> mit = traktionMitlaeufer(l.loks);
  if (mit.empty()) return {};
  const auto ergebnis = [](std::string modus, std::string_view text) {
    return traktionAbgleichErgebnis{std::move(modus), satz::S(text)};
  };
  // The lead is tested first because its curve supplies the speed to match: without it the mode is
  // "anteilig", even if every follower has a curve.
  if (!traktionStand(l.loks.front()).kurve)
    return ergebnis("anteilig",
                    "Abgleich anteilig: ohne Kennlinie der Führungslok bekommt jede Lok die "
                    "anteilig gleiche Fahrstufe.");
  // One follower without a curve is enough for "gemischt"; "kennlinie" needs a usable curve for
  // the lead and all followers.
  for (const traktionMitglied& m : mit)
    if (!traktionStand(m).kurve)
      return ergebnis("gemischt",
                      "Abgleich über die Kennlinien — Loks ohne Kennlinie fahren die anteilig "
                      "gleiche Fahrstufe.");
  return ergebnis("kennlinie",
                  "Abgleich über die Kennlinien: jede Lok bekommt ihre eigene Fahrstufe für "
                  "dasselbe Tempo.");
}

}  // namespace talvor::traktion

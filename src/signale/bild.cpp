/*
 * Turns an aspect record into the text a signal part has to show, and that text back into words
 * for people. bildHaupt and bildVor pick the record's words by signal kind, and signalStufe may
 * append a speed step after "@". signalLageLabel takes such a picture apart again, so the " / "
 * and "@" marks written on one side must match those read on the other. The remaining functions
 * stand beside this path: they unify the wiring of both part types, settle the command mode, and
 * classify and word failed sends. Nothing is kept between calls.
 */
#include "signale/bild.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "base/format.h"
#include "einheit/einheit.h"

namespace talvor::signale {

namespace {

struct lageText {
  const char* wort;
  const char* label;
};
constexpr lageText kLagen[] = {
    {"halt", "Halt"},
    {"fahrt", "Fahrt frei"},
    {"langsam", "Langsamfahrt"},
    {"rangier", "Rangierfahrt"},
    {"vrHalt", "Halt erwarten"},
    {"vrFahrt", "Fahrt erwarten"},
    {"vrLangsam", "Langsamfahrt erwarten"},
    {"vrDunkel", "Vorsignal dunkel"},
};

// Accepts a text only when all of it is a number: "60" gives 60, while "60x" and an empty text
// give nothing.
std::optional<double> zahl(const std::string& t) {
  double v = 0;
  const char* ende = t.data() + t.size();
  auto [p, ec] = std::from_chars(t.data(), ende, v);
  if (ec != std::errc() || p != ende || t.empty()) return std::nullopt;
  return v;
}

// The result has at least one part: a picture without the separator, even an empty one, comes back
// whole.
std::vector<std::string> teileVon(const std::string& bild) {
  std::vector<std::string> aus;
  size_t von = 0;
  for (size_t bei; (bei = bild.find(" / ", von)) != std::string::npos; von = bei + 3)
    aus.push_back(bild.substr(von, bei - von));
  aus.push_back(bild.substr(von));
  return aus;
}

std::string kleinbuchstaben(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

}  // namespace

std::string signalBegriffWort(const std::string& wort) {
  for (const lageText& l : kLagen)
    if (wort == l.wort) return l.label;
  return wort;
}

// The binding points into `s` for its two tables, so `s` must outlive it. A missing address leaves
// `addr` at 0, which is why `ohneAddr` has to be asked first.
signalBindung bindungVon(const follower::FollowerSignal& s) {
  signalBindung b;
  b.itf = s.Itf;
  b.proto = s.Proto;
  b.modus = s.Modus;
  b.ohneAddr = !s.Addr || *s.Addr < 0;
  b.addr = s.Addr.value_or(0);
  b.aspekte = &s.Aspekte;
  b.basic = &s.Basic;
  return b;
}

signalBindung bindungVon(const follower::FollowerSignalTeil& t) {
  signalBindung b;
  b.itf = t.Itf;
  b.proto = t.Proto;
  b.modus = t.Modus;
  b.ohneAddr = !t.Addr;
  b.addr = t.Addr.value_or(0);
  b.aspekte = &t.Aspekte;
  b.basic = &t.Basic;
  return b;
}

std::string signalStufe(const std::vector<double>& stufen, const std::string& wort, double kmh) {
  if (stufen.empty() || kmh <= 0) return wort;
  if (wort != "langsam" && wort != "vrLangsam") return wort;
  double beste = 0;
  // The steps may stand in any order, as the largest fitting one wins. With steps 30, 40 and 60 in
  // km/h and a limit of 39.6, the bound is 40.1, so 40 is taken.
  for (double s : stufen)
    if (s > 0 && einheit::StufeKmh(s) <= kmh + 0.5 && s > beste) beste = s;
  if (beste <= 0) return wort;
  return base::sprintf("%s@%g", wort, beste);
}

std::string signalLageLabel(const std::string& bild) {
  std::string aus;
  for (const std::string& teil : teileVon(bild)) {
    std::string wort = teil;
    std::string zusatz;
    if (size_t at = teil.find('@'); at != std::string::npos) {
      wort = teil.substr(0, at);
      const std::string rest = teil.substr(at + 1);
      if (std::optional<double> v = zahl(rest)) {
        zusatz = " " + einheit::StufeText(*v);
      } else {
        // A suffix that is no number is still shown as it stands.
        zusatz = " " + rest + " km/h";
      }
    }
    if (!aus.empty()) aus += " + ";
    aus += signalBegriffWort(wort) + zusatz;
  }
  return aus;
}

// Pulse order counts: 12/0 then 13/1 gives "b:12/0:13/1", the reverse another text. The address is
// left out in aspect mode, so signatures compare only within one part.
std::string signalStellSignatur(const signalStellBefehl& b) {
  if (b.modus == "basic") {
    std::string s = "b";
    for (const FollowerSignalPuls& p : b.pulse) s += base::sprintf(":%d/%d", p.Addr, p.Pos);
    return s;
  }
  return base::sprintf("a:%d", b.aspekt);
}

std::string bildHaupt(const follower::FollowerSignal& s, const SignalStand& r) {
  const std::vector<double> stufen(s.Stufen.begin(), s.Stufen.end());
  if (s.Art == "vor") return signalStufe(stufen, r.Vor, r.VorKmh);
  // One decoder shows both words here, so without a distant word there is no picture at all. With
  // a separate distant part, the main word goes out alone below and bildVor supplies the other.
  if (s.Art == "kombi" && !s.Vor) {
    if (r.Vor.empty()) return "";
    return signalStufe(stufen, r.Haupt, r.Kmh) + " / " + signalStufe(stufen, r.Vor, r.VorKmh);
  }
  return signalStufe(stufen, r.Haupt, r.Kmh);
}

std::string bildVor(const follower::FollowerSignal& s, const SignalStand& r) {
  if (s.Art != "kombi" || !s.Vor || r.Vor.empty()) return "";
  const std::vector<double> stufen(s.Stufen.begin(), s.Stufen.end());
  return signalStufe(stufen, r.Vor, r.VorKmh);
}

std::string signalModusWirksam(const std::string& itf, const std::string& proto,
                               const std::string& modus, int64_t geraet) {
  if (itf.empty() || proto == "pv" || geraet < 0 || geraet == 9) return modus;
  // From here the configured mode only counts when it is "basic"; any other value, even an empty
  // one, ends as "ext" on device type 3 with protocol "dcc" or none.
  if (geraet != 3 || modus == "basic") return "basic";
  if (!proto.empty() && proto != "dcc") return "basic";
  return "ext";
}

int signalStoerArtText(const std::string& meldung, bool frist) {
  // Tested first, so this text wins over an expired deadline, and before lowering, because the
  // constant contains capitals.
  if (meldung.find(kKeineKnoten) != std::string::npos) return 2;
  if (frist) return 1;
  const std::string m = kleinbuchstaben(meldung);
  // "connection refused" counts as no answer (1), not as a refused command (0).
  for (const char* w : {"keine antwort", "nicht verbunden", "timeout", "timed out",
                        "connection refused", "unreachable", "no route to host"})
    if (m.find(w) != std::string::npos) return 1;
  return 0;
}

std::string signalStoerungSatz(const std::string& name, const std::string& label,
                               const std::string& zentrale, int art) {
  switch (art) {
    case 1:
      return base::sprintf("Signal %s: %s nicht gestellt — %s hat nicht geantwortet.", name, label,
                           zentrale);
    case 2:
      return base::sprintf("Signal %s: %s nicht gestellt — %s kann kein Zubehör schalten.", name,
                           label, zentrale);
    case 3:
      return base::sprintf(
          "Signal %s: %s nicht gestellt — %s kann den erweiterten Zubehörbefehl nicht. Im "
          "Signal-Inspektor die Standard-Adressen eintragen.",
          name, label, zentrale);
    // Kind 0 and every unknown kind end here.
    default:
      return base::sprintf("Signal %s: %s nicht gestellt — %s hat den Befehl abgelehnt.", name,
                           label, zentrale);
  }
}

}  // namespace talvor::signale

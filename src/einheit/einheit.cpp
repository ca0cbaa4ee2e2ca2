/*
 * Turns scale speeds in km/h into numbers and texts of the unit chosen by one atomic switch. The
 * public functions read that switch and hand the result to the unnamed-namespace helpers as a
 * plain flag, so number and unit within one text agree even if the switch changes meanwhile. Speed
 * levels go through a fixed mph table before rounding, other speeds through plain division.
 * Numbers become text in one place, which rearranges the shortest round-trip digits, and whole
 * sentences are converted by replacing the unit or each level in them.
 */
#include "einheit/einheit.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace talvor::einheit {
namespace {

std::atomic<bool> gUS{false};

struct StufePaar {
  double kmh;
  double mph;
};
constexpr std::array<StufePaar, 5> kStufen{{{40, 25}, {60, 40}, {70, 45}, {90, 55}, {100, 60}}};

double runden(double x) { return std::round(x); }  // halves away from zero

// The shortest digits that read back to d, laid out as Go prints a float: fixed notation, or
// (when allowed) exponent form for exponents below -4 or from 21 on.
std::string kuerzeste(double d, bool exponentErlaubt) {
  // Infinities and NaN have no digits to rearrange and keep the library's text.
  if (!std::isfinite(d)) return fmt::format("{}", d);
  std::string s = fmt::format("{}", d);
  std::string vorzeichen;
  if (!s.empty() && s[0] == '-') {
    vorzeichen = "-";
    s.erase(0, 1);
  }
  int exp = 0;
  // The library may itself choose exponent form, as in 1e+16; the exponent is cut off here and
  // added to the point position below.
  if (auto e = s.find('e'); e != std::string::npos) {
    exp = std::atoi(s.c_str() + e + 1);
    s.resize(e);
  }
  std::string ziffern;
  int punkt = static_cast<int>(s.size());
  if (auto p = s.find('.'); p != std::string::npos) {
    punkt = static_cast<int>(p);
    ziffern = s.substr(0, p) + s.substr(p + 1);
  } else {
    ziffern = s;
  }
  // punkt is the number of digits before the decimal point and may become negative. 0.05 yields
  // the digits 005 with punkt 1; dropping two leading zeros leaves 5 with punkt -1, which is
  // written as "0.", one zero and 5.
  punkt += exp;
  while (ziffern.size() > 1 && ziffern.front() == '0') {
    ziffern.erase(0, 1);
    --punkt;
  }
  while (ziffern.size() > 1 && ziffern.back() == '0') ziffern.pop_back();
  if (ziffern == "0") return vorzeichen + "0";
  const int n = static_cast<int>(ziffern.size());
  const int x = punkt - 1;
  if (exponentErlaubt && (x < -4 || x >= 21)) {
    std::string m = ziffern.substr(0, 1);
    if (n > 1) m += "." + ziffern.substr(1);
    return fmt::format("{}{}e{}{:02d}", vorzeichen, m, x < 0 ? '-' : '+', std::abs(x));
  }
  if (punkt <= 0) return vorzeichen + "0." + std::string(-punkt, '0') + ziffern;
  // Trailing zeros were dropped above and come back here: 40 is held as digit 4 with punkt 2.
  if (punkt >= n) return vorzeichen + ziffern + std::string(punkt - n, '0');
  return vorzeichen + ziffern.substr(0, punkt) + "." + ziffern.substr(punkt);
}

// alt must not be empty, since the search position advances by its length.
std::string ersetzeAlle(std::string_view text, std::string_view alt, std::string_view neu) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t i = text.find(alt, pos);
    if (i == std::string_view::npos) break;
    out.append(text.substr(pos, i - pos));
    out.append(neu);
    pos = i + alt.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

void Setzen(bool us) { gUS.store(us); }
bool IstUS() { return gUS.load(); }

namespace {
double wertIn(bool us, double kmh) { return us ? kmh / kKmhProMph : kmh; }

double tempoZahlIn(bool us, double kmh, int dezimalen) {
  if (dezimalen < 1) dezimalen = 0;
  const double f = std::pow(10.0, dezimalen);
  return runden(wertIn(us, kmh) * f) / f;
}

std::string stufeTextIn(bool us, double kmh) {
  if (us) return kuerzeste(StufeMph(kmh), true) + " mph";
  return kuerzeste(kmh, true) + " km/h";
}
}  // namespace

double Wert(double kmh) { return wertIn(IstUS(), kmh); }

// In km/h mode the value passes through unrounded; in mph mode 100 becomes 62.1.
double WertKurz(double kmh) {
  if (!IstUS()) return kmh;
  return runden(kmh / kKmhProMph * 10) / 10;
}

double TempoZahl(double kmh, int dezimalen) { return tempoZahlIn(IstUS(), kmh, dezimalen); }

std::string TempoEinheit() { return IstUS() ? "mph" : "km/h"; }

std::string Tempo(double kmh, int dezimalen) {
  const bool us = IstUS();
  return kuerzeste(tempoZahlIn(us, kmh, dezimalen), false) + (us ? " mph" : " km/h");
}

std::string Satz(std::string_view text) {
  if (!IstUS()) return std::string(text);
  return ersetzeAlle(text, "km/h", "mph");
}

double StufeMph(double kmh) {
  // Only an exact match takes the table value: 70 gives 45, where rounding would give 43.
  for (const StufePaar& p : kStufen)
    if (p.kmh == kmh) return p.mph;
  return runden(kmh / kKmhProMph);
}

// The result is usually not whole: 40 maps to 25 mph and comes back as 40.2336.
double StufeKmh(double kmh) {
  if (!IstUS()) return kmh;
  return StufeMph(kmh) * kKmhProMph;
}

std::string StufeText(double kmh) { return stufeTextIn(IstUS(), kmh); }

std::string StufenImText(std::string_view text) {
  if (!IstUS()) return std::string(text);
  static const RE2 muster(R"((\d+) km/h)");
  const re2::StringPiece eingabe(text.data(), text.size());
  re2::StringPiece teil[2];
  std::string out;
  size_t pos = 0;
  while (pos < text.size() && muster.Match(eingabe, pos, text.size(), RE2::UNANCHORED, teil, 2)) {
    // The match points into the memory of text, so the pointer difference is its offset there.
    const size_t start = static_cast<size_t>(teil[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    const std::string ziffern(teil[1].data(), teil[1].size());
    char* ende = nullptr;
    const double wert = std::strtod(ziffern.c_str(), &ende);
    // A digit run too long for a double reads as infinity; such a match is copied unchanged.
    if (ende == ziffern.c_str() || !std::isfinite(wert))
      out.append(teil[0].data(), teil[0].size());
    else
      out.append(stufeTextIn(true, wert));
    pos = start + teil[0].size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace talvor::einheit

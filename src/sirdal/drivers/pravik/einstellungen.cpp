#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "dravo/packet.h"
#include "sirdal/drivers/pravik/pravik.h"

namespace talvor::sirdal::drivers::pravik {

namespace {

uint8_t hi(int64_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }
uint8_t lo(int64_t v) { return static_cast<uint8_t>(v & 0xFF); }

constexpr int kPruefVersuche = 3;
constexpr size_t kKurvenNameMax = 16;

base::Error zuKurz() { return base::Error("Antwort zu kurz"); }

base::Result<void> ohneAntwort(const base::Result<std::vector<uint8_t>>& a) {
  if (!a) return base::fail(a.error());
  return {};
}

// Channels as packed: high bits in one byte (red 7–6 … white 1–0), then the four low bytes.
driver::LEDStart kanaeleLesen(int64_t time, std::span<const uint8_t> b) {
  const uint8_t h = b[0];
  return {time, ((h >> 6) & 3) << 8 | b[1], ((h >> 4) & 3) << 8 | b[2], ((h >> 2) & 3) << 8 | b[3],
          (h & 3) << 8 | b[4]};
}

}  // namespace

std::array<uint8_t, 5> kanaeleGepackt(int64_t r, int64_t g, int64_t b, int64_t w) {
  auto h2 = [](int64_t v) { return static_cast<uint8_t>((v >> 8) & 3); };
  return {static_cast<uint8_t>(h2(r) << 6 | h2(g) << 4 | h2(b) << 2 | h2(w)), lo(r), lo(g), lo(b),
          lo(w)};
}

base::Result<std::vector<uint8_t>> Driver::led(const driver::Device& dev, int64_t modul,
                                               uint8_t sub, std::vector<uint8_t> rest) {
  std::vector<uint8_t> p{lo(modul), sub};
  p.insert(p.end(), rest.begin(), rest.end());
  return anfrage(kCmdLED, std::move(p), dev);
}

base::Result<driver::GeraeteEinstellung> Driver::DeviceConfig(const driver::Ctx&,
                                                              driver::Device dev) {
  base::Result<std::vector<uint8_t>> a = anfrage(kCmdKonfig, {}, dev);
  if (!a) return base::fail(a.error());
  if (a->size() < 2) return base::fail(zuKurz());
  return driver::GeraeteEinstellung{(*a)[0], (*a)[1], a->size() > 2 ? (*a)[2] : uint8_t{0}};
}

base::Result<void> Driver::SetDeviceConfig(const driver::Ctx&, driver::Device dev, int64_t flags,
                                           int64_t schaltKonfig, int64_t globalDelay,
                                           int64_t schaltInit) {
  const auto& g = dravo::kWriteGuard;
  return ohneAntwort(
      anfrage(kCmdKonfigSchreiben,
              {g[0], g[1], lo(flags), lo(schaltKonfig), lo(globalDelay), lo(schaltInit)}, dev));
}

base::Result<void> Driver::SetGlobalDimm(const driver::Ctx&, driver::Device dev, int64_t stufe) {
  const auto& g = dravo::kWriteGuard;
  return ohneAntwort(anfrage(kCmdDimmSchreiben, {g[0], g[1], lo(stufe), 0}, dev));
}

base::Result<driver::DimmStand> Driver::DimmGet(const driver::Ctx&, driver::Device dev) {
  base::Result<std::vector<uint8_t>> a = anfrage(kCmdDimmLesen, {}, dev);
  if (!a) return base::fail(a.error());
  if (a->size() < 2) return base::fail("DimmGet: Antwort zu kurz");
  driver::DimmStand d{(*a)[0], {}};
  const size_t ende = std::min<size_t>(a->size(), 2 + size_t{(*a)[1]});
  d.stufen.assign(a->begin() + 2, a->begin() + static_cast<std::ptrdiff_t>(ende));
  return d;
}

base::Result<void> Driver::DimmSet(const driver::Ctx&, driver::Device dev, int64_t global,
                                   std::map<int64_t, int64_t> stufen) {
  if (stufen.empty()) return {};
  const auto& g = dravo::kWriteGuard;
  std::vector<uint8_t> p{g[0], g[1], lo(global), lo(static_cast<int64_t>(stufen.size()))};
  for (const auto& [ausgang, stufe] : stufen) {  // the map keeps them ascending
    p.push_back(hi(ausgang));
    p.push_back(lo(ausgang));
    p.push_back(lo(stufe));
  }
  return ohneAntwort(anfrage(kCmdDimmSchreiben, std::move(p), dev));
}

base::Result<driver::SimuZeit> Driver::SimuTime(const driver::Ctx&, driver::Device dev) {
  base::Result<std::vector<uint8_t>> a = anfrage(kCmdSimuZeit, {}, dev);
  if (!a) return base::fail(a.error());
  if (a->size() < 3) return base::fail(zuKurz());
  driver::SimuZeit z{(*a)[0] * 256 + (*a)[1], (*a)[2], 0};
  z.gemerkt = z.tempo != 0 ? z.tempo : a->size() > 3 ? (*a)[3] : 0;
  return z;
}

base::Result<void> Driver::SetSimuTime(const driver::Ctx&, driver::Device dev, int64_t ticks) {
  return ohneAntwort(anfrage(kCmdSimuZeitSetzen, {hi(ticks), lo(ticks)}, dev));
}

base::Result<void> Driver::SetSimuTempo(const driver::Ctx&, driver::Device dev, int64_t tempo) {
  return ohneAntwort(anfrage(kCmdSimuTempo, {lo(tempo)}, dev));
}

base::Result<driver::ModelClockState> Driver::ModelClockRead(const driver::Ctx& ctx,
                                                             driver::Device dev) {
  base::Result<driver::SimuZeit> z = SimuTime(ctx, dev);
  if (!z) return base::fail(z.error());
  driver::ModelClockState s;
  s.SekundeDesTages = ((2 * z->ticks) % 86400 + 86400) % 86400;
  s.Faktor = static_cast<double>(z->tempo);
  s.FaktorGemerkt = static_cast<double>(z->gemerkt);
  s.AufloesungSek = 2;
  s.FaktorMin = 0;
  s.FaktorMax = 250;
  s.Stellbar = true;
  s.Wochentag = 0;
  return s;
}

base::Result<void> Driver::ModelClockSet(const driver::Ctx& ctx, driver::Device dev,
                                         int64_t sekunde) {
  const int64_t s = (sekunde % 86400 + 86400) % 86400;
  return SetSimuTime(ctx, std::move(dev), s / 2);
}

base::Result<void> Driver::ModelClockSetFaktor(const driver::Ctx& ctx, driver::Device dev,
                                               double faktor) {
  const double r = std::isfinite(faktor) ? std::clamp(std::round(faktor), 0.0, 250.0) : 0.0;
  return SetSimuTempo(ctx, std::move(dev), static_cast<int64_t>(r));
}

base::Result<void> Driver::SetLEDChannels(const driver::Ctx&, driver::Device dev, int64_t modul,
                                          int64_t r, int64_t g, int64_t b, int64_t w) {
  std::array<uint8_t, 5> k = kanaeleGepackt(r, g, b, w);
  return ohneAntwort(led(dev, modul, kLEDKanaele, {k.begin(), k.end()}));
}

base::Result<std::string> Driver::LEDFirmware(const driver::Ctx&, driver::Device dev,
                                              int64_t modul) {
  base::Result<std::vector<uint8_t>> a = led(dev, modul, kLEDFirmware);
  if (!a) return base::fail(a.error());
  if (a->size() < 4) return base::fail(zuKurz());
  return base::sprintf("%02dV%02d.%02d", (*a)[1], (*a)[2], (*a)[3]);
}

base::Result<driver::LEDEffects> Driver::LEDEffectsGet(const driver::Ctx&, driver::Device dev,
                                                       int64_t modul) {
  base::Result<std::vector<uint8_t>> a = led(dev, modul, kLEDEffekte);
  if (!a) return base::fail(a.error());
  if (a->size() < 12) return base::fail(zuKurz());
  const std::vector<uint8_t>& b = *a;
  return driver::LEDEffects{b[1] | b[2] << 8,  b[3], b[4], b[5] | b[6] << 8, b[7],
                            b[9] | b[10] << 8, b[11]};
}

base::Result<void> Driver::LEDEffectsSet(const driver::Ctx& ctx, driver::Device dev, int64_t modul,
                                         driver::LEDEffects e) {
  const std::vector<uint8_t> p{0,
                               lo(e.BlitzDauer),
                               hi(e.BlitzDauer),
                               lo(e.BlitzInt),
                               lo(e.BlitzWahrsch),
                               lo(e.WolkeDauer),
                               hi(e.WolkeDauer),
                               lo(e.WolkeInt),
                               0,
                               lo(e.FeuerDauer),
                               hi(e.FeuerDauer),
                               lo(e.FeuerInt),
                               0,
                               0,
                               0,
                               0,
                               0};
  for (int v = 0; v < kPruefVersuche; ++v) {
    if (auto a = led(dev, modul, kLEDEffekteSchreiben, p); !a) return base::fail(a.error());
    if (base::Result<driver::LEDEffects> r = LEDEffectsGet(ctx, dev, modul); r && *r == e)
      return {};
  }
  return base::fail("Effekt-Parameter nicht bestätigt (Verify 0xF2)");
}

base::Result<driver::LEDStart> Driver::LEDStartGet(const driver::Ctx&, driver::Device dev,
                                                   int64_t modul) {
  base::Result<std::vector<uint8_t>> a = led(dev, modul, kLEDStart);
  if (!a) return base::fail(a.error());
  if (a->size() < 8) return base::fail(zuKurz());
  // High byte first, as the write sends it and as the curve points travel.
  return kanaeleLesen((*a)[1] * 256 + (*a)[2], std::span<const uint8_t>(*a).subspan(3, 5));
}

base::Result<void> Driver::LEDStartSet(const driver::Ctx& ctx, driver::Device dev, int64_t modul,
                                       driver::LEDStart s) {
  std::array<uint8_t, 5> k = kanaeleGepackt(s.R, s.G, s.B, s.W);
  std::vector<uint8_t> p{hi(s.Time), lo(s.Time)};
  p.insert(p.end(), k.begin(), k.end());
  for (int v = 0; v < kPruefVersuche; ++v) {
    if (auto a = led(dev, modul, kLEDStartSchreiben, p); !a) return base::fail(a.error());
    if (base::Result<driver::LEDStart> r = LEDStartGet(ctx, dev, modul); r && *r == s) return {};
  }
  return base::fail("Startwert nicht bestätigt (Verify 0xF3)");
}

base::Result<driver::LEDKurve> Driver::LEDCurveGet(const driver::Ctx&, driver::Device dev,
                                                   int64_t modul, int64_t kurve) {
  base::Result<std::vector<uint8_t>> info = led(dev, modul, kLEDKurvenInfo, {lo(kurve)});
  if (!info) return base::fail(info.error());
  if (info->size() < 2) return base::fail(zuKurz());
  driver::LEDKurve k;
  const int64_t punkte = (*info)[1] >> 4;
  if (info->size() >= 4) {
    const size_t l = std::min<size_t>((*info)[3], info->size() - 4);
    k.name = latin1Lesen(std::span<const uint8_t>(*info).subspan(4, l));
  }
  for (int64_t i = 0; i < punkte; ++i) {
    base::Result<std::vector<uint8_t>> a = led(dev, modul, kLEDPunkt, {lo(kurve + 16 * i)});
    if (!a) return base::fail(a.error());
    if (a->size() < 9) return base::fail(zuKurz());
    k.punkte.push_back(
        kanaeleLesen((*a)[2] * 256 + (*a)[3], std::span<const uint8_t>(*a).subspan(4, 5)));
  }
  return k;
}

base::Result<void> Driver::LEDCurveSet(const driver::Ctx&, driver::Device dev, int64_t modul,
                                       int64_t kurve, std::string name,
                                       std::vector<driver::LEDStart> punkte) {
  const auto anzahl = static_cast<int64_t>(punkte.size());
  if (anzahl < 1 || anzahl > 16)
    return base::fail(base::sprintf("Kurve braucht 1..16 Stützpunkte (waren %d)", anzahl));
  for (int64_t i = 0; i < anzahl; ++i) {
    const driver::LEDStart& s = punkte[static_cast<size_t>(i)];
    std::array<uint8_t, 5> k = kanaeleGepackt(s.R, s.G, s.B, s.W);
    std::vector<uint8_t> p{lo(kurve + 16 * i)};
    p.insert(p.end(), k.begin(), k.end());
    p.push_back(hi(s.Time));
    p.push_back(lo(s.Time));
    bool gut = false;
    for (int v = 0; v < kPruefVersuche && !gut; ++v) {
      if (auto a = led(dev, modul, kLEDPunktSchreiben, p); !a) return base::fail(a.error());
      base::Result<std::vector<uint8_t>> r = led(dev, modul, kLEDPunkt, {lo(kurve + 16 * i)});
      gut = r && r->size() >= 9 &&
            kanaeleLesen((*r)[2] * 256 + (*r)[3], std::span<const uint8_t>(*r).subspan(4, 5)) == s;
    }
    if (!gut) return base::fail(base::sprintf("Stützpunkt %d nicht bestätigt (Verify 0xF0)", i));
  }
  std::vector<uint8_t> n = latin1(name, kKurvenNameMax);
  std::vector<uint8_t> p{lo(kurve + 16 * anzahl), 0, static_cast<uint8_t>(n.size())};
  p.insert(p.end(), n.begin(), n.end());
  for (int v = 0; v < kPruefVersuche; ++v) {
    if (auto a = led(dev, modul, kLEDKurvenInfoSchreiben, p); !a) return base::fail(a.error());
    base::Result<std::vector<uint8_t>> r = led(dev, modul, kLEDKurvenInfo, {lo(kurve)});
    if (r && r->size() >= 2 && ((*r)[1] >> 4) == anzahl) return {};
  }
  return base::fail("Kurven-Info nicht bestätigt (Verify 0xF1)");
}

}  // namespace talvor::sirdal::drivers::pravik

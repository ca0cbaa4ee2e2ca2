#include "sirdal/drivers/ostrel/ereignisse.h"

#include "base/clock.h"
#include "base/select.h"
#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/ostrel.h"
#include "sirdal/drivers/ostrel/tabellen.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kZubehoerWarten = 250ms;

bool evt(const dravo::Packet& p, uint8_t cmd, size_t mindestens) {
  return p.Type == dravo::kEVT && p.Cmd == cmd && p.Payload.size() >= mindestens;
}

int64_t adresse(const json::Bytes& b) { return b[1] | (b[2] & 0x7F) << 8; }

}  // namespace

int64_t fahrstufenVon(uint8_t b0) {
  const int proto = b0 & 0x0F, stufe = b0 >> 4;
  if (proto == 1) return stufe == 1 ? 14 : stufe == 3 ? 28 : stufe == 4 ? 126 : 0;
  if (proto == 2) return stufe == 1 ? 14 : stufe == 3 ? 27 : stufe == 4 ? 28 : 0;
  return 0;
}

std::optional<std::vector<driver::LocoEvent>> decodeLocoEvent(const dravo::Packet& p,
                                                              base::Time at) {
  if (p.Type != dravo::kEVT || p.Payload.size() < 5 ||
      (p.Cmd != kCmdFahren && p.Cmd != kCmdFunktion))
    return std::nullopt;
  const auto& b = p.Payload;
  const int64_t a = adresse(b);
  std::vector<driver::LocoEvent> out;
  if (p.Cmd == kCmdFahren) {
    out.push_back({.Address = a,
                   .Kind = "speed",
                   .Speed = b[4],
                   .Direction = (b[3] & 0x80) ? "forward" : "reverse",
                   .Emergency = (b[3] & 0x40) != 0,
                   .SpeedSteps = fahrstufenVon(b[0]),
                   .At = at});
    return out;
  }
  if ((b[3] & 0x80) == 0) {
    out.push_back(
        {.Address = a, .Kind = "function", .Function = b[3], .FunctionOn = b[4] != 0, .At = at});
    return out;
  }
  const std::vector<int>& gruppe = functionGroup(b[3]);
  if (gruppe.empty()) return std::nullopt;
  out.reserve(gruppe.size());
  for (size_t bit = 0; bit < gruppe.size(); ++bit)
    out.push_back({.Address = a,
                   .Kind = "function",
                   .Function = gruppe[bit],
                   .FunctionOn = ((b[4] >> bit) & 1) != 0,
                   .At = at});
  return out;
}

std::optional<driver::LocoEvent> decodeTachrinEvent(const dravo::Packet& p, base::Time at) {
  if (!evt(p, kCmdMessung, 8)) return std::nullopt;
  const auto& b = p.Payload;
  return driver::LocoEvent{.Address = b[0],
                           .Kind = "tachrin",
                           .At = at,
                           .Tachrin = driver::TachrinEvent{.Kind = b[1],
                                                           .Value = b[2] << 8 | b[3],
                                                           .Valid = b[5] != 0,
                                                           .InProgress = b[4] != 0,
                                                           .SensorLeft = b[6] != 0,
                                                           .SensorRight = b[7] != 0}};
}

std::optional<driver::LocoEvent> decodeBoosterStatusEvent(const dravo::Packet& p, base::Time at) {
  if (!evt(p, kCmdStrom, 3) || p.Payload.size() % 3 != 0) return std::nullopt;
  return driver::LocoEvent{
      .Kind = "boosterstatus",
      .At = at,
      .BoosterStatus = std::vector<uint8_t>(p.Payload.begin(), p.Payload.end())};
}

std::optional<zubehoerCVAntwort> decodeAccessoryCVEvent(const dravo::Packet& p) {
  if (!evt(p, kCmdZubCV, 7)) return std::nullopt;
  const auto& b = p.Payload;
  if ((b[0] & 0x0F) != 1 || (b[3] & 0x0F) != 2) return std::nullopt;
  return zubehoerCVAntwort{adresse(b), (b[4] | b[5] << 8) + 1, b[6]};
}

bool Driver::ereignisKette(const dravo::Packet& p, const std::string& host, ereignisZiel& z) {
  if (p.Type != dravo::kEVT) return true;
  const auto& b = p.Payload;
  const base::Time at = uhr().now();
  // Offered without waiting: a full channel loses the event.
  auto anbieten = [&](driver::LocoEvent e) {
    if (z.events.offer(std::move(e), base::Offer::reportFull)) {
      if (z.lauf) z.lauf->Ereignis();
      return true;
    }
    return !z.ctx.err();
  };

  if (std::optional<std::vector<driver::LocoEvent>> l = decodeLocoEvent(p, at)) {
    for (driver::LocoEvent& e : *l)
      if (!anbieten(std::move(e))) return false;
    return true;
  }
  if (evt(p, kCmdProgCV, 5)) {
    cvAntworten.deliver(((b[2] & 0x03) << 8 | b[3]) + 1, b.back());
    return true;
  }
  if (std::optional<zubehoerCVAntwort> a = decodeAccessoryCVEvent(p)) {
    logMfxSniff("AccessoryCV %s draht=%d cv=%d wert=%d", host, a->draht, a->cv, a->wert);
    accAntworten.deliver(host, a->draht, a->cv, a->wert);
    return true;
  }
  if (evt(p, kCmdPomCV, 7) && (b[3] & 0x0F) == 2) {
    const int64_t addr = adresse(b), cv = (b[4] | b[5] << 8) + 1, wert = b[6];
    logMfxSniff("LocoCV addr=%d cv=%d wert=%d", addr, cv, wert);
    pomAntworten.deliver(addr, cv, wert, true);
    return true;
  }
  if (evt(p, kCmdRailcomCV, 6) && b[0] == 0x11 && b[2] == 0) {
    const int64_t addr = (b[3] & 0x7F) << 8 | b[4], wert = b[5];
    logMfxSniff("RailcomCV modul=%d kanal=%d addr=%d wert=%d", b[1], 0, addr, wert);
    pomAntworten.deliver(addr, 0, wert, false);
    return true;
  }
  if (std::optional<driver::LocoEvent> e = decodeTachrinEvent(p, at)) return anbieten(*e);
  if (std::optional<driver::LocoEvent> e = decodeBoosterStatusEvent(p, at)) return anbieten(*e);
  if (std::optional<locoInfoEvent> i = decodeLocoInfoEvent(p)) {
    logMfxSniff("LocoInfo sub=0x%02X addr=%d data=% X (%s)", i->sub, i->addr, i->data, host);
    mfx.deliverInfo(i->sub, i->addr, std::move(i->data), host);
    return true;
  }
  if (std::optional<mfxLocoID> id = decodeLocoIDEvent(p)) {
    logMfxSniff("LocoID proto=%d addr=%d uid=0x%08X (%s)", id->Protocol, id->Addr, id->UID, host);
    mfx.deliverID(id->Protocol, id->Addr, id->UID, host, base::Time{});
    return true;
  }
  if (std::optional<driver::LocoEvent> e = decodeZubehoerEvent(p, at)) {
    e->Zubehoer->Protocol = zubehoerProtokoll(host, b[0], e->Zubehoer->Draht);
    bool weiter = true;
    base::select(base::sendCase(z.events, std::move(*e),
                                [&] {
                                  if (z.lauf) z.lauf->Ereignis();
                                }),
                 base::recvCase(z.ctx.done(), [&] { weiter = false; }),
                 base::timeoutCase(uhr(), kZubehoerWarten, [&] { countUnknownEvent(p.Cmd); }));
    return weiter;
  }
  countUnknownEvent(p.Cmd);
  logMfxSniffRaw(p.Cmd, p.Pno, b);
  return true;
}

}  // namespace talvor::sirdal::drivers::ostrel

// Locomotive speed and functions and track power: one request each through the request path.
#include "base/format.h"
#include "dravo/packet.h"
#include "sirdal/driver/analog.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

namespace {

constexpr int64_t kAnalogVon = 20001, kAnalogBis = 32767;

bool analogNummer(int64_t a) { return a >= kAnalogVon && a <= kAnalogBis; }

// Address 0 reaches every locomotive and the field holds 16 bits: anything else is no command.
std::optional<base::Error> adressePruefen(int64_t a) {
  if (analogNummer(a)) return driver::AnalogAbsage{.Grund = "digital_nummer"}.Error();
  if (a < 1 || a > 65535)
    return driver::BefehlUngueltig(base::sprintf("Lokadresse %d außerhalb 1…65535", a));
  return std::nullopt;
}

void adresseSetzen(std::vector<uint8_t>& p, int64_t a) {
  p[1] = static_cast<uint8_t>(a & 0xFF);
  p[2] = static_cast<uint8_t>((a >> 8) & 0xFF);
}

// The station's "track protocol off" refusal, recognisable by its kind; every other error as
// the request path reported it.
base::Result<void> lokAblehnung(const heldResp& r) {
  if (!r.err) return {};
  const base::Error& err = *r.err;
  if (!err.is(dravo::kNACKAbgelehnt)) return base::fail(err);
  std::vector<uint8_t> b = !r.nack.empty() ? r.nack : r.payload;
  if (b.empty())
    if (const dravo::Packet* p = err.as<dravo::Packet>())
      b.assign(p->Payload.begin(), p->Payload.end());
  if (b.size() == 1 && b[0] == 0x06)
    return base::fail(base::errorf("%w (%w)", driver::ErrGleisprotokollAus(), err));
  return base::fail(err);
}

}  // namespace

uint8_t protokollByte(std::string_view protocol, int64_t speedSteps) {
  if (protocol == "m3" || protocol == "mfx") return 0x03;
  if (protocol == "analog") return 0x04;
  if (protocol == "motorola") return speedSteps == 27 ? 0x32 : speedSteps == 28 ? 0x42 : 0x12;
  return speedSteps == 14 ? 0x11 : speedSteps == 28 ? 0x31 : 0x41;
}

std::vector<uint8_t> fahrNutzlast(const driver::LocoCommand& c) {
  std::vector<uint8_t> p(5);
  p[0] = protokollByte(c.Protocol, c.SpeedSteps);
  adresseSetzen(p, std::max<int64_t>(c.Address, 0));
  p[3] = static_cast<uint8_t>((c.Direction == "reverse" ? 0x00 : 0x80) | (c.Emergency ? 0x40 : 0));
  p[4] = c.Emergency ? 0 : static_cast<uint8_t>(std::clamp<int64_t>(c.Speed, 0, 255));
  return p;
}

std::vector<uint8_t> funktionNutzlast(const driver::FunctionCommand& c) {
  std::vector<uint8_t> p(5);
  p[0] = protokollByte(c.Protocol, c.SpeedSteps);
  adresseSetzen(p, std::max<int64_t>(c.Address, 0));
  p[3] = static_cast<uint8_t>(std::clamp<int64_t>(c.Function, 0, 127));
  p[4] = c.Active ? 1 : 0;
  return p;
}

base::Result<void> Driver::SetLocoSpeed(const driver::Ctx& ctx, driver::Device dev,
                                        driver::LocoCommand c) {
  if (driver::IstAnalog(c.Protocol)) return analogFahren(ctx, dev, c);
  if (std::optional<base::Error> e = adressePruefen(c.Address)) return base::fail(*e);
  // A caller that leaves does not cut the command short: the request path bounds it.
  return lokAblehnung(requestViaCtxAntwort(base::Context::background(), kCmdFahren, fahrNutzlast(c),
                                           kLokFrist, dev));
}

base::Result<void> Driver::SetLocoFunction(const driver::Ctx&, driver::Device dev,
                                           driver::FunctionCommand c) {
  if (driver::IstAnalog(c.Protocol))
    return base::fail(driver::AnalogAbsage{.Grund = "funktionen"}.Error());
  if (std::optional<base::Error> e = adressePruefen(c.Address)) return base::fail(*e);
  if (c.Function < 0 || c.Function > 127)
    return base::fail(
        driver::BefehlUngueltig(base::sprintf("Funktion %d außerhalb 0…127", c.Function)));
  return lokAblehnung(requestViaCtxAntwort(base::Context::background(), kCmdFunktion,
                                           funktionNutzlast(c), kLokFrist, dev));
}

base::Result<void> Driver::SetTrackPower(const driver::Ctx&, driver::Device dev, bool on) {
  const uint8_t v = on ? 1 : 0;
  base::Result<std::vector<uint8_t>> r = requestVia(kCmdStrom, {0xFF, v, v}, kLokFrist, dev);
  if (!r) return base::fail(r.error());
  return {};
}

}  // namespace talvor::sirdal::drivers::ostrel

// CV programming: locomotive decoders on the main track (0xC5), any decoder on the programming
// track through the programming module (0xC8) and accessory decoders on the main track (0xC6).
// A command returns on the station's acknowledgement; a value read arrives later as an event
// and reaches the waiters of the answer hubs (cv_hubs.h).
#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/text_trim.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kCVFrist = 1500ms;
constexpr base::Duration kProgFrist = 2500ms;
// Kind of access. The main-track payload carries the number itself; the accessory payload
// translates it into its own command byte.
constexpr uint8_t kOpByte = 0, kOpBit = 1, kOpLesen = 2;
// Bus address used when the caller's lies outside 1..63.
constexpr int64_t kProgStandard = 62;

// Writes the low 16 bits of v with the low byte first: 300 becomes 0x2C, 0x01. The vector must
// already reach to ab + 1.
void zahlSetzen(std::vector<uint8_t>& p, size_t ab, int64_t v) {
  p[ab] = static_cast<uint8_t>(v & 0xFF);
  p[ab + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Values outside a byte are pulled to the nearest end, 300 to 255 and -5 to 0. Accessory writes
// refuse such values instead.
uint8_t wertByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Address 0 reaches every decoder on the track and the field holds 16 bits.
std::optional<base::Error> lokAdresse(int64_t a) {
  if (a < 1 || a > 65535)
    return driver::BefehlUngueltig(base::sprintf("Lokadresse %d außerhalb 1…65535", a));
  return std::nullopt;
}

// The wire carries CV − 1 in ten bits: a CV outside 1…1024 would land in another one.
std::optional<base::Error> cvBereich(int64_t cv) {
  if (cv < 1 || cv > 1024)
    return driver::BefehlUngueltig(base::sprintf("CV %d außerhalb 1…1024", cv));
  return std::nullopt;
}

// The 7-byte 0xC5 payload; an mfx write names its cell as CV · 64 + index.
base::Result<std::vector<uint8_t>> pomNutzlast(const driver::CVWriteCommand& c, uint8_t op,
                                               uint8_t letztes) {
  if (std::optional<base::Error> e = lokAdresse(c.Address)) return base::fail(*e);
  const uint8_t pb = protokollByte(c.Protocol, c.SpeedSteps);
  // The low four bits of the protocol byte tell mfx apart; the upper bits don't matter for this
  // test.
  const bool mfx = (pb & 0x0F) == 3;
  int64_t zelle = 0;
  // The cell form holds for mfx byte writes. An mfx read or bit write takes the CV − 1 form below.
  if (op == kOpByte && mfx) {
    // These limits make the cell fill 16 bits exactly: 1023 · 64 + 63 = 65535. CV 5 with index 2
    // gives 322, sent as 0x42, 0x01.
    if (c.CV < 0 || c.CV > 1023 || c.Index < 0 || c.Index > 63)
      return base::fail(
          base::sprintf("mfx-Zelle CV %d Index %d außerhalb 0..1023 / 0..63", c.CV, c.Index));
    zelle = c.CV * 64 + c.Index;
  } else {
    if (!mfx)
      if (std::optional<base::Error> e = cvBereich(c.CV)) return base::fail(*e);
    // The range check is skipped for mfx, so CV 0 can arrive here; max keeps it from becoming −1,
    // which would be sent as 0xFFFF.
    zelle = std::max<int64_t>(c.CV - 1, 0);
  }
  // Protocol byte, address low and high, access kind, cell low and high, last byte. The zeros are
  // filled in by the two calls below.
  std::vector<uint8_t> p{pb, 0, 0, op, 0, 0, letztes};
  zahlSetzen(p, 1, c.Address);
  zahlSetzen(p, 4, zelle);
  return p;
}

// Builds the read form with 4 bytes or, if a value is given, the write form with 5. A value of 0
// is still a write, as the test is whether the optional is set.
base::Result<std::vector<uint8_t>> progNutzlast(int64_t bus, int64_t cv,
                                                std::optional<int64_t> wert) {
  if (std::optional<base::Error> e = cvBereich(cv)) return base::fail(*e);
  const uint8_t b = bus >= 1 && bus <= 63 ? static_cast<uint8_t>(bus) : kProgStandard;
  const int64_t z = cv - 1;
  // Here the high part comes first, unlike in zahlSetzen. CV 300 gives 299 = 0x12B, so hoch is
  // 0x01 and tief 0x2B.
  const auto hoch = static_cast<uint8_t>((z >> 8) & 0x03);
  const auto tief = static_cast<uint8_t>(z & 0xFF);
  if (!wert) return std::vector<uint8_t>{b, 0x01, hoch, tief};
  // Bit 7 of the high byte marks a write; the CV needs just the two lowest bits there, so they
  // don't collide. CV 300 is written with 0x81, 0x2B.
  return std::vector<uint8_t>{b, 0x01, static_cast<uint8_t>(hoch | 0x80), tief, wertByte(*wert)};
}

// Keeps the error of a request and drops the bytes of its answer: a read value doesn't come back
// this way but through the hubs.
base::Result<void> ohneWert(base::Result<std::vector<uint8_t>> r) {
  if (!r) return base::fail(r.error());
  return {};
}

std::string klein(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can give for bytes above 0x7F.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// --- Main track ---

base::Result<void> Driver::ReadLocoCV(const driver::Ctx&, driver::Device dev,
                                      driver::CVReadCommand c) {
  // Index and value stay at their defaults, since a read uses neither; the last byte is 0.
  base::Result<std::vector<uint8_t>> p = pomNutzlast(
      {.Address = c.Address, .Protocol = c.Protocol, .SpeedSteps = c.SpeedSteps, .CV = c.CV},
      kOpLesen, 0);
  if (!p) return base::fail(p.error());
  return ohneWert(requestVia(kCmdPomCV, *p, kCVFrist, dev));
}

base::Result<void> Driver::WriteLocoCV(const driver::Ctx&, driver::Device dev,
                                       driver::CVWriteCommand c) {
  // Address and CV are refused when out of range, whereas the value is clamped to a byte.
  base::Result<std::vector<uint8_t>> p = pomNutzlast(c, kOpByte, wertByte(c.Value));
  if (!p) return base::fail(p.error());
  return ohneWert(requestVia(kCmdPomCV, *p, kCVFrist, dev));
}

base::Result<void> Driver::WriteLocoCVBit(const driver::Ctx&, driver::Device dev,
                                          driver::CVWriteCommand c, int64_t bit, bool wert) {
  // Analog locomotives are turned down before a payload is built or anything is sent.
  if (driver::IstAnalog(c.Protocol)) return base::fail(driver::AnalogAbsage{.Grund = "cv"}.Error());
  // Bit 7 carries the new value and the low three bits the position: setting bit 5 gives 0x85,
  // clearing it 0x05.
  const auto letztes = static_cast<uint8_t>((wert ? 0x80 : 0) | (bit & 0x07));
  base::Result<std::vector<uint8_t>> p = pomNutzlast(
      {.Address = c.Address, .Protocol = c.Protocol, .SpeedSteps = c.SpeedSteps, .CV = c.CV},
      kOpBit, letztes);
  if (!p) return base::fail(p.error());
  return ohneWert(requestVia(kCmdPomCV, *p, kCVFrist, dev));
}

driver::Abo<driver::CVAnswer> Driver::WatchPOMCV(int64_t address, int64_t cv) {
  return pomAntworten.watch(address, cv);
}

// --- Programming track ---

base::Result<void> Driver::ReadProgTrackCV(const driver::Ctx&, driver::Device dev,
                                           int64_t programmer, int64_t cv) {
  // The missing value selects the read form.
  base::Result<std::vector<uint8_t>> p = progNutzlast(programmer, cv, std::nullopt);
  if (!p) return base::fail(p.error());
  return ohneWert(requestVia(kCmdProgCV, *p, kProgFrist, dev));
}

base::Result<void> Driver::WriteProgTrackCV(const driver::Ctx&, driver::Device dev,
                                            int64_t programmer, int64_t cv, int64_t value) {
  // The value is clamped to 0..255 in the payload, so a larger one is written as 255 without an
  // error.
  base::Result<std::vector<uint8_t>> p = progNutzlast(programmer, cv, value);
  if (!p) return base::fail(p.error());
  return ohneWert(requestVia(kCmdProgCV, *p, kProgFrist, dev));
}

driver::Abo<int64_t> Driver::WatchProgCV(int64_t cv) { return cvAntworten.watch(cv); }

// --- Accessory decoders ---

base::Result<std::vector<uint8_t>> Driver::accessoryCVPayload(int64_t adresse,
                                                              std::string_view protocol, int64_t cv,
                                                              int64_t value, uint8_t op,
                                                              const driver::Device& dev) {
  // Spaces and case don't matter, and an empty protocol counts as DCC: " DCC " passes, "mm" is
  // refused.
  const std::string proto = klein(base::trimSpace(protocol));
  if (!proto.empty() && proto != "dcc")
    return base::fail(base::errorf("%w: Zubehör-CVs gibt es nur bei DCC, nicht bei %s",
                                   driver::ErrBefehlUngueltig(), proto));
  if (cv < 1 || cv > 1024)
    return base::fail(base::errorf("%w: CV %d außerhalb 1…1024", driver::ErrBefehlUngueltig(), cv));
  // The value is checked for writes alone; a read ignores what the command holds there and sends
  // 0.
  if (op == kOpByte && (value < 0 || value > 255))
    return base::fail(
        base::errorf("%w: CV-Wert %d außerhalb 0…255", driver::ErrBefehlUngueltig(), value));
  // The user's address and the one on the wire can differ by the station's offset setting, so it
  // is translated for this device, after the cheap checks.
  base::Result<int64_t> draht = zubehoerDrahtFuer(dev, adresse);
  if (!draht) return base::fail(draht.error());
  // A fixed first byte, wire address low and high, read or write code, CV − 1 low and high, value.
  // CV 1024 ends up as 0xFF, 0x03.
  std::vector<uint8_t> p{0x01,
                         0,
                         0,
                         static_cast<uint8_t>(op == kOpLesen ? 0x82 : 0x80),
                         0,
                         0,
                         op == kOpByte ? static_cast<uint8_t>(value) : uint8_t{0}};
  zahlSetzen(p, 1, *draht);
  zahlSetzen(p, 4, cv - 1);
  return p;
}

// Shared by sending and watching, so both use the same wire address. A failure to learn the offset
// is passed on as it is; an address that can't be translated is marked as an invalid command.
base::Result<int64_t> Driver::zubehoerDrahtFuer(const driver::Device& dev, int64_t adresse) {
  base::Result<bool> offset = accOffsetFuer(dev);
  if (!offset) return base::fail(offset.error());
  base::Result<int64_t> draht = zubehoerDraht(adresse, *offset);
  if (!draht)
    return base::fail(base::errorf("%w: %v", driver::ErrBefehlUngueltig(), draht.error()));
  return *draht;
}

base::Result<void> Driver::ReadAccessoryCV(const driver::Ctx&, driver::Device dev,
                                           driver::AccessoryCVCommand c) {
  base::Result<std::vector<uint8_t>> p =
      accessoryCVPayload(c.Address, c.Protocol, c.CV, c.Value, kOpLesen, dev);
  if (!p) return base::fail(p.error());
  return ohneWert(requestVia(kCmdZubCV, *p, kCVFrist, dev));
}

base::Result<void> Driver::WriteAccessoryCV(const driver::Ctx&, driver::Device dev,
                                            driver::AccessoryCVCommand c) {
  base::Result<std::vector<uint8_t>> p =
      accessoryCVPayload(c.Address, c.Protocol, c.CV, c.Value, kOpByte, dev);
  if (!p) return base::fail(p.error());
  return ohneWert(requestVia(kCmdZubCV, *p, kCVFrist, dev));
}

base::Result<driver::Abo<driver::CVAnswer>> Driver::WatchAccessoryCV(const driver::Device& dev,
                                                                     int64_t address, int64_t cv) {
  // The hub compares wire addresses, so the caller's address is translated before it is
  // registered. That step can fail, which is why this watch returns a Result and the two others
  // don't.
  base::Result<int64_t> draht = zubehoerDrahtFuer(dev, address);
  if (!draht) return base::fail(draht.error());
  // The station's host is part of the key, so the same wire address and CV at another station
  // doesn't answer this waiter.
  return accAntworten.watch(stationsHost(dev), *draht, cv);
}

}  // namespace talvor::sirdal::drivers::ostrel

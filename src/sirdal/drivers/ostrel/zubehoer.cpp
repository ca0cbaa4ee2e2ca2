// Accessory switching (0xC4) with the station's DCC turnout offset, the accessory events of the
// stream, and the per-station memories they rest on: the offset setting, the protocol last used
// per wire, the standard protocol and the record of the stream's last end.
#include "base/format.h"
#include "base/text_trim.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kEinstellungFrist = 1800ms;
// Both limits lead to the same highest wire number: 2040 + 3 and 2044 - 1 are 2043.
constexpr int64_t kBisMitOffset = 2040, kBisOhneOffset = 2044;
// From this wire number on, zubehoerProtokoll assumes DCC when the first byte names no protocol.
constexpr int64_t kDrahtProtokollBis = 256;

// Low byte first: wire 300 is stored as 0x2C 0x01. The vector must already reach index ab + 1.
void drahtSetzen(std::vector<uint8_t>& p, size_t ab, int64_t draht) {
  p[ab] = static_cast<uint8_t>(draht & 0xFF);
  p[ab + 1] = static_cast<uint8_t>((draht >> 8) & 0xFF);
}

}  // namespace

// Address 1 becomes wire 4 with the offset and wire 0 without it. ZubehoerAdresseAusDraht does the
// reverse, so the two must change together.
base::Result<int64_t> zubehoerDraht(int64_t adresse, bool offset) {
  const int64_t bis = offset ? kBisMitOffset : kBisOhneOffset;
  if (adresse < 1 || adresse > bis)
    return base::fail(base::sprintf("Zubehör-Adresse %d außerhalb %d…%d", adresse, 1, bis));
  return offset ? adresse + 3 : adresse - 1;
}

std::vector<uint8_t> zubehoerNutzlast(uint8_t protokoll, int64_t draht, uint8_t zustand) {
  std::vector<uint8_t> p{protokoll, 0, 0, zustand};
  drahtSetzen(p, 1, draht);
  return p;
}

// --- The memories ---

void Driver::accOffsetMerken(const std::string& host, bool an) {
  base::MutexLock lock(accOffsetMu_);
  if (!accOffset_) accOffset_.emplace();
  (*accOffset_)[host] = an;
}

// With the entry gone, the next accOffsetFuer call asks the station again.
void Driver::accOffsetVergessen(const std::string& host) {
  base::MutexLock lock(accOffsetMu_);
  if (accOffset_) accOffset_->erase(host);
}

void Driver::zubProtoMerken(const std::string& host, int64_t draht, std::string_view protokoll) {
  // Other names leave an earlier entry for the wire untouched.
  if (protokoll != "dcc" && protokoll != "motorola") return;
  base::MutexLock lock(accOffsetMu_);
  zubProto_[host][draht] = std::string(protokoll);
}

void Driver::stdProtoMerken(const std::string& host, int64_t nummer) {
  base::MutexLock lock(accOffsetMu_);
  stdProto_[host] = nummer;
}

// The first source that knows decides: the low nibble of the byte, which is also remembered, then
// the wire number, then the protocol last used on the wire, then the station's standard protocol.
// After an event with nibble 2 on wire 10, a later one with nibble 0 still yields "motorola".
std::string Driver::zubehoerProtokoll(const std::string& host, uint8_t erstesByte, int64_t draht) {
  switch (erstesByte & 0x0F) {
    case 1:
      zubProtoMerken(host, draht, "dcc");
      return "dcc";
    case 2:
      zubProtoMerken(host, draht, "motorola");
      return "motorola";
    default:
      break;
  }
  if (draht >= kDrahtProtokollBis) return "dcc";
  // Taken only here because zubProtoMerken, called above, locks the same mutex itself.
  base::MutexLock lock(accOffsetMu_);
  if (auto h = zubProto_.find(host); h != zubProto_.end())
    if (auto d = h->second.find(draht); d != h->second.end()) return d->second;
  if (auto s = stdProto_.find(host); s != stdProto_.end() && (s->second == 2 || s->second == 3))
    return "motorola";
  return "dcc";
}

base::Result<bool> Driver::accOffsetFuer(const driver::Device& dev) {
  const std::string host = stationsHost(dev);
  {
    // The inner block releases the lock before the station is asked.
    base::MutexLock lock(accOffsetMu_);
    if (accOffset_)
      if (auto it = accOffset_->find(host); it != accOffset_->end()) return it->second;
  }
  // Not under the lock: two commands that miss the cache may both read, which is harmless.
  base::Result<std::vector<uint8_t>> a = requestVia(kCmdEinstellung, {}, kEinstellungFrist, dev);
  if (!a)
    return base::fail(
        base::errorf("Ostrel-Einstellung DCC-Weichenoffset nicht lesbar: %w", a.error()));
  // Guards the access to byte 3 below. Neither this failure nor a failed read is cached, so the
  // next command asks again.
  if (a->size() < 4)
    return base::fail(base::sprintf(
        "Ostrel-Einstellung DCC-Weichenoffset: Antwort zu kurz (%d Byte)", a->size()));
  const bool an = (*a)[3] == 1;
  accOffsetMerken(host, an);
  // The fifth byte is optional; without it the standard protocol remembered earlier stays.
  if (a->size() >= 5) stdProtoMerken(host, (*a)[4]);
  return an;
}

// --- Switching ---

base::Result<void> Driver::SetAccessory(const driver::Ctx&, driver::Device dev,
                                        driver::AccessoryCommand c) {
  std::string proto(base::trimSpace(c.Protocol));
  if (proto.empty()) proto = "dcc";
  // The extended form exists only for DCC; with another protocol the flag has no effect.
  const bool erweitert = proto == "dcc" && c.Extended;
  bool offset = false;
  if (erweitert) {
    // An aspect the field cannot carry would show one nobody asked for.
    if (c.State < 0 || c.State > 127)
      return base::fail(
          driver::BefehlUngueltig(base::sprintf("Aspekt %d außerhalb 0…127", c.State)));
    // Extended accessories use the offset of 3 regardless of the station's setting, so it is not
    // read.
    offset = true;
  } else if (proto == "dcc") {
    base::Result<bool> o = accOffsetFuer(dev);
    if (!o) return base::fail(o.error());
    offset = *o;
  }
  base::Result<int64_t> draht = zubehoerDraht(c.Address, offset);
  if (!draht) return base::fail(draht.error());
  // Noted before sending, so that an event on this wire that names no protocol can already be
  // resolved. The entry stays even if the request fails.
  zubProtoMerken(stationsHost(dev), *draht, proto);
  const uint8_t code = proto == "dcc" ? 1 : proto == "motorola" ? 2 : 0;
  // Bit 7 tells the two forms apart, and decodeZubehoerEvent relies on it. A plain command with
  // state 1 and active gives 0x89, while an aspect of 0 to 127 leaves the bit clear.
  const uint8_t zustand =
      erweitert ? static_cast<uint8_t>(c.State)
                : static_cast<uint8_t>(0x80 | (c.State != 0 ? 0x01 : 0) | (c.Active ? 0x08 : 0));
  base::Result<std::vector<uint8_t>> r =
      requestVia(kCmdZubehoer, zubehoerNutzlast(code, *draht, zustand), kEinstellungFrist, dev);
  if (!r) return base::fail(r.error());
  return {};
}

// --- Events ---

std::optional<driver::LocoEvent> decodeZubehoerEvent(const dravo::Packet& p, base::Time at) {
  if (p.Type != dravo::kEVT || p.Cmd != kCmdZubehoer || p.Payload.size() < 4) return std::nullopt;
  const auto& b = p.Payload;
  // The top bit of byte 2 is masked off: 0x2C 0x81 still gives wire 300. Anything but nibble 2 is
  // reported as DCC, without consulting the remembered protocols.
  driver::ZubehoerEreignis z{.Protocol = (b[0] & 0x0F) == 2 ? "motorola" : "dcc",
                             .Draht = b[1] | (b[2] & 0x7F) << 8};
  if (b[3] & 0x80) {
    z.Wert = b[3] & 0x01;
    z.Aktiv = (b[3] & 0x08) != 0;
  } else {
    // Without bit 7 the remaining seven bits are an aspect, which has no active bit of its own and
    // so always counts as active.
    z.Wert = b[3] & 0x7F;
    z.Erweitert = true;
    z.Aktiv = true;
  }
  return driver::LocoEvent{.Kind = "zubehoer", .At = at, .Zubehoer = std::move(z)};
}

base::Result<int64_t> Driver::ZubehoerAdresseAusDraht(const driver::Device& dev,
                                                      std::string_view protocol, int64_t draht,
                                                      bool erweitert) const {
  bool offset = false;
  if (protocol == "dcc") {
    offset = erweitert;
    if (!offset) {
      // Reading the setting fills the driver's cache; the caller sees a pure look-up.
      base::Result<bool> o = const_cast<Driver*>(this)->accOffsetFuer(dev);
      if (!o) return base::fail(o.error());
      offset = *o;
    }
  }
  // Wire 4 with the offset gives address 1. Wire 2 would give -1 and is rejected below.
  const int64_t adresse = offset ? draht - 3 : draht + 1;
  if (adresse < 1) return base::fail(base::sprintf("Leitung %d liegt vor Adresse 1", draht));
  return adresse;
}

// --- The stream's end ---

void Driver::streamEndeMerken(const std::string& host, const driver::StreamEnde& e) {
  // Only the offset is forgotten afterwards. The remembered protocols stay, and the next reading
  // of the setting can refresh the standard one.
  gehalten_.endeMerken(host, e);
  // After a reconnect the station may have another setting.
  accOffsetVergessen(host);
}

std::optional<driver::StreamEnde> Driver::LetztesStreamEnde(const driver::Device& dev) const {
  return gehalten_.letztesEnde(stationsHost(dev));
}

}  // namespace talvor::sirdal::drivers::ostrel

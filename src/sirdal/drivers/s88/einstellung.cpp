/*
 * Converts the controller's settings between payload bytes and typed values, and carries them over
 * the wire in the Driver methods. Address, channel, name and range checks run before a write
 * request goes out, so bad input changes nothing on the controller. Writes are confirmed
 * differently: thresholds by reading them back, names by the answer or, after a NACK, by a
 * read-back, the bus configuration and a new address by the answer alone. Apart from that, cvHub
 * hands RailCom CV answers to its watchers; its waiter map is the state shared between threads,
 * guarded by mu_.
 */
#include "sirdal/drivers/s88/einstellung.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "dravo/packet.h"
#include "sirdal/drivers/s88/s88.h"

namespace talvor::sirdal::drivers::s88 {

// One table of keys serves both the document ReadDeviceConfig returns and the one
// WriteDeviceConfig takes, so renaming a key changes both.
TALVOR_JSON_FIELDS(deviceConfig, TALVOR_FIELD(Bus1Length, "bus1Length"),
                   TALVOR_FIELD(Bus2Length, "bus2Length"), TALVOR_FIELD(Bus1Speed, "bus1Speed"),
                   TALVOR_FIELD(Bus2Speed, "bus2Speed"), TALVOR_FIELD(Bus1OnDelay, "bus1OnDelay"),
                   TALVOR_FIELD(Bus2OnDelay, "bus2OnDelay"),
                   TALVOR_FIELD(Bus1OffDelay, "bus1OffDelay"),
                   TALVOR_FIELD(Bus2OffDelay, "bus2OffDelay"), TALVOR_FIELD(RainMode, "rainMode"),
                   TALVOR_FIELD(RailComSpeed, "railComSpeed"),
                   TALVOR_FIELD(RailComQoS, "railComQoS"), TALVOR_FIELD(Baudrate, "baudrate"),
                   TALVOR_FIELD(SplitBusses, "splitBusses"),
                   TALVOR_FIELD(UseAddresses, "useAddresses"),
                   TALVOR_FIELD(RailComEnable, "railComEnable"));

namespace {

// Delays travel as one byte in steps of 10 ms. The limit gives 250; from 2560 ms on the byte would
// wrap to 0.
constexpr int64_t kVerzoegerungMax = 2500;
constexpr int kVersuche = 3;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "Büro" has 5 bytes and 4
// characters.
size_t zeichen(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Silence, a network failure or a NACK: the error of the request, wrapped.
base::Error umMeldung(std::string_view text, const base::Error& e) {
  return base::errorf("%s: %w", text, e);
}

}  // namespace

// The answer may end at several lengths, and fields beyond its end take defaults: SplitBusses and
// UseAddresses 1 below 11 bytes, Baudrate 9700 below 16, RailComEnable 1 below 17. Delays are
// scaled to milliseconds, so a byte of 25 becomes 250.
base::Result<deviceConfig> parseDeviceConfig(std::span<const uint8_t> p) {
  if (p.size() < 8)
    return base::fail(base::sprintf("Config-Antwort zu kurz (%d Bytes)", int64_t(p.size())));
  deviceConfig c;
  c.Bus1Length = p[0];
  c.Bus2Length = p[1];
  c.Bus1Speed = p[2];
  c.Bus2Speed = p[3];
  c.Bus1OnDelay = p[4] * 10;
  c.Bus2OnDelay = p[5] * 10;
  c.Bus1OffDelay = p[6] * 10;
  c.Bus2OffDelay = p[7] * 10;
  c.SplitBusses = p.size() >= 11 ? p[8] : 1;
  c.UseAddresses = p.size() >= 11 ? p[10] : 1;
  if (p.size() >= 14) {
    c.RainMode = p[11];
    c.RailComSpeed = p[12] != 0;
    c.RailComQoS = p[13] != 0;
  }
  c.Baudrate = p.size() >= 16 ? (p[14] << 8 | p[15]) : 9700;
  c.RailComEnable = p.size() >= 17 ? p[16] : 1;
  return c;
}

// The bytes are not in the order parseDeviceConfig reads: here the delays come before the speed. A
// payload read from the controller can therefore not be sent back as it is. Delays are cut to
// whole steps, so 255 ms is written as 25 and reads back as 250.
base::Result<std::vector<uint8_t>> encodeDeviceConfig(deviceConfig c) {
  const auto aus = [](int64_t v, int64_t max) { return v < 0 || v > max; };
  if (aus(c.Bus1Length, 48) || aus(c.Bus2Length, 48))
    return base::fail("Bus-Länge ungültig (0–48)");
  if (aus(c.Bus1Speed, 2) || aus(c.Bus2Speed, 2))
    return base::fail("Bus-Geschwindigkeit ungültig (0–2)");
  for (int64_t v : {c.Bus1OnDelay, c.Bus2OnDelay, c.Bus1OffDelay, c.Bus2OffDelay})
    if (aus(v, kVerzoegerungMax))
      return base::fail(base::sprintf("Verzögerung ungültig (0–%d ms)", kVerzoegerungMax));
  if (aus(c.RainMode, 15)) return base::fail("Regenmodus ungültig (0–15)");
  // 0 is the struct's initial value and stands for the same default that parseDeviceConfig uses.
  if (c.Baudrate == 0) c.Baudrate = 9700;
  if (c.Baudrate < 9500 || c.Baudrate > 11000) return base::fail("Baudrate ungültig (9500–11000)");
  const auto b = [](int64_t v) { return static_cast<uint8_t>(v); };
  return std::vector<uint8_t>{b(c.Bus1Length),
                              b(c.Bus2Length),
                              b(c.Bus1OnDelay / 10),
                              b(c.Bus2OnDelay / 10),
                              b(c.Bus1OffDelay / 10),
                              b(c.Bus2OffDelay / 10),
                              b(c.Bus1Speed),
                              b(c.SplitBusses),
                              0,
                              b(c.UseAddresses),
                              b(c.RainMode),
                              b(c.RailComSpeed ? 1 : 0),
                              b(c.RailComQoS ? 1 : 0),
                              b(c.Baudrate >> 8),
                              b(c.Baudrate & 0xFF),
                              b(c.RailComEnable),
                              0};
}

// The whole text has to be the number: from_chars skips no leading blanks, the end check turns
// down "12a", and an overflow is reported through ec.
base::Result<int64_t> parseAddr(std::string_view text) {
  int64_t a = 0;
  const auto [ende, ec] = std::from_chars(text.data(), text.data() + text.size(), a);
  if (text.empty() || ec != std::errc() || ende != text.data() + text.size() || a < 1 || a > 127)
    return base::fail(base::sprintf("ungültige Moduladresse %q", text));
  return a;
}

base::Result<std::array<driver::ChannelThresholds, 8>> parseThresholds(std::span<const uint8_t> p) {
  if (p.empty()) return base::fail("leere Schwellen-Antwort");
  // The first byte is the declared length; the smaller of it and the bytes really there counts, so
  // a wrong length byte cannot lead the reads past the payload.
  const size_t n = std::min<size_t>(p[0], p.size() - 1);
  if (n < 24)
    return base::fail(
        base::sprintf("Schwellen-Antwort zu kurz (%d Bytes, brauche 24)", int64_t(n)));
  std::array<driver::ChannelThresholds, 8> t{};
  // The values lie in three blocks of eight, one block per threshold kind: channel index 2 takes
  // p[3], p[11] and p[19].
  for (size_t i = 0; i < 8; ++i) t[i] = {p[1 + i], p[9 + i], p[17 + i]};
  return t;
}

// These indices start at 0, unlike the 1-based channel of SetChannelName. Duplicates are kept and
// simply written twice.
base::Result<std::vector<int64_t>> normalizeThresholdChannels(std::vector<int64_t> kanaele) {
  if (kanaele.empty()) return std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7};
  for (int64_t k : kanaele)
    if (k < 0 || k > 7) return base::fail(base::sprintf("ungültiger Kanal-Index %d (0–7)", k));
  return kanaele;
}

// The limit counts characters but the length byte counts bytes: "Büro" passes as 4 and is sent
// with length 5. With the limits used here, 16 and 32, valid UTF-8 needs at most 128 bytes, which
// fits the length byte.
base::Result<std::vector<uint8_t>> namensBytes(std::string_view name, size_t max) {
  if (zeichen(name) > max)
    return base::fail(base::sprintf("Name zu lang (max. %d Zeichen)", int64_t(max)));
  std::vector<uint8_t> out{static_cast<uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

driver::Abo<int64_t> cvHub::watch(int64_t cv) {
  const base::Chan<int64_t> c = base::Chan<int64_t>::make(driver::kWatchKap);
  {
    base::MutexLock lock(mu_);
    waiters_[cv].push_back(c);
  }
  // The cancel function captures this, so the hub has to outlive the subscription. It removes just
  // its own channel, and the CV's entry with the last one, so the map does not keep empty lists. A
  // second call finds nothing and returns.
  return {c, [this, cv, c] {
            base::MutexLock lock(mu_);
            auto it = waiters_.find(cv);
            if (it == waiters_.end()) return;
            std::erase(it->second, c);
            if (it->second.empty()) waiters_.erase(it);
          }};
}

// The list is copied under the lock and served after its release, so no offer runs with mu_ held.
// A watcher that cancels in between may still get this one value.
void cvHub::deliver(int64_t cv, int64_t wert) {
  std::vector<base::Chan<int64_t>> liste;
  {
    base::MutexLock lock(mu_);
    auto it = waiters_.find(cv);
    if (it == waiters_.end()) return;
    liste = it->second;
  }
  for (const base::Chan<int64_t>& c : liste) (void)c.offer(wert, base::Offer::dropNewest);
}

void cvHub::railComAntwort(std::span<const uint8_t> p) {
  if (p.size() < 6 || p[0] != 0x11) return;
  // The CV number is 15 bits, its top bit masked off: 0x81 0x02 gives CV 258. The value is the
  // byte after it.
  deliver((p[3] & 0x7F) << 8 | p[4], p[5]);
}

// --- The driver's settings ---

base::Result<deviceConfig> Driver::readDeviceConfig(const driver::Device& dev) {
  base::Result<std::vector<uint8_t>> a = einmal(dev, "udp", kCmdDevCfgGet, {}, kFrist);
  if (!a) return base::fail(a.error());
  return parseDeviceConfig(*a);
}

base::Result<json::Raw> Driver::ReadDeviceConfig(const driver::Ctx& ctx, driver::Device dev) {
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  base::Result<deviceConfig> c = readDeviceConfig(dev);
  if (!c) return base::fail(c.error());
  base::Result<std::string> j = json::marshal(*c);
  if (!j) return base::fail(j.error());
  return json::Raw(std::move(*j));
}

// Reads the controller's current configuration before writing, since three fields are taken over
// from it. If that read fails, nothing is sent, because their values would be unknown.
base::Result<void> Driver::WriteDeviceConfig(const driver::Ctx& ctx, driver::Device dev,
                                             json::Raw doc) {
  deviceConfig neu;
  if (base::Result<void> r = json::unmarshal(doc.text(), neu); !r)
    return base::fail(base::errorf("ungültige Config: %w", r.error()));
  base::Result<deviceConfig> ist = readDeviceConfig(dev);
  if (!ist)
    return base::fail(base::errorf(
        "Ist-Stand des S88-Vortells nicht lesbar, es wurde nichts geändert: %w", ist.error()));
  // These overwrite whatever the document holds, so this path cannot change them. They come from
  // single bytes or the parser's default of 1, so encodeDeviceConfig can send them without a range
  // check.
  neu.SplitBusses = ist->SplitBusses;
  neu.UseAddresses = ist->UseAddresses;
  neu.RailComEnable = ist->RailComEnable;
  base::Result<std::vector<uint8_t>> p = encodeDeviceConfig(neu);
  if (!p) return base::fail(p.error());
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  base::Result<std::vector<uint8_t>> a = requestVia("tcp", kCmdDevCfgSet, *p, kFrist, dev);
  if (!a) return base::fail(base::errorf("vom S88-Vortell abgelehnt: %w", a.error()));
  return {};
}

base::Result<std::array<driver::ChannelThresholds, 8>> Driver::ReadThresholds(
    const driver::Ctx&, driver::Device dev, const std::string& modul) {
  base::Result<int64_t> a = parseAddr(modul);
  if (!a) return base::fail(a.error());
  base::Result<std::vector<uint8_t>> p =
      requestVia("tcp", kCmdThreshGet, {static_cast<uint8_t>(*a)}, kFrist, dev);
  if (!p) return base::fail(p.error());
  return parseThresholds(*p);
}

// Results of the single requests are ignored on purpose; the read-back at the end of each try
// decides. A try sends over the connection already held for the host, or else opens a stream of
// its own and closes it again before reading back.
base::Result<void> Driver::WriteThresholds(const driver::Ctx& ctx, driver::Device dev,
                                           const std::string& modul, std::vector<int64_t> kanaele,
                                           driver::ChannelThresholds t) {
  base::Result<int64_t> adr = parseAddr(modul);
  if (!adr) return base::fail(adr.error());
  base::Result<std::vector<int64_t>> liste = normalizeThresholdChannels(std::move(kanaele));
  if (!liste) return base::fail(liste.error());
  const uint8_t a = static_cast<uint8_t>(*adr);
  const auto setzen = [&](uint8_t k) {
    return std::vector<uint8_t>{a, 4, k, t.Detection, t.Short, t.RailCom};
  };
  base::Error letzter("keine Verbindung zum S88-Vortell");
  for (int versuch = 0; versuch < kVersuche; ++versuch) {
    // Cancellation is noticed here, at the start of a try; the results of the sleeps further down
    // are discarded.
    if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
    if (heldFor(dev.Host)) {
      (void)requestVia("tcp", kCmdThreshGet, {a}, kFrist, dev);
      for (int64_t k : *liste)
        (void)requestVia("tcp", kCmdThreshSet, setzen(static_cast<uint8_t>(k)), kFrist, dev);
    } else {
      base::Result<std::shared_ptr<packetStream>> s =
          (nurUDP(dev) ? dialUDPStream_ : dialStream_)(dev.Host, portVon(dev), kDialFrist);
      if (!s) {
        letzter = s.error();
        (void)uhr().sleepCtx(ctx, 80ms);
        // A failed dial uses up one of the tries and skips the read-back.
        continue;
      }
      const std::vector<uint8_t> holen{a};
      (void)(*s)->Request(kCmdThreshGet, holen, kFrist);
      for (int64_t k : *liste)
        (void)(*s)->Request(kCmdThreshSet, setzen(static_cast<uint8_t>(k)), kFrist);
      (void)(*s)->Close();
    }
    base::Result<std::array<driver::ChannelThresholds, 8>> zurueck =
        ReadThresholds(ctx, dev, modul);
    if (!zurueck) {
      letzter = base::errorf("Read-back nicht möglich: %w", zurueck.error());
    } else {
      // Compares the requested channels only, so differing values on the others do not cause
      // another try.
      const bool gleich = std::all_of(liste->begin(), liste->end(), [&](int64_t k) {
        const driver::ChannelThresholds& x = (*zurueck)[static_cast<size_t>(k)];
        return x.Detection == t.Detection && x.Short == t.Short && x.RailCom == t.RailCom;
      });
      if (gleich) return {};
      letzter = base::Error("Werte wurden nicht übernommen");
    }
    (void)uhr().sleepCtx(ctx, 120ms);
  }
  return base::fail(
      base::errorf("%w (Tipp: das Speichern braucht ein DCC-Signal am Gleis)", letzter));
}

namespace {

// Up to three tries of a name write; a NACK is read back once: the controller that refuses an
// unchanged name has it already.
base::Result<void> namenSchreiben(const driver::Ctx& ctx, base::Clock& uhr,
                                  const std::function<base::Result<std::vector<uint8_t>>()>& senden,
                                  const std::function<bool()>& gleichGelesen,
                                  const std::function<base::Error(const base::Error&)>& endFehler) {
  std::optional<base::Error> letzter;
  for (int versuch = 0; versuch < kVersuche; ++versuch) {
    if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
    base::Result<std::vector<uint8_t>> a = senden();
    if (a) return {};
    // A NACK is a definite answer and ends the loop at once, as success or as an error. Other
    // errors, such as a timeout, are worth another try.
    if (a.error().is(dravo::kNACKAbgelehnt)) {
      if (gleichGelesen()) return {};
      return base::fail(endFehler(a.error()));
    }
    letzter = a.error();
    (void)uhr.sleepCtx(ctx, 100ms);
  }
  // letzter is set here: the loop runs at least once, and a turn that neither returns nor stores
  // an error does not exist.
  return base::fail(endFehler(*letzter));
}

}  // namespace

// The payload is the address, the length byte and the name as given, while the read-back is
// compared with the trimmed name. The lambdas capture locals by reference, which holds because
// namenSchreiben runs them before it returns.
base::Result<void> Driver::SetModuleName(const driver::Ctx& ctx, driver::Device dev,
                                         const std::string& modul, const std::string& name) {
  base::Result<int64_t> adr = parseAddr(modul);
  if (!adr) return base::fail(adr.error());
  base::Result<std::vector<uint8_t>> bytes = namensBytes(name, 16);
  if (!bytes) return base::fail(bytes.error());
  const uint8_t a = static_cast<uint8_t>(*adr);
  std::vector<uint8_t> p{a};
  p.insert(p.end(), bytes->begin(), bytes->end());
  return namenSchreiben(
      ctx, uhr(), [&] { return requestVia("tcp", kCmdNameSet, p, kFrist, dev); },
      [&] {
        base::Result<std::vector<uint8_t>> g = requestVia("tcp", kCmdNameGet, {a}, kFrist, dev);
        return g && cleanModuleName(*g) == base::trimSpace(name);
      },
      [&](const base::Error& e) {
        return base::errorf("vom S88-Vortell abgelehnt (Modul %d an Adresse bekannt?): %w", *adr,
                            e);
      });
}

base::Result<void> Driver::SetChannelName(const driver::Ctx& ctx, driver::Device dev,
                                          const std::string& modul, int64_t kanal,
                                          const std::string& name) {
  base::Result<int64_t> adr = parseAddr(modul);
  if (!adr) return base::fail(adr.error());
  if (kanal < 1 || kanal > 16)
    return base::fail(base::sprintf("ungültiger Kanal %d (1–16)", kanal));
  base::Result<std::vector<uint8_t>> bytes = namensBytes(name, 32);
  if (!bytes) return base::fail(bytes.error());
  const uint8_t a = static_cast<uint8_t>(*adr);
  // The channel is 1-based for callers and 0-based on the wire: channel 5 is sent as 4.
  std::vector<uint8_t> p{a, static_cast<uint8_t>(kanal - 1)};
  p.insert(p.end(), bytes->begin(), bytes->end());
  return namenSchreiben(
      ctx, uhr(), [&] { return requestVia("tcp", kCmdChannelNameSet, p, kFrist, dev); },
      [&] {
        base::Result<std::vector<uint8_t>> g =
            requestVia("tcp", kCmdChannelNameGet, {a}, kFrist, dev);
        if (!g) return false;
        // The read-back delivers the names of the whole module, so the wanted one is picked by
        // index; the bounds check covers a list that ends before it.
        const std::vector<std::string> namen = parseChannelNames(*g, 16);
        const size_t i = static_cast<size_t>(kanal - 1);
        const std::string gelesen = i < namen.size() ? namen[i] : "";
        return gelesen == base::trimSpace(name);
      },
      [&](const base::Error& e) {
        return base::errorf("vom S88-Vortell abgelehnt (Modul %d, Kanal %d): %w", *adr, kanal, e);
      });
}

// The payload carries the new address and nothing that names a module, hence the hint about
// programming mode in the error. There is no retry and no read-back.
base::Result<void> Driver::AssignAddress(const driver::Ctx& ctx, driver::Device dev,
                                         int64_t adresse) {
  if (adresse < 1 || adresse > 127)
    return base::fail(base::sprintf("ungültige Adresse %d (1–127)", adresse));
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  base::Result<std::vector<uint8_t>> a =
      einmal(dev, "udp", kCmdAddrSet, {static_cast<uint8_t>(adresse)}, kFrist);
  if (!a)
    return base::fail(umMeldung(
        "keine Antwort/abgelehnt — Modul im Programmiermodus? (Prog-Taste ~3 s)", a.error()));
  return {};
}

// The device is ignored: watches are keyed by CV alone, so an answer from another controller for
// the same CV reaches this watcher too.
driver::Abo<int64_t> Driver::WatchCV(const driver::Device&, int64_t cv) {
  return cvWatch.watch(cv);
}

}  // namespace talvor::sirdal::drivers::s88

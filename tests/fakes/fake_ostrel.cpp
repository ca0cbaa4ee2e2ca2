/*
 * Runs the station's own behaviour on top of a FakeDravo, whose callbacks lead here: anfrage may
 * replace an answer, antwort supplies a payload, and empfang registers subscribers and sets off
 * events. CV reads come back as events through spaeter, which waits on the fake's clock and then
 * calls ereignis. One mutex, mu_, guards subscribers, settings, locomotive stack and CV memories.
 * ereignis and spaeter lock it themselves and must be called without it, while cvBefehl and
 * zweiterLocked expect it held.
 */
#include "fakes/fake_ostrel.h"

#include <algorithm>

#include "base/clock.h"
#include "base/net/addr.h"
#include "base/net/network.h"

namespace talvor::fakes {

namespace {

constexpr uint8_t kREQ = 0x20, kEVT = 0x22;
constexpr uint8_t kAbo = 0x9A, kZubehoer = 0xC4, kEinstellung = 0x99;
constexpr uint8_t kPomCV = 0xC5, kZubCV = 0xC6, kProgCV = 0xC8;
constexpr uint8_t kFahren = 0xC1, kFunktion = 0xC2, kLaufend = 0xCE;
constexpr uint8_t kTunnel = 0xC9, kLokKennung = 0xCC;

// Reads two bytes, low byte first, without a bounds check, so the caller makes sure they exist.
// Bytes 0x2C 0x01 give 44 + 256 = 300.
int64_t zahl(const std::vector<uint8_t>& p, size_t ab) { return p[ab] | p[ab + 1] << 8; }

// Avoids operator[], so that asking creates no entry and a test can tell a CV without an entry
// (nullopt) from one that holds 0.
std::optional<uint8_t> lesen(const std::map<int64_t, std::map<int64_t, uint8_t>>& s, int64_t a,
                             int64_t cv) {
  auto i = s.find(a);
  if (i == s.end()) return std::nullopt;
  auto j = i->second.find(cv);
  if (j == i->second.end()) return std::nullopt;
  return j->second;
}

}  // namespace

std::vector<uint8_t> nutzlast(const DravoEmpfang& e) {
  if (e.raw.size() < 3) return {};
  return std::vector<uint8_t>(e.raw.begin() + 3, e.raw.end());
}
uint8_t kommando(const DravoEmpfang& e) {
  return e.raw.size() < 2 ? 0 : static_cast<uint8_t>(e.raw[1]);
}
uint8_t paketNummer(const DravoEmpfang& e) {
  return e.raw.size() < 3 ? 0 : static_cast<uint8_t>(e.raw[2]);
}

FakeOstrel::FakeOstrel(Optionen o) : o_(std::move(o)) {
  FakeDravo::Optionen d;
  d.net = o_.net;
  d.host = o_.host;
  d.port = o_.port;
  d.bootPort = o_.bootPort;
  d.udp = o_.udp;
  d.tcp = o_.tcp;
  d.type = 3;
  d.major = o_.major;
  d.minor = o_.minor;
  d.patch = o_.patch;
  d.bootMajor = o_.bootMajor;
  d.bootMinor = o_.bootMinor;
  d.beiEmpfang = [this](const DravoEmpfang& e, std::function<void(std::string)> zurueck) {
    empfang(e, std::move(zurueck));
  };
  d.antwort = [this](uint8_t cmd, std::string_view payload) { return antwort(cmd, payload); };
  // The clock comes first because bus_, prograv_ and analog_ take it by reference; lader_ in turn
  // needs *bus_. dravo_ is built last, when the objects its callbacks reach exist.
  uhr_ = &(o_.net ? *o_.net : net::realNetwork()).clock();
  bus_ = std::make_unique<FakeOstrelBus>(
      [this](uint8_t cmd, const std::vector<uint8_t>& p) { return ereignis(cmd, p); }, *uhr_);
  lader_ = std::make_unique<FakeBusLader>(*bus_);
  d.laderAnfrage = [this](uint8_t cmd, std::string_view p) { return lader_->anfrage(cmd, p); };
  prograv_ = std::make_unique<FakePrograv>(
      *uhr_, [this](uint8_t cmd, const std::vector<uint8_t>& p) { (void)ereignis(cmd, p); });
  analog_ = std::make_unique<FakeOstrelAnalog>(
      *uhr_, [this](uint8_t cmd, const std::vector<uint8_t>& p) { (void)ereignis(cmd, p); },
      [this](std::string paket) { vonZweitemPort(paket); });
  // The first handler with an answer wins. analog_ goes first because it takes drive commands in a
  // format of its own, which would otherwise reach the bus below as locomotive drives.
  d.anfrage = [this](uint8_t cmd, std::string_view p) -> std::optional<DravoSkript> {
    if (std::optional<DravoSkript> a =
            analog_->anfrage(cmd, std::vector<uint8_t>(p.begin(), p.end())))
      return a;
    if (std::optional<DravoSkript> t = tunnel(cmd, p)) return t;
    if (std::optional<DravoSkript> b = bus_->anfrage(cmd, p)) return b;
    std::optional<DravoSkript> a = lokBefehl(cmd, p);
    // Only a drive that was not refused reaches the bus. gefahren may return a delay and a
    // function, which runs only if the sleep completes.
    if (!a && cmd == kFahren && p.size() >= 5)
      if (auto fahrt = bus_->gefahren(static_cast<uint8_t>(p[1]) | static_cast<uint8_t>(p[2]) << 8,
                                      static_cast<uint8_t>(p[4])))
        spaeter_.go([this, fahrt = std::move(*fahrt)](base::Context ctx) {
          if (uhr_->sleepCtx(ctx, fahrt.first)) fahrt.second();
        });
    return a;
  };
  dravo_ = std::make_unique<FakeDravo>(std::move(d));
}

int FakeOstrel::zweiterPort() {
  std::lock_guard l(mu_);
  net::PacketConnPtr z = zweiterLocked();
  return z ? z->localAddr().port : 0;
}

// Bound on first use, so that it takes no port a later device of the test asks for.
net::PacketConnPtr FakeOstrel::zweiterLocked() {
  // A failed bind leaves zweiter_ null, so the next call tries again.
  if (!zweiter_) {
    net::Network& netz = o_.net ? *o_.net : net::realNetwork();
    if (auto z = netz.listenPacket(net::joinHostPort(o_.host, "0"))) zweiter_ = *z;
  }
  return zweiter_;
}

void FakeOstrel::vonZweitemPort(const std::string& paket) {
  const base::Time jetzt = uhr_->now();
  std::vector<net::Addr> an;
  net::PacketConnPtr z;
  {
    // Addresses are collected under the lock and written to after its release. TCP subscribers and
    // senders whose address does not parse are passed over.
    std::lock_guard l(mu_);
    z = zweiterLocked();
    if (!z) return;
    for (const Abonnent& a : abos_)
      if (a.transport == "udp" && jetzt.sub(a.zuletzt) <= o_.aboDauer)
        if (auto hp = net::splitHostPort(a.von))
          if (base::Result<net::Addr> x = net::parseAddr(hp->first, static_cast<uint16_t>(a.vonPort)))
            an.push_back(*x);
  }
  for (const net::Addr& x : an) (void)z->writeTo(paket, x);
}

FakeOstrel::~FakeOstrel() {
  // The delayed tasks lock mu_ in ereignis, so they are stopped before this thread takes it; the
  // other order could block both.
  spaeter_.stop();
  std::lock_guard l(mu_);
  if (zweiter_) (void)zweiter_->close();
}

void FakeOstrel::skript(uint8_t cmd, DravoSkript s) {
  {
    // Nothing takes this mark away again: from here on empfang sends no accessory echo and does no
    // CV handling for the command.
    std::lock_guard l(mu_);
    geskriptet_.insert(cmd);
  }
  dravo_->skript(cmd, std::move(s));
}

void FakeOstrel::beiHauptgleisLesen(std::function<void(int64_t, int64_t)> fn) {
  std::lock_guard l(mu_);
  hauptgleisGelesen_ = std::move(fn);
}

void FakeOstrel::nack(uint8_t cmd, std::vector<uint8_t> payload) {
  skript(cmd, DravoSkript{.nack = true, .nackPayload = std::move(payload)});
}

void FakeOstrel::empfang(const DravoEmpfang& e, std::function<void(std::string)> zurueck) {
  if (e.raw.size() < 3 || static_cast<uint8_t>(e.raw[0]) != kREQ) return;
  const uint8_t cmd = kommando(e);
  const std::vector<uint8_t> p = nutzlast(e);
  bus_->empfangen(cmd, std::string_view(e.raw).substr(3), e.transport);
  if (cmd == kZubehoer && p.size() >= 4) {
    bool eigen = false;
    {
      // Only the flag is read under the lock, because ereignis locks the non-recursive mu_ itself.
      // The echo carries the first four payload bytes and drops the rest.
      std::lock_guard l(mu_);
      eigen = !geskriptet_.contains(cmd);
    }
    if (eigen) ereignis(kZubehoer, std::vector<uint8_t>(p.begin(), p.begin() + 4));
    return;
  }
  if (cmd == kPomCV || cmd == kZubCV || cmd == kProgCV) {
    std::optional<std::vector<uint8_t>> evt;
    bool stumm = false;
    std::function<void(int64_t, int64_t)> gelesen;
    {
      std::lock_guard l(mu_);
      if (geskriptet_.contains(cmd)) return;
      // A write is stored even while cvStumm_ is set; the flag only holds back the answer event.
      evt = cvBefehl(cmd, p);
      stumm = cvStumm_;
      if (cmd == kPomCV && p.size() >= 7 && (p[3] & 0x0F) == 2) gelesen = hauptgleisGelesen_;
    }
    if (evt && !stumm) spaeter(cmd, std::move(*evt));
    // Runs even when no event is due, for instance with a decoder at another address. Address
    // bytes 0xD2 0x84 give 0xD2 | 0x04 << 8 = 1234; CV bytes 0x07 0x00 give CV 8.
    if (gelesen) gelesen(p[1] | (p[2] & 0x7F) << 8, zahl(p, 4) + 1);
    return;
  }
  // Only the exact one-byte payload subscribes. An entry is keyed by transport and sender, so a
  // renewal refreshes it, or revives it after a lapse, instead of adding a second one that would
  // get each event twice.
  if (cmd != kAbo || p != std::vector<uint8_t>{0x01}) return;
  std::lock_guard l(mu_);
  auto it = std::find_if(abos_.begin(), abos_.end(), [&](const Abonnent& a) {
    return a.transport == e.transport && a.von == e.von;
  });
  if (it == abos_.end()) it = abos_.insert(abos_.end(), Abonnent{e.transport, e.von, {}, {}});
  it->zuletzt = e.at;
  it->vonPort = e.vonPort;
  it->senden = std::move(zurueck);
}

// Called with mu_ held. The cases are tried in order: decoder on the programming track, decoder on
// the main track, programming-track memory, then the memories per address. nullopt means that no
// event follows, be it after a write, a short payload or a decoder that gives no value.
std::optional<std::vector<uint8_t>> FakeOstrel::cvBefehl(uint8_t cmd,
                                                         const std::vector<uint8_t>& p) {
  auto antwortMit = [&](uint8_t wert) {
    std::vector<uint8_t> a = p;
    a.back() = wert;
    return a;
  };
  if (cmd == kProgCV && decoder_ && decoderProg_) {
    if (p.size() < 4) return std::nullopt;
    // The CV number has ten bits and counts from zero on the wire: p[2] = 0x01 and p[3] = 0x04
    // give 256 + 4 + 1 = CV 261. Bit 7 of p[2] marks a write of p[4].
    const int64_t cv = ((p[2] & 0x03) << 8 | p[3]) + 1;
    if (p.size() >= 5 && (p[2] & 0x80)) {
      (void)decoder_->schreiben(cv, p[4]);
      return std::nullopt;
    }
    const FakeDecoderAntwort d = decoder_->lesen(cv);
    if (d.art != FakeDecoderArt::wert) return std::nullopt;
    std::vector<uint8_t> a(p.begin(), p.begin() + 4);
    a.push_back(d.wert);
    return a;
  }
  if (cmd == kPomCV && decoder_ && !decoderProg_ && p.size() >= 7) {
    const int64_t ziel = p[1] | (p[2] & 0x7F) << 8, cv = zahl(p, 4) + 1;
    // While a decoder is on the main track lokCV_ is bypassed: a request to any other address
    // stores nothing and gets no event.
    if (ziel != decoder_->aktiveAdresse()) return std::nullopt;
    switch (p[3] & 0x0F) {
      case 0: (void)decoder_->schreiben(cv, p[6]); return std::nullopt;
      case 1: (void)decoder_->bitSchreiben(cv, p[6] & 0x07, (p[6] & 0x80) != 0); return std::nullopt;
      case 2: {
        const FakeDecoderAntwort d = decoder_->lesen(cv);
        if (d.art != FakeDecoderArt::wert) return std::nullopt;
        return antwortMit(d.wert);
      }
      default: return std::nullopt;
    }
  }
  if (cmd == kProgCV) {
    if (p.size() < 4) return std::nullopt;
    const int64_t cv = ((p[2] & 0x03) << 8 | p[3]) + 1;
    if (p.size() >= 5 && (p[2] & 0x80)) {
      progCV_[cv] = p[4];
      return std::nullopt;
    }
    std::vector<uint8_t> a(p.begin(), p.begin() + 4);
    a.push_back(progCV_.contains(cv) ? progCV_[cv] : 0);
    return a;
  }
  if (p.size() < 7) return std::nullopt;
  Speicher& s = cmd == kPomCV ? lokCV_ : zubCV_;
  const int64_t ziel = p[1] | (p[2] & 0x7F) << 8, cv = zahl(p, 4) + 1;
  // operator[] creates the entry with 0 on a read too, so lokCVWert or zubehoerCVWert then returns
  // 0 instead of nullopt. The programming-track read above creates none.
  uint8_t& wert = s[ziel][cv];
  switch (p[3] & 0x0F) {
    case 0:
      wert = p[6];
      return std::nullopt;
    case 1:
      // Bit 7 is the new bit value, bits 0 to 2 are its position: 0x85 sets bit 5, turning 0x00
      // into 0x20, and 0x05 clears it again.
      if (p[6] & 0x80)
        wert = static_cast<uint8_t>(wert | 1 << (p[6] & 0x07));
      else
        wert = static_cast<uint8_t>(wert & ~(1 << (p[6] & 0x07)));
      return std::nullopt;
    case 2:
      return antwortMit(wert);
    default:
      return std::nullopt;
  }
}

void FakeOstrel::spaeter(uint8_t cmd, std::vector<uint8_t> payload) {
  base::Duration d;
  {
    // The delay is fixed at scheduling, so a later cvVerzoegerung leaves waiting answers alone.
    std::lock_guard l(mu_);
    d = cvVerzoegerung_;
  }
  spaeter_.go([this, cmd, d, payload = std::move(payload)](base::Context ctx) {
    if (uhr_->sleepCtx(ctx, d)) ereignis(cmd, payload);
  });
}

std::optional<DravoSkript> FakeOstrel::tunnel(uint8_t cmd, std::string_view payload) {
  const std::vector<uint8_t> p(payload.begin(), payload.end());
  if (cmd == kLokKennung) {
    // A recorded binding still returns nullopt, so the handlers after this one get the command as
    // well.
    if (p.size() < 7 || p[0] != 0x03) return std::nullopt;
    const int64_t sid = p[1] | p[2] << 8;
    const uint32_t uid = static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[4]) << 8 |
                         static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 24;
    {
      std::lock_guard l(mu_);
      bindungen_.emplace_back(sid, uid);
    }
    prograv_->binden(sid, uid);
    return std::nullopt;
  }
  if (cmd != kTunnel) return std::nullopt;
  std::optional<FakeBusModul> m = p.empty() ? std::nullopt : bus_->modulAn(p[0]);
  if (!m || m->typ != 10 || m->bootloader || m->fwMajor >= 0x7F)
    return DravoSkript{.nack = true, .nackPayload = {p.empty() ? uint8_t{0} : p[0], 0x01}};
  return prograv_->tunnel(p, m->fwMajor, m->fwMinor);
}

std::vector<std::pair<int64_t, uint32_t>> FakeOstrel::bindungen() const {
  std::lock_guard l(mu_);
  return bindungen_;
}

std::optional<DravoSkript> FakeOstrel::lokBefehl(uint8_t cmd, std::string_view payload) {
  std::lock_guard l(mu_);
  if (cmd == kLaufend && laufendStumm_) return DravoSkript{.still = true};
  if ((cmd != kFahren && cmd != kFunktion) || payload.size() < 3) return std::nullopt;
  const uint8_t proto = static_cast<uint8_t>(payload[0]) & 0x0F;
  if (proto < 1 || proto > 3) return std::nullopt;
  // Protocols 1 to 3 map to bits 0 to 2 of the last setting: with 0x05, protocol 2 tests 0x05 &
  // 0x02 = 0 and is refused, without entering stapel_.
  if ((einstellung_[5] & (1 << (proto - 1))) == 0)
    return DravoSkript{.nack = true, .nackPayload = {0x06}};
  stapel_.insert(static_cast<uint8_t>(payload[1]) | static_cast<uint8_t>(payload[2]) << 8);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> FakeOstrel::antwort(uint8_t cmd, std::string_view payload) {
  if (std::optional<std::vector<uint8_t>> a = bus_->antwort(cmd, payload)) return a;
  std::lock_guard l(mu_);
  if (cmd == kLaufend) return std::vector<uint8_t>{laufend_};
  if (cmd != kEinstellung) return std::nullopt;
  // From the initial settings, writing [0 0 0 2 1 7] stores [0 0 0 1 2 7] and leaves laufend_ at
  // 1; the same write again finds 2 in einstellung_[4] and sets laufend_ to 2. So the comparison
  // must come before the assignment. A payload of any other length is answered as a read.
  if (payload.size() == 6) {
    const std::vector<uint8_t> w(payload.begin(), payload.end());
    // The standard protocol it was already set to takes over now; a new one waits for the next.
    if (w[3] == einstellung_[4]) laufend_ = w[3];
    einstellung_ = {w[0], w[1], w[2], w[4], w[3], w[5]};
    stapel_.clear();
    return std::vector<uint8_t>{};
  }
  return einstellung_;
}

void FakeOstrel::einstellung(bool accOffset, uint8_t standardProtokoll) {
  std::lock_guard l(mu_);
  // Takes effect at once, without the second write needed over the wire, and leaves stapel_ as it
  // is.
  einstellung_[3] = accOffset ? 1 : 0;
  einstellung_[4] = standardProtokoll;
  laufend_ = standardProtokoll;
}

std::vector<uint8_t> FakeOstrel::einstellungen() const {
  std::lock_guard l(mu_);
  return einstellung_;
}

void FakeOstrel::einstellungenSetzen(std::vector<uint8_t> sechs) {
  std::lock_guard l(mu_);
  // Padding with zeros or cutting to six keeps the fixed indices 4 and 5 in range.
  sechs.resize(6);
  einstellung_ = std::move(sechs);
  laufend_ = einstellung_[4];
}

uint8_t FakeOstrel::laufendesProtokoll() const {
  std::lock_guard l(mu_);
  return laufend_;
}

void FakeOstrel::laufendStumm(bool an) {
  std::lock_guard l(mu_);
  laufendStumm_ = an;
}

std::set<int64_t> FakeOstrel::lokStapel() const {
  std::lock_guard l(mu_);
  return stapel_;
}

void FakeOstrel::cvVerzoegerung(base::Duration d) {
  std::lock_guard l(mu_);
  cvVerzoegerung_ = d;
}
// A null decoder brings the CV memories back into use.
void FakeOstrel::decoder(std::shared_ptr<FakeDecoder> d, bool progGleis) {
  std::lock_guard l(mu_);
  decoder_ = std::move(d);
  decoderProg_ = progGleis;
}

void FakeOstrel::cvStumm(bool an) {
  std::lock_guard l(mu_);
  cvStumm_ = an;
}
void FakeOstrel::lokCV(int64_t adresse, int64_t cv, uint8_t wert) {
  std::lock_guard l(mu_);
  lokCV_[adresse][cv] = wert;
}
void FakeOstrel::progCV(int64_t cv, uint8_t wert) {
  std::lock_guard l(mu_);
  progCV_[cv] = wert;
}
void FakeOstrel::zubehoerCV(int64_t draht, int64_t cv, uint8_t wert) {
  std::lock_guard l(mu_);
  zubCV_[draht][cv] = wert;
}
std::optional<uint8_t> FakeOstrel::lokCVWert(int64_t adresse, int64_t cv) const {
  std::lock_guard l(mu_);
  return lesen(lokCV_, adresse, cv);
}
std::optional<uint8_t> FakeOstrel::progCVWert(int64_t cv) const {
  std::lock_guard l(mu_);
  auto it = progCV_.find(cv);
  return it == progCV_.end() ? std::nullopt : std::optional<uint8_t>(it->second);
}
std::optional<uint8_t> FakeOstrel::zubehoerCVWert(int64_t draht, int64_t cv) const {
  std::lock_guard l(mu_);
  return lesen(zubCV_, draht, cv);
}

size_t FakeOstrel::abonnenten() const {
  const base::Time jetzt = uhr_->now();
  std::lock_guard l(mu_);
  return static_cast<size_t>(std::count_if(abos_.begin(), abos_.end(), [&](const Abonnent& a) {
    // An age of exactly aboDauer still counts, as it does in ereignis: with 3 s, a subscription
    // made at 10 s holds through 13 s.
    return jetzt.sub(a.zuletzt) <= o_.aboDauer;
  }));
}

size_t FakeOstrel::ereignis(uint8_t cmd, const std::vector<uint8_t>& payload) {
  const base::Time jetzt = uhr_->now();
  std::vector<std::function<void(std::string)>> an;
  std::string p;
  {
    std::lock_guard l(mu_);
    // The packet number advances even without subscribers and wraps from 255 to 0.
    p = std::string{static_cast<char>(kEVT), static_cast<char>(cmd), static_cast<char>(evtPno_++)};
    p.append(payload.begin(), payload.end());
    for (const Abonnent& a : abos_)
      if (jetzt.sub(a.zuletzt) <= o_.aboDauer) an.push_back(a.senden);
  }
  // The copied send functions run without mu_, so one that leads back into the station does not
  // deadlock. The result counts calls made, not deliveries.
  for (auto& s : an) s(p);
  return an.size();
}

std::vector<DravoEmpfang> FakeOstrel::anfragen(uint8_t cmd) const {
  std::vector<DravoEmpfang> out;
  // Only requests on the protocol port with a whole three-byte head count, which keeps bootloader
  // traffic out.
  for (DravoEmpfang& e : dravo_->empfangen())
    if (e.anschluss == DravoAnschluss::protokoll && e.raw.size() >= 3 &&
        static_cast<uint8_t>(e.raw[0]) == kREQ && kommando(e) == cmd)
      out.push_back(std::move(e));
  return out;
}

}  // namespace talvor::fakes

/*
 * Turns locomotive and track-power commands into Z21 datagrams and sends them through one shared
 * session per station host. Speed and function commands are checked and encoded before the session
 * is looked up, so a refused command neither creates a session nor sends anything. Track power
 * works differently: it sends, reads the station's status back and repeats until the two agree.
 * The maps of sessions, running streams and stream ends are shared under mu_, which is held for
 * map access and released before a session is called.
 */
#include "sirdal/drivers/z21/z21.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/clock.h"
#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"

namespace talvor::sirdal::drivers::z21 {

CVZeiten cvStandardZeiten() {
  using namespace std::chrono_literals;
  // The values are matched to the fields of CVZeiten by position, so reordering those fields
  // silently reassigns the times. The eighth value, 1 s, becomes zubWarteMax, for example.
  return CVZeiten{30s, 4s, 60s, 10s, 2500ms, 300ms, 10s, 1s, 3s, 60s};
}

std::string protokollName(std::string_view protokoll) {
  std::string p(base::trimSpace(protokoll));
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // of non-ASCII text can be where char is signed.
  std::transform(p.begin(), p.end(), p.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return p;
}

base::Result<void> protokollPruefen(std::string_view protokoll) {
  const std::string p = protokollName(protokoll);
  if (p.empty() || p == "dcc") return {};
  if (p == "mfx") return base::fail("die Z21 kann kein mfx — diese Lok braucht eine andere Zentrale");
  if (p == "mm" || p == "mm2" || p == "motorola")
    return base::fail("Motorola an der Z21 ist noch nicht gebaut — die Lok bitte als DCC führen");
  // Quotes the text as the caller passed it, not the normalised form, so stray blanks and capitals
  // show in the message.
  return base::fail(base::errorf("unbekanntes Lokprotokoll %q", protokoll));
}

std::pair<int64_t, int64_t> stufenFuer(int64_t n, int64_t s) {
  if (n == 14 || n == 28) return {n, s};
  // 126 and 128 name the same scale here, so the step passes unchanged. A count of zero or less is
  // treated likewise, which also keeps the division below from dividing by zero.
  if (n == 126 || n == 128 || n <= 0) return {128, s};
  // Wide enough for any caller's values; a result beyond 64 bits is far outside the steps
  // anyway and is lowered to the highest step or refused as negative.
  __extension__ using Breit = __int128;
  // Adding n / 2 rounds to the nearest step for steps from zero up: step 10 of 31 gives (1260 +
  // 15) / 31 = 41.
  const Breit r = (Breit{s} * 126 + n / 2) / n;
  constexpr Breit kMin = std::numeric_limits<int64_t>::min();
  constexpr Breit kMax = std::numeric_limits<int64_t>::max();
  // Clamping has to come before the cast, which would otherwise wrap a huge step into an arbitrary
  // one.
  return {128, static_cast<int64_t>(std::clamp(r, kMin, kMax))};
}

Driver::Driver(net::Network& netz)
    : netz_(netz), cvz_(cvStandardZeiten()), wecker_(neuerWecker(netz.clock())) {}

Driver::~Driver() {
  // No switch-off reaches a session after this.
  weckerBeenden(*wecker_);
  std::map<std::string, std::shared_ptr<verbindung>> alle;
  std::map<uint64_t, base::CancelFunc> stroeme;
  {
    // Copies are taken so that the cancel functions and the sessions run without mu_; a stream
    // that ends meanwhile needs that mutex in beende.
    base::MutexLock lock(mu_);
    alle = verbindungen_;
    stroeme = stroeme_;
  }
  for (auto& [nr, abbruch] : stroeme) abbruch();
  // The read tasks wait in the socket, not on the group's context: closing the sockets ends them.
  for (auto& [host, v] : alle) v->beenden();
  // Comes last because it joins the tasks: before the sockets are closed it would wait for readers
  // still blocked in a receive.
  aufgaben_.stop();
}

std::shared_ptr<Driver> New(net::Network& netz) { return std::make_shared<Driver>(netz); }

std::shared_ptr<verbindung> Driver::leitung(const driver::Device& dev) {
  base::MutexLock lock(mu_);
  // Lookup and creation share one lock, so two callers asking for a new host at once get the same
  // session. The reference points into the map and must not be used after the lock is gone.
  std::shared_ptr<verbindung>& v = verbindungen_[dev.Host];
  if (!v) v = std::make_shared<verbindung>(dev.Host, netz_, aufgaben_);
  return v;
}

driver::StreamEnde Driver::beende(verbindung& v, uint64_t abo, const driver::StreamLauf& lauf,
                                  std::string_view weg, const base::Error* fehler,
                                  const driver::Device& dev) {
  // Just these two endings drop the socket; after any other, only this subscription is removed
  // here.
  if (weg == driver::kWegWache || weg == driver::kWegSendefehler) v.trenne();
  v.kuendige(abo);
  driver::StreamEnde ende = lauf.Abschluss(weg, fehler, netz_.clock().now());
  base::MutexLock lock(mu_);
  // One end is kept per host, so a later stream's end replaces the earlier one, whichever
  // subscription it belonged to.
  streamEnden_[dev.Host] = ende;
  return ende;
}

std::optional<driver::StreamEnde> Driver::letztesStreamEnde(const std::string& host) const {
  base::MutexLock lock(mu_);
  auto it = streamEnden_.find(host);
  if (it == streamEnden_.end()) return std::nullopt;
  return it->second;
}

base::Result<void> Driver::SetLocoSpeed(const driver::Ctx&, driver::Device dev,
                                        driver::LocoCommand c) {
  if (base::Result<void> p = protokollPruefen(c.Protocol); !p) return p;
  auto [stufen, stufe] = stufenFuer(c.SpeedSteps, c.Speed);
  // Only the upper end is limited here; a negative step goes on to Fahre unchanged.
  stufe = std::min(stufe, StufenMax(stufen));
  // Any direction other than exactly "reverse", an empty one included, counts as not reversed.
  base::Result<Bytes> satz = Fahre(c.Address, stufen, stufe, c.Direction != "reverse", c.Emergency);
  if (!satz) return base::fail(satz.error());
  std::shared_ptr<verbindung> v = leitung(dev);
  v->merkeLok(c.Address);
  return v->sende(*satz);
}

base::Result<void> Driver::SetLocoFunction(const driver::Ctx&, driver::Device dev,
                                           driver::FunctionCommand c) {
  if (base::Result<void> p = protokollPruefen(c.Protocol); !p) return p;
  base::Result<Bytes> satz = Funktion(c.Address, c.Function, c.Active ? kFunktionAn : kFunktionAus);
  if (!satz) return base::fail(satz.error());
  std::shared_ptr<verbindung> v = leitung(dev);
  v->merkeLok(c.Address);
  return v->sende(*satz);
}

base::Result<Zustand> Driver::Status(const driver::Ctx& ctx, const driver::Device& dev) {
  return leitung(dev)->status(ctx);
}

base::Result<void> Driver::SetTrackPower(const driver::Ctx& ctx, driver::Device dev, bool on) {
  // An open programming session must know the wish before the station reports its result.
  sitzungFahrstromGewollt(on, dev);
  std::shared_ptr<verbindung> v = leitung(dev);
  Zustand zuletzt;
  // Up to three attempts, kFahrstromPause apart. Only a status that disagrees leads to another
  // attempt; a failed send or status request ends the call at once.
  for (int versuch = 0; versuch < 3; ++versuch) {
    if (versuch > 0) {
      bool abgebrochen = false;
      // Waits on the network's clock and on the context together, so a cancelled caller does not
      // sit out the pause.
      base::select(base::timeoutCase(netz_.clock(), kFahrstromPause),
                   base::recvCase(ctx.done(), [&] { abgebrochen = true; }));
      if (abgebrochen) return base::fail(ctx.err().value_or(base::canceled()));
    }
    if (base::Result<void> s = v->sende(Gleisspannung(on)); !s) return s;
    base::Result<Zustand> z = v->status(ctx);
    if (!z) return base::fail(z.error());
    // SpannungAus means power off, so success is when it differs from the wish: on = true is
    // reached with SpannungAus = false.
    if (z->SpannungAus != on) return {};
    zuletzt = *z;
  }
  // The cause is taken from the last status read and is only given for switching on. A short
  // circuit is named before programming mode if both are reported.
  if (on && zuletzt.Kurzschluss)
    return base::fail(base::errorf("Z21 %s schaltet den Fahrstrom nicht ein: Kurzschluss am Gleis",
                                   dev.Host));
  if (on && zuletzt.Programmiermodus)
    return base::fail(base::errorf(
        "Z21 %s schaltet den Fahrstrom nicht ein: sie ist im Programmiermodus", dev.Host));
  return base::fail(base::errorf("Z21 %s hat den Fahrstrom nicht geschaltet", dev.Host));
}

}  // namespace talvor::sirdal::drivers::z21

// The held TCP connection to one XpressNet LAN interface (port 5550) and the requests over it.
//
// One record per host lives as long as the driver; the TCP connection inside it is opened by
// the first request, watched by a keep-alive, closed after two minutes without use (unless
// somebody subscribed), and dropped on any read, write or answer failure; the next request
// dials anew. Only one command is on the wire per host: the command gate holds its one slot
// from before connecting until the answer was handled and the quiet time has passed.
//
// Received telegrams go to the oldest waiting request whose predicate takes them; an error
// telegram of the interface or the station fails the oldest request; everything else goes to
// the broadcast handler. The hooks run on whichever task got there, with no lock held.
//
// Locking: `mu` guards the connection fields, `wartenMu` the waiting requests; they are never
// held together. Answer and error queues hold one value and are fed without waiting, so the
// reader never waits for a requester.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net/conn.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/drivers/lenz/telegramm.h"

namespace talvor::sirdal::drivers::lenz {

inline constexpr int kRangVerbindung = 621;
inline constexpr int kRangWarten = 622;

inline constexpr base::Duration kTakt = std::chrono::seconds(20);
inline constexpr base::Duration kLeerlauf = std::chrono::seconds(120);
inline constexpr base::Duration kFrist = std::chrono::seconds(5);
inline constexpr base::Duration kSchreibFrist = std::chrono::seconds(2);
inline constexpr base::Duration kWaehlFrist = std::chrono::seconds(2);
inline constexpr base::Duration kWiederholAbstand = std::chrono::milliseconds(100);
inline constexpr base::Duration kMitschriftDauer = std::chrono::seconds(120);

inline constexpr base::ErrorKind kKeineAntwort{"lenz: keine Antwort"};
inline constexpr base::ErrorKind kNichtVerbunden{"lenz: nicht verbunden"};
inline constexpr base::ErrorKind kOhneNutzung{"lenz: Leitung ohne Nutzung geschlossen"};
inline constexpr base::ErrorKind kLebenszeichen{"lenz: Lebenszeichen blieb aus"};
inline constexpr base::ErrorKind kInterfaceFehler{"lenz: Interface-Meldung"};
inline constexpr base::ErrorKind kUnerwarteteAntwort{"lenz: unerwartete Antwort"};

const base::Error& errKeineAntwort();
const base::Error& errNichtVerbunden();
const base::Error& errOhneNutzung();
// Wraps errKeineAntwort: test for it before testing for errKeineAntwort.
const base::Error& errLebenszeichen();

// A message of the LAN interface itself (header 01) that failed the open request.
struct InterfaceFehler {
  uint8_t Code = 0;
  base::Error Error() const;
};
// An error telegram of the station (61 8x, E1 8x) that failed the open request.
struct UnerwarteteAntwort {
  Telegramm T{};
  base::Error Error() const;
};

using Passt = std::function<bool(const Telegramm&)>;

struct FrageArt {
  std::function<base::Result<void>(const net::ConnPtr&)> vorSenden{};
  base::Duration ruhe{};  // the gate opens this long after the answer
  std::optional<base::Error> fristGrund{};
};

// "10.0.0.5" → "10.0.0.5:5550"; a host with a port stays; an IPv6 literal gets brackets.
std::string zielAdresse(const std::string& host);

bool istQuittungOderAbsage(const Telegramm& t);
bool istProgModusAbsage(const base::Error& e);

class verbindung : public std::enable_shared_from_this<verbindung> {
 public:
  // Tasks run in `aufgaben`, which belongs to the driver.
  verbindung(std::string host, net::Network& netz, base::TaskGroup& aufgaben);

  const std::string& host() const { return host_; }
  base::Clock& uhr() { return netz_.clock(); }

  void Broadcast(std::function<void(const Telegramm&)> h) TALVOR_EXCLUDES(mu_);
  void BeimTrennen(std::function<void(const base::Error&)> h) TALVOR_EXCLUDES(mu_);

  base::Result<net::ConnPtr> sicherstellen(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  // A request that counts as use of the connection.
  base::Result<Telegramm> frage(const base::Context& ctx, const Telegramm& t, Passt passt,
                                base::Duration frist) TALVOR_EXCLUDES(mu_);
  base::Result<Telegramm> frageSo(const base::Context& ctx, FrageArt art, Passt passt,
                                  base::Duration frist, const Telegramm& t) TALVOR_EXCLUDES(mu_);
  // The request itself; the keep-alive calls it so that its requests do not count as use.
  base::Result<Telegramm> fragenSo(const base::Context& ctx, FrageArt art, Passt passt,
                                   base::Duration frist, const Telegramm& t)
      TALVOR_EXCLUDES(mu_, wartenMu_);
  // Drops the connection; only the current one is reported and fails its waiters.
  void trennen(const net::ConnPtr& c, std::optional<base::Error> grund)
      TALVOR_EXCLUDES(mu_, wartenMu_);
  // Drops whatever connection is current (the driver going away).
  void schliessen() TALVOR_EXCLUDES(mu_, wartenMu_);
  void verteilen(const net::ConnPtr& c, const Telegramm& t) TALVOR_EXCLUDES(mu_, wartenMu_);

  bool istLeitung(const net::ConnPtr& c) TALVOR_EXCLUDES(mu_);
  bool offen() TALVOR_EXCLUDES(mu_);
  void aboAn() TALVOR_EXCLUDES(mu_);
  void aboAus() TALVOR_EXCLUDES(mu_);
  bool hatAbonnenten() TALVOR_EXCLUDES(mu_);

  void mitschreiben() TALVOR_EXCLUDES(mu_);
  bool schreibtMit() TALVOR_EXCLUDES(mu_);
  void mitschrift(std::string_view pfeil, std::string_view text) TALVOR_EXCLUDES(mu_);

 private:
  struct warteAuftrag {
    net::ConnPtr conn;
    Passt passt;
    base::Chan<Telegramm> ab = base::Chan<Telegramm>::make(1);
    base::Chan<base::Error> fehl = base::Chan<base::Error>::make(1);
  };
  using AuftragPtr = std::shared_ptr<warteAuftrag>;

  void lauschen(const net::ConnPtr& c) TALVOR_EXCLUDES(mu_, wartenMu_);
  void lebenszeichen(const base::Context& ctx, const net::ConnPtr& c)
      TALVOR_EXCLUDES(mu_, wartenMu_);
  void entfernen(const AuftragPtr& a) TALVOR_EXCLUDES(wartenMu_);
  void torFrei(base::Duration ruhe);
  // The finishing step of a request: timed out drops the connection.
  void abschliessen(const AuftragPtr& a, const net::ConnPtr& c, bool abgelaufen,
                    const FrageArt& art, base::Timer& timer) TALVOR_EXCLUDES(mu_, wartenMu_);

  const std::string host_;
  net::Network& netz_;
  base::TaskGroup& aufgaben_;
  base::Chan<base::Unit> tor_ = base::Chan<base::Unit>::make(1);

  base::Mutex mu_{"lenz.verbindung.mu", kRangVerbindung};
  net::ConnPtr conn_ TALVOR_GUARDED_BY(mu_);
  std::function<void(const Telegramm&)> broadcast_ TALVOR_GUARDED_BY(mu_);
  std::function<void(const base::Error&)> beimTrennen_ TALVOR_GUARDED_BY(mu_);
  int abonnenten_ TALVOR_GUARDED_BY(mu_) = 0;
  base::Time letzterRx_ TALVOR_GUARDED_BY(mu_){};
  base::Time letzterTx_ TALVOR_GUARDED_BY(mu_){};
  base::Time letzteNutzung_ TALVOR_GUARDED_BY(mu_){};
  base::Time mitschriftBis_ TALVOR_GUARDED_BY(mu_){};

  base::Mutex wartenMu_{"lenz.verbindung.warten", kRangWarten};
  std::list<AuftragPtr> warten_ TALVOR_GUARDED_BY(wartenMu_);
};

// The acknowledged command of drive, function and accessory telegrams: one retry 100 ms after
// the station said busy or transfer error, a refusal as a CVFehler.
base::Result<void> befehlSenden(const base::Context& ctx, verbindung& v, const Telegramm& t);

// One question on a connection of its own: the first non-broadcast telegram within the time-out.
base::Result<Telegramm> frageEinmal(const net::ConnPtr& c, base::Clock& uhr, Leser& l,
                                    const Telegramm& t, base::Duration frist);
// One status exchange with the interface over a connection of its own.
base::Result<void> Ping(net::Network& netz, const std::string& host, base::Duration frist);

}  // namespace talvor::sirdal::drivers::lenz

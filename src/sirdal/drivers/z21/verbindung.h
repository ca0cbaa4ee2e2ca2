// The session with one Z21 station: the single UDP socket to it, its read task, the askers
// waiting for an answer, the subscribers that get every record, and the locomotives driven
// lately.
//
// The socket is opened by the first send and closed when the read task finds nobody interested
// after a long silence, when the last subscription ends while nobody asks, or when a keep-alive
// declares the station dead. Every other part of the driver sends through sende or frage and
// receives through a subscription.
//
// Locking: the session's mutex guards every field; it is held while opening, while writing (so
// concurrent callers' datagrams never interleave), while askers' predicates run and while the
// subscribers are copied. Subscriber functions run on the read task without it and must not
// block: they queue the record and drop it when their queue is full.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net/conn.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/z21/nachrichten.h"
#include "sirdal/drivers/z21/rahmen.h"
#include "sirdal/drivers/z21/uhr.h"

namespace talvor::sirdal::drivers::z21 {

// Inside the driver's own lock, which is never held together with a session's.
inline constexpr int kRangVerbindung = 620;

inline constexpr base::Duration kFrageAbstand = std::chrono::milliseconds(500);
inline constexpr int kFrageVersuche = 3;
inline constexpr base::Duration kLeseFrist = std::chrono::seconds(45);
inline constexpr base::Duration kHalteTakt = std::chrono::seconds(1);
inline constexpr base::Duration kPingAbstand = std::chrono::seconds(5);
inline constexpr base::Duration kStilleGrenze = std::chrono::seconds(15);
inline constexpr size_t kLokGedaechtnis = 16;

inline constexpr base::ErrorKind kKeineAntwort{"z21: keine Antwort"};

// Runs under the session lock and only looks at the record.
using Praedikat = std::function<bool(uint16_t header, ByteView daten)>;
// Gets every record on the read task; the record's payload is shared and read-only.
using Verbraucher = std::function<void(const Datensatz&)>;
// A running stream's handler: record and time of receipt; false ends the stream.
using Behandler = std::function<bool(const Datensatz&, base::Time)>;

struct HalteEnde {
  std::string weg{};
  std::optional<base::Error> fehler{};
};

class verbindung : public std::enable_shared_from_this<verbindung> {
 public:
  // Read tasks run in `aufgaben`, which belongs to the driver.
  verbindung(std::string host, net::Network& netz, base::TaskGroup& aufgaben);

  const std::string& host() const { return host_; }
  base::Clock& uhr() { return netz_.clock(); }

  // Opens the session if needed and sends each record as a datagram of its own, in order.
  base::Result<void> sende(std::span<const Bytes> saetze) TALVOR_EXCLUDES(mu_);
  base::Result<void> sende(const Bytes& satz) TALVOR_EXCLUDES(mu_);
  // Sends the request up to three times, 500 ms apart, and returns the first record the
  // predicate accepts; an answer to an earlier send still counts.
  base::Result<Datensatz> frage(const base::Context& ctx, const Bytes& anfrage, Praedikat passt)
      TALVOR_EXCLUDES(mu_);
  std::pair<uint64_t, base::Chan<Datensatz>> warte(Praedikat passt, size_t kapazitaet = 1)
      TALVOR_EXCLUDES(mu_);
  void vergiss(uint64_t id) TALVOR_EXCLUDES(mu_);

  // Adds a subscription and sends nothing: the subscriber proves the station alive and then
  // sends the flags itself.
  uint64_t abonniere(uint32_t flags, Verbraucher fn) TALVOR_EXCLUDES(mu_);
  // Sends the union of all subscriptions' flags.
  base::Result<void> flagsSenden() TALVOR_EXCLUDES(mu_);
  // Removes a subscription; the last one closes the session (with log-off) unless somebody
  // asks, otherwise the remaining flags are sent again.
  void kuendige(uint64_t id) TALVOR_EXCLUDES(mu_);
  // Closes the socket without log-off.
  void trenne() TALVOR_EXCLUDES(mu_);
  // Closes the socket for good, as the driver ends: a task that sends later (a stream's last
  // ping, a session's power-on) gets an error instead of a socket and a reader nobody ends.
  void beenden() TALVOR_EXCLUDES(mu_);

  base::Result<void> lebensbeweis(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  base::Result<Zustand> status(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  // The keep-alive of a running subscription: pings every 5 s, ends "wache" after 15 s without
  // a record, "sendefehler" when a ping cannot go out, "neustart" when the station shows that it
  // lost the flags it was told (it restarted, however short the gap), "lokal" when the context
  // ends or the handler says so.
  HalteEnde halte(const base::Context& ctx, base::Chan<Datensatz> saetze, driver::StreamLauf& lauf,
                  const Behandler& behandler) TALVOR_EXCLUDES(mu_);

  // The model clock's state: a copy, a record stored with the time of now (which ends a
  // no-clock pause), and a change made under the session's lock.
  uhrStand uhrKopie() TALVOR_EXCLUDES(mu_);
  void uhrMerken(const Modellzeit& z) TALVOR_EXCLUDES(mu_);
  void uhrAendern(const std::function<void(uhrStand&)>& f) TALVOR_EXCLUDES(mu_);

  void merkeLok(int64_t adresse) TALVOR_EXCLUDES(mu_);
  std::vector<int64_t> gemerkteLoks() TALVOR_EXCLUDES(mu_);

  // One datagram as the read task handles it: a foreign sender's and an unreadable one are
  // tapped and dropped, the records of any other dispatched in order.
  void empfangen(const net::Addr& von, const net::Addr& ziel, ByteView dg) TALVOR_EXCLUDES(mu_);
  // One received record to the askers and subscribers.
  void verteile(const Datensatz& satz) TALVOR_EXCLUDES(mu_);
  // Whether the session has a socket (for tests and the bench).
  bool offen() TALVOR_EXCLUDES(mu_);

 private:
  struct warter {
    Praedikat passt;
    base::Chan<Datensatz> ch;
  };
  struct abo {
    uint32_t flags = 0;
    Verbraucher fn;
  };
  using Verbraucherliste = std::vector<Verbraucher>;

  base::Result<void> oeffnenLocked() TALVOR_REQUIRES(mu_);
  base::Result<void> sendeLocked(std::span<const Bytes> saetze) TALVOR_REQUIRES(mu_);
  // One keep-alive ping: the serial-number request and, while flags are set, the question for
  // the flags the station holds. The number of datagrams sent.
  base::Result<int64_t> pinge() TALVOR_EXCLUDES(mu_);
  uint64_t verlorenStand() TALVOR_EXCLUDES(mu_);
  void leseSchleife(const net::PacketConnPtr& conn, const net::Addr& ziel) TALVOR_EXCLUDES(mu_);
  bool beschaeftigt(const net::PacketConnPtr& conn) TALVOR_EXCLUDES(mu_);
  void schliesse(const net::PacketConnPtr& conn, bool abmelden) TALVOR_EXCLUDES(mu_);
  void schliesseLocked(const net::PacketConnPtr& conn, bool abmelden) TALVOR_REQUIRES(mu_);
  void abosGeaendertLocked() TALVOR_REQUIRES(mu_);

  const std::string host_;
  net::Network& netz_;
  base::TaskGroup& aufgaben_;

  base::Mutex mu_{"z21.verbindung.mu", kRangVerbindung};
  net::PacketConnPtr conn_ TALVOR_GUARDED_BY(mu_);
  bool beendet_ TALVOR_GUARDED_BY(mu_) = false;
  net::Addr ziel_ TALVOR_GUARDED_BY(mu_);
  std::map<uint64_t, warter> warter_ TALVOR_GUARDED_BY(mu_);
  uint64_t naechster_ TALVOR_GUARDED_BY(mu_) = 0;
  std::map<uint64_t, abo> abos_ TALVOR_GUARDED_BY(mu_);
  // The subscribers' functions as one shared list, rebuilt when a subscription comes or goes,
  // so that a dispatch copies one pointer under the lock.
  std::shared_ptr<const Verbraucherliste> verbraucher_ TALVOR_GUARDED_BY(mu_);
  std::deque<int64_t> loks_ TALVOR_GUARDED_BY(mu_);
  uhrStand uhr_ TALVOR_GUARDED_BY(mu_);
  // The flags the station was last told and how many times flags went out: an answer to the
  // flag question counts only when no flags went out after the question did.
  uint32_t gesetzt_ TALVOR_GUARDED_BY(mu_) = 0;
  uint64_t gesetztNr_ TALVOR_GUARDED_BY(mu_) = 0;
  std::optional<uint64_t> flagFrage_ TALVOR_GUARDED_BY(mu_);
  // Rises each time the station answers without this client's flags; every running
  // subscription then ends and builds its session anew.
  uint64_t verloren_ TALVOR_GUARDED_BY(mu_) = 0;

  void uhrMerkenLocked(const Modellzeit& z) TALVOR_REQUIRES(mu_);
};

}  // namespace talvor::sirdal::drivers::z21

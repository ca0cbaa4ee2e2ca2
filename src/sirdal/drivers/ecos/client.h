// The one long-lived connection per station host: commands are written one at a time and
// each reply goes to the oldest open command (the station answers in order); event blocks go
// to the registered sinks; the run of each connection is counted and its end recorded.
//
// Locking: `mu` makes connecting, queueing and writing one unit, so the queue's order is the
// wire's; it is released before the wait for the reply. The read task takes `mu` only to
// forget its connection, and calls sinks from a copy of the list with no lock held: a sink
// hands the block on without waiting. The run bookkeeping and the sink list have locks of
// their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
#include "sirdal/drivers/ecos/protokoll.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr int kRangTreiber = 640;
inline constexpr int kRangClient = 650;
inline constexpr int kRangLauf = 660;
inline constexpr int kRangSenken = 670;

inline constexpr base::Duration kVerbindenFrist = std::chrono::seconds(3);
inline constexpr base::Duration kAntwortFrist = std::chrono::seconds(5);
inline constexpr base::Duration kLeseFrist = std::chrono::seconds(90);
inline constexpr size_t kOffeneBriefe = 16;
inline constexpr size_t kZeileMax = 512 * 1024;

// Markers inside the errors of Request; they add no text.
inline constexpr base::ErrorKind kAbgerissen{"ecos: Verbindung abgerissen"};
inline constexpr base::ErrorKind kKeineAntwort{"ecos: keine Antwort"};
inline constexpr base::ErrorKind kSendefehler{"ecos: Senden fehlgeschlagen"};

// Lines of a byte stream: LF ends a line, a CR before it is dropped; a line longer than `max`
// is an error.
class zeilenLeser {
 public:
  zeilenLeser(net::Conn& conn, size_t max) : conn_(conn), max_(max) {}
  // The next line (valid until the next call); none at the end of the stream.
  base::Result<std::optional<std::string_view>> naechste();

 private:
  net::Conn& conn_;
  const size_t max_;
  std::string puffer_;
  size_t verbraucht_ = 0;
};

// The host unchanged when it carries a port, else with 15471 (an IPv6 address in brackets).
std::string hostMitPort(const std::string& host);
std::string ecosWegVomLesefehler(const base::Error* err);

struct Weg {
  std::string weg{};
  std::optional<base::Error> err{};
};
// How an event loop ends after a failed Request: no reason when the connection broke (its own
// record applies).
Weg aboWegVomRequest(const base::Error* err);

// The run of the current or last connection of one client.
class leitungsLauf {
 public:
  explicit leitungsLauf(base::Clock& uhr) : uhr_(uhr) {}
  void beginn() TALVOR_EXCLUDES(mu_);
  void rx(int64_t bytes) TALVOR_EXCLUDES(mu_);
  void tx() TALVOR_EXCLUDES(mu_);
  void ereignis() TALVOR_EXCLUDES(mu_);
  // The first reason reported while the connection runs wins.
  void melde(std::string_view weg, const base::Error& err) TALVOR_EXCLUDES(mu_);
  void schliesse(const base::Error* lesefehler) TALVOR_EXCLUDES(mu_);
  // The record an event loop stores when it stops.
  driver::StreamEnde satzFuer(std::string_view weg, const base::Error* err) TALVOR_EXCLUDES(mu_);

 private:
  base::Clock& uhr_;
  base::Mutex mu_{"ecos.lauf.mu", kRangLauf};
  std::optional<driver::StreamLauf> lauf_ TALVOR_GUARDED_BY(mu_);
  std::optional<Weg> vorab_ TALVOR_GUARDED_BY(mu_);
  driver::StreamEnde ende_ TALVOR_GUARDED_BY(mu_);
  bool endeDa_ TALVOR_GUARDED_BY(mu_) = false;
};

struct senke {
  std::function<void(const Block&)> fn{};
  std::function<void()> abriss{};
};

class client : public std::enable_shared_from_this<client> {
 public:
  client(std::string host, net::Network& netz, base::TaskGroup& aufgaben);

  const std::string& host() const { return host_; }
  // The reply as received, whatever its end code.
  base::Result<Block> Request(const base::Context& ctx, const std::string& verb, int64_t objektID,
                              const std::vector<std::string>& args = {}) TALVOR_EXCLUDES(mu_);
  uint64_t setSink(senke s) TALVOR_EXCLUDES(sinkMu_);
  void clearSink(uint64_t id) TALVOR_EXCLUDES(sinkMu_);
  size_t senkenAnzahl() TALVOR_EXCLUDES(sinkMu_);
  // Closes the current connection; its read task records the end.
  void close() TALVOR_EXCLUDES(mu_);
  leitungsLauf& leitung() { return leitung_; }

 private:
  struct brief {
    std::string echoVerb;
    int64_t objektID = 0;
    base::Chan<Block> antwort;
  };
  // One connection: its queue of open commands, and `fertig` closed once its read task has
  // done its end steps (a new connection waits for that, so the old end never lands on it).
  struct strecke {
    net::ConnPtr conn;
    base::Chan<brief> briefe;
    base::Chan<base::Unit> fertig;
    bool tot = false;
  };

  void lies(std::shared_ptr<strecke> s);
  void trenne(const std::shared_ptr<strecke>& s) TALVOR_EXCLUDES(mu_);
  std::vector<senke> senken() TALVOR_EXCLUDES(sinkMu_);
  static void briefeSchliessen(strecke& s);

  const std::string host_;
  net::Network& netz_;
  base::TaskGroup& aufgaben_;
  leitungsLauf leitung_;
  base::Mutex mu_{"ecos.client.mu", kRangClient};
  std::shared_ptr<strecke> aktuell_ TALVOR_GUARDED_BY(mu_);
  base::Mutex sinkMu_{"ecos.client.senken", kRangSenken};
  std::map<uint64_t, senke> sinken_ TALVOR_GUARDED_BY(sinkMu_);
  uint64_t sinkGen_ TALVOR_GUARDED_BY(sinkMu_) = 0;
};

}  // namespace talvor::sirdal::drivers::ecos

// A fake ECoS station: listens for TCP connections on any net::Network and answers the text
// protocol from its own station model. Written from the wire side; it shares no code with the
// driver, so a fault in the driver's parser or command builder cannot hide in it.
//
// Its choices, where the protocol leaves the station open:
//   - Every command gets one reply "<REPLY cmd>" … "<END code (text)>" echoing the command as
//     received. Refusals: 11 "unknown command", 12 "unknown object", 15 "locked by other
//     throttle", 25 "refused by script" (ablehnen).
//   - Object 1: "get(1, info)" answers "1 ECoS" (the device name, left out when empty),
//     ProtocolVersion, ApplicationVersion and HardwareVersion on lines of their own;
//     "get(1, status)" answers "1 status[GO|STOP|SHUTDOWN]"; "set(1, go|stop)" changes it.
//   - Locomotive manager 10: "queryObjects(10, opt, …)" answers one line per locomotive with
//     the asked options (name quoted). A new locomotive is announced to its viewers as
//     "<EVENT 10>" "10 msg[LIST_CHANGED]".
//   - A locomotive (id, name, addr, protocol, locodesc, dir, speedstep, funcset): "get" answers
//     each asked option on a line of its own; "set" takes dir[], speedstep[], func[n,v] and
//     stop (speed step 0). While another throttle or another connection holds it, "set" is
//     refused with 15 until "request(id, control, force)" from this connection.
//   - Switch manager 11: "set(11, switch[…])" is taken and remembered.
//   - Booster manager 27: "queryObjects(27)" lists the boosters; "get(b, limit)" answers
//     "b limit[mA]".
//   - Feedback manager 26: "queryObjects(26)" lists the feedback objects (s88 100…, ECoSLink
//     200…, or any other id a test gives); "get(id)" answers "id ports[n]" and "id state[0x…]"
//     as set (texts, so a test can give unusable ones); melder() changes a state and sends
//     "<EVENT id>" "id state[0x…]" to its viewers.
//   - Programming objects 5 (programming track, decoder 0) and 7 (main track, the decoder of
//     "addr[…]"): "set(5|7, mode[read…], …, cv[n])" and "set(…, mode[write…], cv[n,v])" are
//     answered OK, then an event "5 cv[n,v,ok]" goes to the object's viewers. cvSkript changes
//     that: "inAntwort" (the line inside the reply), "keine" (no answer), "status:<text>",
//     "wert:<n>", "andereCV" (the next CV's number), "zweiTeile" (no status part).
//   - Web side (starteWeb, the program's own HTTP server): "/loco/image?type=…&index=…"
//     answers the picture set with bild(), else 404.
//   - "request(id, view)" subscribes the connection to the object's events; changes by other
//     connections or by the station itself (fremdeFahrt, fremdeFunktion, setzeStatus, neueLok)
//     go as "<EVENT id>" blocks to every other viewer of that object; a connection's own "set"
//     is not sent back to it.
//   - Scripts: zurueckhalten withholds the replies to commands that begin with a text;
//     verzoegern holds every reply back; fremdesEcho answers a command with another command's
//     echo; stille answers nothing at all; eventVorAntwort sends an event block right before
//     the next reply; ueberlangeZeile sends one line of n bytes; schliessen ends every
//     connection. Every received line is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/http/server.h"
#include "base/mutex.h"
#include "base/net/addr.h"
#include "base/net/conn.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"

namespace talvor::fakes {

struct FakeEcosLok {
  int64_t id = 0;
  std::string name{};
  int64_t addr = 0;
  std::string protocol{};
  std::string locodesc{};
  int64_t dir = 0;
  int64_t speedstep = 0;
  std::string funcset{};
  // "funcicon" values as the station gives them ("0,3", "1,2,moment").
  std::vector<std::string> funcicons{};
  // "" free, "fremd" another throttle, else the holding connection's number
  std::string halter{};
};

struct FakeEcosMelder {
  int64_t id = 0;
  std::string ports{};
  std::string state{};
};

class FakeEcos {
 public:
  static base::Result<std::unique_ptr<FakeEcos>> starte(net::Network& netz,
                                                        const std::string& adresse);
  ~FakeEcos();
  FakeEcos(const FakeEcos&) = delete;
  FakeEcos& operator=(const FakeEcos&) = delete;

  net::Addr adresse() const { return adresse_; }
  // "ip:port"
  std::string host() const { return adresse_.toString(); }

  void lokAnlegen(FakeEcosLok l) TALVOR_EXCLUDES(mu_);
  std::optional<FakeEcosLok> lok(int64_t id) TALVOR_EXCLUDES(mu_);
  void geraet(std::string name, std::string firmware) TALVOR_EXCLUDES(mu_);
  void boosterLimit(int64_t booster, int64_t mA) TALVOR_EXCLUDES(mu_);
  std::string status() TALVOR_EXCLUDES(mu_);

  // Station-side changes, as events to the viewers.
  void fremdeFahrt(int64_t id, int64_t speedstep) TALVOR_EXCLUDES(mu_);
  void fremdeFunktion(int64_t id, int64_t nr, bool an) TALVOR_EXCLUDES(mu_);
  void fremdeRichtung(int64_t id, int64_t dir) TALVOR_EXCLUDES(mu_);
  void setzeStatus(std::string status) TALVOR_EXCLUDES(mu_);
  void neueLok(FakeEcosLok l) TALVOR_EXCLUDES(mu_);
  void fremdHalten(int64_t id) TALVOR_EXCLUDES(mu_);
  void melderAnlegen(FakeEcosMelder m) TALVOR_EXCLUDES(mu_);
  // A new occupancy of a feedback object, as an event to its viewers.
  void melder(int64_t id, std::string state) TALVOR_EXCLUDES(mu_);
  // The web side on its own address ("127.0.0.1:0" picks a port); "ip:port" of it.
  base::Result<std::string> starteWeb(net::Network& netz, const std::string& adresse);
  void bild(std::string art, int64_t nr, std::string contentType, std::string bytes)
      TALVOR_EXCLUDES(mu_);
  // Decoder 0 is the one on the programming track, others are main-track addresses.
  void cvSetzen(int64_t decoder, int64_t cv, int64_t wert) TALVOR_EXCLUDES(mu_);
  std::optional<int64_t> cvWert(int64_t decoder, int64_t cv) TALVOR_EXCLUDES(mu_);
  void cvSkript(std::string skript) TALVOR_EXCLUDES(mu_);
  // Sends raw lines as they are to every connection.
  void sende(const std::vector<std::string>& zeilen) TALVOR_EXCLUDES(mu_);

  void zurueckhalten(std::string befehlAnfang) TALVOR_EXCLUDES(mu_);
  void verzoegern(base::Duration d) TALVOR_EXCLUDES(mu_);
  void fremdesEcho(std::string befehl, std::string echo) TALVOR_EXCLUDES(mu_);
  // A negative code takes the refusal back.
  void ablehnen(std::string befehlAnfang, int64_t code = 25) TALVOR_EXCLUDES(mu_);
  void stille(bool an) TALVOR_EXCLUDES(mu_);
  void eventVorAntwort(std::vector<std::string> block) TALVOR_EXCLUDES(mu_);
  void ueberlangeZeile(size_t n) TALVOR_EXCLUDES(mu_);
  void schliessen() TALVOR_EXCLUDES(mu_);
  // Only a firmware line in the identity (no device name).
  void nurFirmware() TALVOR_EXCLUDES(mu_);

  std::vector<std::string> zeilen() TALVOR_EXCLUDES(mu_);
  size_t verbindungen() TALVOR_EXCLUDES(mu_);
  // Waits (on the network's clock) until `n` lines were received; false after `frist`.
  bool warteAufZeilen(size_t n, base::Duration frist);
  // Each received line as it comes (for the station program's log).
  base::Chan<std::string> mitschrift() const { return mitschrift_; }

 private:
  struct verbindung {
    int nr = 0;
    net::ConnPtr conn;
    std::set<int64_t> sieht;
    // Replies and events of several threads must not interleave on the wire.
    base::Mutex schreibMu{"fake.ecos.schreib", 5110};
  };
  FakeEcos(net::Network& netz, net::ListenerPtr l);
  void annehmen();
  void bedienen(std::shared_ptr<verbindung> v);
  std::vector<std::string> antwort(verbindung& v, const std::string& zeile) TALVOR_REQUIRES(mu_);
  bool programmieren(int64_t objekt, const std::vector<std::string>& args,
                     std::optional<std::string>& inAntwort) TALVOR_REQUIRES(mu_);
  void ereignisLocked(int64_t objekt, const std::vector<std::string>& zeilen, int ausser)
      TALVOR_REQUIRES(mu_);
  static void schreibe(verbindung& v, const std::vector<std::string>& zeilen);

  net::Network& netz_;
  net::ListenerPtr listener_;
  std::unique_ptr<http::Server> web_;
  net::Addr adresse_;
  base::TaskGroup aufgaben_;
  base::Chan<std::string> mitschrift_ = base::Chan<std::string>::make(4096);

  base::Mutex mu_{"fake.ecos.mu", 5100};
  std::map<int, std::shared_ptr<verbindung>> verbindungen_ TALVOR_GUARDED_BY(mu_);
  int naechste_ TALVOR_GUARDED_BY(mu_) = 0;
  std::map<int64_t, FakeEcosLok> loks_ TALVOR_GUARDED_BY(mu_);
  std::map<int64_t, int64_t> booster_ TALVOR_GUARDED_BY(mu_);
  std::map<int64_t, FakeEcosMelder> melder_ TALVOR_GUARDED_BY(mu_);
  std::map<std::pair<int64_t, int64_t>, int64_t> cvWerte_ TALVOR_GUARDED_BY(mu_);
  std::string cvSkript_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::pair<std::string, std::string>> bilder_ TALVOR_GUARDED_BY(mu_);
  // Events sent right after the reply now being written.
  std::vector<std::pair<int64_t, std::vector<std::string>>> spaeter_ TALVOR_GUARDED_BY(mu_);
  std::vector<std::string> weichen_ TALVOR_GUARDED_BY(mu_);
  std::string status_ TALVOR_GUARDED_BY(mu_) = "GO";
  std::string geraet_ TALVOR_GUARDED_BY(mu_) = "ECoS";
  std::string firmware_ TALVOR_GUARDED_BY(mu_) = "4.2.13";
  std::vector<std::string> zeilen_ TALVOR_GUARDED_BY(mu_);
  std::vector<std::string> zurueck_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, int64_t> ablehnen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::string> fremdesEcho_ TALVOR_GUARDED_BY(mu_);
  base::Duration verzoegerung_ TALVOR_GUARDED_BY(mu_){};
  bool stille_ TALVOR_GUARDED_BY(mu_) = false;
  std::vector<std::string> eventVorAntwort_ TALVOR_GUARDED_BY(mu_);
  size_t ueberlang_ TALVOR_GUARDED_BY(mu_) = 0;
};

}  // namespace talvor::fakes

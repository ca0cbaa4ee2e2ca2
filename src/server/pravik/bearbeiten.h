// Pieces the editing routes of the node devices share: the device with its writer and
// switcher, the output widths of the cached catalogue, the overlap and free-address rules, the
// removal of one node, and the end step that runs on every way out of a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/pravik.h"

namespace talvor::server {

struct pvGeraetSchreiben {
  sirdal::driver::Device dev;
  std::shared_ptr<sirdal::driver::pravikWriter> writer;
  std::shared_ptr<sirdal::driver::pravikSwitcher> switcher;
};

// The online node device with writer and switcher; without them the request was answered.
std::optional<pvGeraetSchreiben> pravikNodeDeps(Pravik& p, http::ResponseWriter& w,
                                                std::string_view id);

using pvBreiten = std::map<int64_t, int64_t>;
// Command type → output count of the device's cached catalogue; empty when none is cached.
pvBreiten pravikCmdWidths(Pravik& p, const std::string& id);
// The outputs a command type occupies: its catalogue count, at least one.
int64_t pvBreite(const pvBreiten& b, int64_t kommando);
// [a, a + wa) and [b, b + wb) share an output (each width taken as at least one).
bool pvUeberlappt(int64_t a, int64_t wa, int64_t b, int64_t wb);
// The lowest address 0..255 no node uses; -1 when all are taken.
int64_t pvFreieAdresse(const std::vector<sirdal::driver::PravikNode>& nodes);

// Removes one node: its outputs' dimming back to 0 (skipped when the dimming cannot be read),
// then its name and its configuration cleared.
base::Result<void> pravikDeleteNode(const base::Context& ctx, sirdal::driver::pravikWriter& writer,
                                    int64_t breite, const sirdal::driver::Device& dev,
                                    const sirdal::driver::PravikNode& node);

// Runs the write path's end step when it goes, on every way out of a handler.
class pvBahnEnde {
 public:
  pvBahnEnde(Pravik& p, std::string id, pravikSchreibBahn& bahn)
      : p_(p), id_(std::move(id)), bahn_(bahn) {}
  ~pvBahnEnde() { pravikSchreibBahnEnde(p_, id_, &bahn_); }
  pvBahnEnde(const pvBahnEnde&) = delete;
  pvBahnEnde& operator=(const pvBahnEnde&) = delete;

 private:
  Pravik& p_;
  std::string id_;
  pravikSchreibBahn& bahn_;
};

// A handler's answer, made inside the scope of its turn and end step and written after both.
struct pvAntwort {
  int status = 200;
  std::string text;
  base::Result<std::string> koerper = std::string("{\"ok\":true}");
  template <class T>
  static pvAntwort ok(const T& v) {
    pvAntwort a;
    a.koerper = json::marshal(v);
    return a;
  }
  void schreiben(http::ResponseWriter& w) const;
};
pvAntwort pvFehler(int status, std::string text);
inline pvAntwort pvOk() { return {}; }

// One edit of a device's node table: the device's turn, a write path whose end step runs
// before the answer is written, and the table read (a failure answers 504, `lesefehler` put
// before the error's text); `arbeit` checks and writes and makes the answer.
using pvTabellenArbeit = std::function<pvAntwort(pravikSchreibBahn& bahn,
                                                 const std::vector<sirdal::driver::PravikNode>&)>;
void pvTabelleBearbeiten(Pravik& p, http::ResponseWriter& w, const base::Context& ctx,
                         const std::string& id, const pvGeraetSchreiben& g,
                         std::string_view lesefehler, const pvTabellenArbeit& arbeit);
// The same for a POST with a JSON body that names the device in "id".
template <class Koerper, class F>
void pvTabellenAnfrage(Pravik& p, http::ResponseWriter& w, http::Request& r,
                       std::string_view lesefehler, F arbeit) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  Koerper k;
  if (!koerperLesen(w, r, k)) return;
  const std::string id(base::trimSpace(k.id));
  std::optional<pvGeraetSchreiben> g = pravikNodeDeps(p, w, id);
  if (!g) return;
  pvTabelleBearbeiten(
      p, w, r.context(), id, *g, lesefehler,
      [&](pravikSchreibBahn& bahn, const std::vector<sirdal::driver::PravikNode>& n) {
        return arbeit(k, id, *g, bahn, n);
      });
}

// A query number; missing or no whole number counts as 0.
int64_t pvZahlOderNull(std::string_view s);
// A query number; none when missing or no whole number.
std::optional<int64_t> pvZahl(std::string_view s);

}  // namespace talvor::server

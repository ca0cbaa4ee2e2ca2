/*
 * Spreads live events over the open streams and decides what each stream still has to write. A
 * producer's data is wrapped once as shared text, then put under mu into the mailbox of each
 * attached connection, which is signalled. The stream's own side empties its mailbox with drain
 * and passes named events through muxSchreibStand, which cuts locomotive states down to what
 * changed since that connection's last one.
 */
#include "server/zustand/stream_mux.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/json.h"
#include "base/json_record.h"

namespace talvor::server {

// Records of this file only (their codecs need names outside an unnamed namespace).
namespace stream_mux_intern {

// Each kind here gets a slot of its own, so a new message replaces the unwritten one instead of
// joining the queue.
constexpr std::array<std::string_view, 10> kBehalteneFolgerArten = {
    "signale", "fahrweg", "routes", "allhalt",  "booster",
    "geraete", "cm",      "licht",  "endlagen", "abfahrt"};

muxDaten teilen(std::string data) { return std::make_shared<const std::string>(std::move(data)); }

// The locomotive live state as the stream sees it: the records stay as they came, so a partial
// form repeats their bytes exactly.
struct locoSendung {
  std::string updated;
  std::string interfaceId;
  json::List<json::Raw> locos;
  bool teil = false;
};
TALVOR_JSON_DECLARE(locoSendung);
TALVOR_JSON_FIELDS(locoSendung, TALVOR_FIELD(updated, "updated"),
                   TALVOR_FIELD(interfaceId, "interfaceId"), TALVOR_FIELD(locos, "locos"),
                   TALVOR_FIELD(teil, "teil", json::kOmitEmpty));

struct locoHuelle {
  std::optional<locoSendung> loco;
};
TALVOR_JSON_DECLARE(locoHuelle);
TALVOR_JSON_FIELDS(locoHuelle, TALVOR_FIELD(loco, "loco"));

struct locoAdresse {
  json::Value address;
};
TALVOR_JSON_DECLARE(locoAdresse);
TALVOR_JSON_FIELDS(locoAdresse, TALVOR_FIELD(address, "address"));

// The key of a locomotive record in the per-connection memory: its address as JSON.
std::optional<std::string> adresseVon(const json::Raw& rec) {
  locoAdresse a;
  if (!json::unmarshal(rec.text(), a)) return std::nullopt;
  base::Result<std::string> k = json::marshal(a.address);
  if (!k) return std::nullopt;
  return *k;
}

}  // namespace stream_mux_intern

using namespace stream_mux_intern;

void sseFrame(http::ResponseWriter& w, std::string_view name, std::string_view data) {
  std::string frame;
  // The 16 extra bytes are the fixed parts: 7 for "event: ", 7 for the line break with "data: "
  // and 2 for the end. The data must hold no line break, which would cut the field short.
  frame.reserve(name.size() + data.size() + 16);
  frame.append("event: ").append(name).append("\ndata: ").append(data).append("\n\n");
  (void)w.write(frame);
}

void loopHerz::starten(std::shared_ptr<http::StreamWaker> w) {
  naechster_ = geplant_ = clock_.monotonic() + takt_;
  wecker_ = clock_.afterFuncInline(takt_, [w = std::move(w)] { w->wake(); });
}

// Advances in whole steps of takt_, so a late call yields one beat: started at 0 with 15 s, a call
// at 50 s moves naechster_ from 15 to 60 and sets the timer to 10 s.
bool loopHerz::faellig() {
  const base::Duration jetzt = clock_.monotonic();
  const bool ja = jetzt >= naechster_;
  if (ja)
    while (naechster_ <= jetzt) naechster_ += takt_;
  if (jetzt >= geplant_) {
    geplant_ = naechster_;
    wecker_.reset(naechster_ - jetzt);
  }
  return ja;
}

muxConn::muxConn(std::string sitzung)
    : wake_(base::Chan<base::Unit>::make(1)),
      ende_(base::Chan<base::Unit>::make(0)),
      sitzung_(std::move(sitzung)) {}

// One pending signal is enough, because drain takes everything that has gathered.
void muxConn::wecken() {
  if (wecker_)
    wecker_->wake();
  else
    wake_.offer(base::Unit{}, base::Offer::dropNewest);
}

void muxConn::beenden() {
  ende_.closeOnce();
  // ende_ is closed first, so the run woken here finds it closed.
  if (wecker_) wecker_->wake();
}

void muxConn::offer(const std::string& name, muxDaten data) {
  {
    base::MutexLock lock(mu_);
    pending_[name] = std::move(data);
  }
  wecken();
}

void muxConn::offerFollower(muxDaten data) {
  {
    base::MutexLock lock(mu_);
    // The oldest message gives way: after 129 offers without a drain, the second to the 129th
    // remain.
    if (follower_.size() >= kMuxFollowerMax) follower_.erase(follower_.begin());
    follower_.push_back(std::move(data));
  }
  wecken();
}

// Swapping under the lock empties the mailbox in one step; what is offered afterwards belongs to
// the next drain and brings its own signal.
muxConn::Post muxConn::drain() {
  base::MutexLock lock(mu_);
  Post p;
  p.follower.swap(follower_);
  if (!pending_.empty()) p.pending.emplace().swap(pending_);
  return p;
}

bool followerArtBehalten(std::string_view kind) {
  return std::find(kBehalteneFolgerArten.begin(), kBehalteneFolgerArten.end(), kind) !=
         kBehalteneFolgerArten.end();
}

std::optional<std::string> followerEventName(std::string_view data) {
  json::Value v;
  if (!json::unmarshal(data, v)) return std::nullopt;
  const json::Value* f = v.find("follower");
  const json::Value* k = f ? f->find("kind") : nullptr;
  if (!k || !k->isString() || !followerArtBehalten(k->asString())) return std::nullopt;
  return "follower:" + k->asString();
}

// Joining and copying under one lock leaves no gap: a value kept before is in the copy, a later
// one reaches the mailbox.
std::map<std::string, muxDaten> streamMux::attach(const std::shared_ptr<muxConn>& c) {
  base::MutexLock lock(mu);
  conns_.insert(c);
  wechsel_.fetch_add(1, std::memory_order_relaxed);
  return last_;
}

void streamMux::detach(const std::shared_ptr<muxConn>& c) {
  base::MutexLock lock(mu);
  conns_.erase(c);
  wechsel_.fetch_add(1, std::memory_order_relaxed);
}

void streamMux::vergiss(const std::string& name) {
  base::MutexLock lock(mu);
  last_.erase(name);
}

// Storing and offering under the same lock keeps the order equal, so last_ and the mailboxes end
// on the same value.
void streamMux::dispatchLocked(const std::string& name, std::string data) {
  muxDaten d = teilen(std::move(data));
  last_[name] = d;
  for (const std::shared_ptr<muxConn>& c : conns_) c->offer(name, d);
}

void streamMux::dispatch(const std::string& name, std::string data) {
  base::MutexLock lock(mu);
  dispatchLocked(name, std::move(data));
}

// An older kept value of this name stays in last_ and is still replayed to new connections.
void streamMux::dispatchFluechtig(const std::string& name, std::string data) {
  muxDaten d = teilen(std::move(data));
  base::MutexLock lock(mu);
  for (const std::shared_ptr<muxConn>& c : conns_) c->offer(name, d);
}

void streamMux::dispatchFollower(std::string data) {
  if (std::optional<std::string> name = followerEventName(data))
    return dispatch(*name, std::move(data));
  muxDaten d = teilen(std::move(data));
  base::MutexLock lock(mu);
  for (const std::shared_ptr<muxConn>& c : conns_) c->offerFollower(d);
}

void streamMux::dispatchOwnedFeed(const std::string& id, const base::Chan<std::string>& ch,
                                  const std::string& name, std::string data) {
  base::MutexLock lock(mu);
  auto it = feedSubs_.find(id);
  // The check and the dispatch share one lock, so the table cannot be swapped in between. Once
  // subsTauschen has run, an old pump finds no entry or another queue, and its data is dropped.
  if (it == feedSubs_.end() || !(it->second.ch == ch)) return;
  dispatchLocked(name, std::move(data));
}

void streamMux::dispatchOwnedLoco(const std::string& id, const base::Chan<std::string>& ch,
                                  std::string data) {
  base::MutexLock lock(mu);
  auto it = locoSubs_.find(id);
  if (it == locoSubs_.end() || !(it->second.ch == ch)) return;
  dispatchLocked("loco:" + id, std::move(data));
}

void streamMux::sitzungBeenden(const std::string& sitzung) {
  // "" marks connections without a session; going on would end all of those.
  if (sitzung.empty()) return;
  base::MutexLock lock(mu);
  for (const std::shared_ptr<muxConn>& c : conns_)
    if (c->sitzung() == sitzung) c->beenden();
}

std::pair<std::map<std::string, muxSub>, std::map<std::string, muxSub>> streamMux::subsTauschen() {
  base::MutexLock lock(mu);
  return {std::exchange(feedSubs_, {}), std::exchange(locoSubs_, {})};
}

void streamMux::feedSubSetzen(const std::string& id, muxSub sub) {
  base::MutexLock lock(mu);
  feedSubs_[id] = std::move(sub);
}

void streamMux::locoSubSetzen(const std::string& id, muxSub sub) {
  base::MutexLock lock(mu);
  locoSubs_[id] = std::move(sub);
}

size_t streamMux::verbindungen() {
  base::MutexLock lock(mu);
  return conns_.size();
}

muxSchreibStand::Abdruck muxSchreibStand::abdruck(std::string_view text) {
  return {text.size(), std::hash<std::string_view>{}(text)};
}

// Compares each record's fingerprint with the one remembered for this event on this connection.
// With 3 and 5 known and only 5 changed, the result holds 5 alone. Data that cannot be taken apart
// goes out whole.
std::optional<std::string> muxSchreibStand::locoFuerVerbindung(const std::string& name,
                                                               const std::string& data) {
  locoHuelle h;
  if (!json::unmarshal(data, h) || !h.loco) {
    stand_.erase(name);
    return data;
  }
  std::map<std::string, Abdruck> neu;
  std::vector<std::string> adressen;
  for (const json::Raw& rec : h.loco->locos) {
    std::optional<std::string> a = adresseVon(rec);
    if (!a) {
      stand_.erase(name);
      return data;
    }
    neu[*a] = abdruck(rec.text());
    adressen.push_back(*a);
  }
  auto alt = stand_.find(name);
  if (alt == stand_.end()) {
    stand_.emplace(name, std::move(neu));
    return data;
  }
  // The memory moves on before the comparison, so the early return below leaves it matching the
  // data sent.
  std::map<std::string, Abdruck> vorher = std::exchange(alt->second, std::move(neu));
  const std::map<std::string, Abdruck>& jetzt = alt->second;
  // A partial form cannot say that a locomotive is gone, so {3, 5} followed by {3} sends the full
  // list.
  for (const auto& [adresse, _] : vorher)
    if (!jetzt.contains(adresse)) return data;
  locoHuelle teil{locoSendung{h.loco->updated, h.loco->interfaceId, {}, true}};
  for (size_t i = 0; i < adressen.size(); ++i) {
    auto v = vorher.find(adressen[i]);
    if (v == vorher.end() || v->second != abdruck(h.loco->locos[i].text()))
      teil.loco->locos.push_back(h.loco->locos[i]);
  }
  // A state that differs only in its updated time is not written.
  if (teil.loco->locos.empty()) return std::nullopt;
  base::Result<std::string> kodiert = json::marshal(teil);
  if (!kodiert) {
    stand_.erase(name);
    return data;
  }
  return *kodiert;
}

// Whatever locoFuerVerbindung returns must be written, and in order, since its memory already
// counts it as sent.
void muxSchreibStand::schreiben(http::ResponseWriter& w, const std::string& name,
                                const std::string& data) {
  if (!name.starts_with("loco:")) return sseFrame(w, name, data);
  if (std::optional<std::string> d = locoFuerVerbindung(name, data)) sseFrame(w, name, *d);
}

}  // namespace talvor::server

#include "server/zustand/stroeme.h"

#include <algorithm>
#include <set>

#include "base/json_record.h"
#include "base/select.h"
#include "base/speicher.h"
#include "project/kennung.h"
#include "server/antwort.h"
#include "server/netz/zugang.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {

// Records of this file only (their codecs need names outside an unnamed namespace).
namespace stream_stroeme_intern {

// The heartbeat frame's data; keys in Go's map order.
struct seqDaten {
  std::string projekt;
  json::Raw seq;  // null when there are no counters
};
TALVOR_JSON_DECLARE(seqDaten);
TALVOR_JSON_FIELDS(seqDaten, TALVOR_FIELD(projekt, "projekt"), TALVOR_FIELD(seq, "seq"));

std::string eingepackt(std::string_view schluessel, std::string_view innen) {
  std::string s;
  s.reserve(innen.size() + schluessel.size() + 5);
  s.append("{\"").append(schluessel).append("\":").append(innen).append("}");
  return s;
}

std::string aufgeraeumt(const json::Raw& r) { return r.isEmpty() ? "null" : r.text(); }

// An open "/api/stream" after its greeting: writes what reaches its mailbox, and every
// kStreamHerzschlag the heartbeat ("seq", else a keep-alive comment); the mailbox is detached
// when it goes. Served by a thread of its own (bedienen) or, where the server's loop holds the
// stream, run by the loop (pump).
class MuxStrom final : public http::StreamPump {
 public:
  MuxStrom(streamMux& m, std::shared_ptr<muxConn> c, base::Clock& clock,
           std::function<std::string()> seq)
      : m_(m),
        c_(std::move(c)),
        clock_(clock),
        seq_(std::move(seq)),
        herz_(clock, kStreamHerzschlag) {}
  ~MuxStrom() override { m_.detach(c_); }
  MuxStrom(const MuxStrom&) = delete;
  MuxStrom& operator=(const MuxStrom&) = delete;

  muxSchreibStand& stand() { return stand_; }

  // Until the request's context or the mailbox ends.
  void bedienen(http::ResponseWriter& w, const base::Context& ctx) {
    base::Ticker herz = clock_.newTicker(kStreamHerzschlag);
    bool weiter = true;
    while (weiter) {
      base::select(base::recvCase(c_->wake(), [&] { postSchreiben(w, /*leer=*/true); }),
                   base::recvCase(herz.c(), [&] { herzSchlagen(w); }),
                   base::recvCase(c_->ende(), [&] { weiter = false; }),
                   base::recvCase(ctx.done(), [&] { weiter = false; }));
    }
    herz.stop();
  }

  // Held by the loop: the heartbeat's time wakes it like an arrival does.
  void imLoop(std::shared_ptr<http::StreamWaker> wecker) { herz_.starten(std::move(wecker)); }

  bool pump(http::ResponseWriter& w) override {
    if (base::select(base::recvCase(c_->ende()), base::defaultCase()) == 0) return false;
    // A run may be for the heartbeat alone: an empty mailbox writes nothing.
    postSchreiben(w, /*leer=*/false);
    if (herz_.faellig()) herzSchlagen(w);
    return true;
  }

 private:
  // `leer`: flushed also when nothing came.
  void postSchreiben(http::ResponseWriter& w, bool leer) {
    muxConn::Post post = c_->drain();
    if (!leer && post.follower.empty() && !post.pending) return;
    for (const muxDaten& f : post.follower) sseFrame(w, "follower", *f);
    if (post.pending)
      for (const auto& [name, daten] : *post.pending) stand_.schreiben(w, name, *daten);
    w.flush();
  }

  void herzSchlagen(http::ResponseWriter& w) {
    std::string seq = seq_();
    if (seq.empty())
      (void)w.write(": ping\n\n");
    else
      sseFrame(w, "seq", seq);
    w.flush();
  }

  streamMux& m_;
  const std::shared_ptr<muxConn> c_;
  base::Clock& clock_;
  const std::function<std::string()> seq_;
  muxSchreibStand stand_;
  loopHerz herz_;
};

}  // namespace stream_stroeme_intern

using namespace stream_stroeme_intern;

namespace {

constexpr base::Duration kSpeicherRueckgabe = std::chrono::seconds(1);
constexpr int kSpeicherRueckgabeTakte = 3;
// Besides, at most every this many ticks once anything was written under the central lock: a
// project's load, a plan's save with its map, an import leave their temporaries' memory free in
// the allocator's heap, where only a trim gives it back.
constexpr int kSpeicherRuheTakte = 10;

// The live state of a source that went away, in that state's own member order: updated,
// interfaceId, then its lists, empty.
base::Result<std::string> leererStand(base::Clock& uhr, std::string_view art, const std::string& id,
                                      std::string_view listen) {
  base::Result<std::string> zeit = json::marshal(base::formatClock(uhr.now().local()));
  base::Result<std::string> kennung = json::marshal(id);
  if (!zeit || !kennung) return base::fail("kodieren");
  return "{\"" + std::string(art) + "\":{\"updated\":" + *zeit + ",\"interfaceId\":" + *kennung +
         "," + std::string(listen) + "}}";
}

}  // namespace

void themaKopf(http::ResponseWriter& w, http::Request& r) {
  if (http::StreamLoop* schleife = r.streamLoop()) (void)schleife->waker();
  sseKopf(w);
}

Stroeme::Stroeme(Server& s) : sitzungen(sitzungDerAnfrage), s_(s) {
  // A blocked or kicked browser loses its open streams at once.
  sperrHoerer_ = s.zugriff().browserSessions().sperreBeobachten(
      [this](const std::string& sitzung) { endeSitzung(sitzung); });
}

Stroeme::~Stroeme() {
  s_.zugriff().browserSessions().sperreVergessen(sperrHoerer_);
  stop();
}

void Stroeme::stop() { tasks_.stop(); }

void Stroeme::startStreamMux() {
  gestartet_.store(true, std::memory_order_release);
  auto pumpe = [this](auto abo, auto weitergeben) {
    tasks_.go([abo, weitergeben](base::Context ctx) {
      bool weiter = true;
      while (weiter) {
        base::select(base::recvCase(abo,
                                    [&](auto m) {
                                      if (!m)
                                        weiter = false;
                                      else
                                        weitergeben(std::move(*m));
                                    }),
                     base::recvCase(ctx.done(), [&] { weiter = false; }));
      }
    });
  };
  if (quellen.accessoryAbo)
    pumpe(quellen.accessoryAbo(),
          [this](std::string m) { mux_.dispatch("accessory", eingepackt("accessory", m)); });
  // A follower frame's bytes are shared by every subscriber of the hub.
  if (quellen.followerAbo)
    pumpe(quellen.followerAbo(), [this](muxDaten m) {
      if (m) mux_.dispatchFollower(*m);
    });
  // Every stream's greeting is written through buffers of its own. Once streams came or went,
  // the memory they freed goes back to the system instead of staying with the allocator: on the
  // next ticks, since a greeting is freed only once its client has read it.
  tasks_.go([this](base::Context ctx) {
    base::Ticker t = s_.clock().newTicker(kSpeicherRueckgabe);
    uint64_t zuletzt = mux_.wechsel();
    uint64_t geschrieben = 0;
    int noch = 0, seitRueckgabe = 0;
    for (bool weiter = true; weiter;)
      base::select(base::recvCase(ctx.done(), [&] { weiter = false; }), base::recvCase(t.c(), [&] {
                     const uint64_t jetzt = mux_.wechsel();
                     if (jetzt != zuletzt) noch = kSpeicherRueckgabeTakte;
                     zuletzt = jetzt;
                     ++seitRueckgabe;
                     const uint64_t schreibstand = s_.mu.writeCount();
                     const bool ruhe =
                         seitRueckgabe >= kSpeicherRuheTakte && schreibstand != geschrieben;
                     if (noch == 0 && !ruhe) return;
                     if (noch > 0) --noch;
                     geschrieben = schreibstand;
                     seitRueckgabe = 0;
                     base::freienSpeicherZurueckgeben();
                   }));
    t.stop();
  });
}

void Stroeme::BeendenAnkuendigen() {
  if (streamMux* m = mux()) m->dispatchFluechtig("ui", R"({"ui":{"kind":"beenden"}})");
}

void Stroeme::endeSitzung(const std::string& sitzung) {
  if (streamMux* m = mux()) m->sitzungBeenden(sitzung);
  if (sitzung.empty()) return;
  base::MutexLock lock(themenMu_);
  auto [von, bis] = themen_.equal_range(sitzung);
  for (auto it = von; it != bis; ++it) it->second.closeOnce();
}

bool Stroeme::fernUndAus(const std::optional<BrowserSession>& sitzung) {
  return sitzung && !sitzung->local && !s_.netzZugang().networkAccessEnabled();
}

Stroeme::Halt::Halt(Stroeme& s, const http::Request& r)
    : s_(s), ende_(base::Chan<base::Unit>::make(0)) {
  const std::optional<BrowserSession> sitzung = s.sitzungen(r);
  if (!sitzung || sitzung->id.empty()) return;
  {
    base::MutexLock lock(s.themenMu_);
    platz_ = s.themen_.emplace(sitzung->id, ende_);
  }
  if (s.fernUndAus(sitzung)) ende_.closeOnce();
}

Stroeme::Halt::~Halt() {
  if (!platz_) return;
  base::MutexLock lock(s_.themenMu_);
  s_.themen_.erase(*platz_);
}

std::string Stroeme::seqFrame() {
  seqDaten d;
  {
    base::MutexLock lock(s_.mu);
    d.projekt = project::projektKennungFuer(&s_.project, s_.projectPath);
  }
  if (quellen.followerSeqStand)
    if (std::optional<json::Raw> stand = quellen.followerSeqStand()) d.seq = std::move(*stand);
  base::Result<std::string> kodiert = json::marshal(d);
  return kodiert ? *kodiert : std::string();
}

void Stroeme::handleStreamMux(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return textAntwort(w, 405, "Nur GET");
  streamMux* m = mux();
  if (!m) return textAntwort(w, 503, "Der Ereignisstrom ist noch nicht bereit.");
  // Where the server's loop can hold the stream, it waits without a thread; its waker is taken
  // before the head goes out.
  http::StreamLoop* schleife = r.streamLoop();
  std::shared_ptr<http::StreamWaker> wecker = schleife ? schleife->waker() : nullptr;
  sseKopf(w);

  std::optional<BrowserSession> sitzung = sitzungen(r);
  auto conn = std::make_shared<muxConn>(sitzung ? sitzung->id : "");
  if (wecker) conn->setWecker(wecker);
  std::map<std::string, muxDaten> behalten = m->attach(conn);
  // A stream opened just after LAN access went off has missed the ending of its session.
  if (fernUndAus(sitzung)) conn->beenden();
  auto strom = std::make_shared<MuxStrom>(*m, conn, s_.clock(), [this] { return seqFrame(); });
  muxSchreibStand& stand = strom->stand();

  if (quellen.accessorySnapshotLocked) {
    json::Raw zubehoer;
    {
      base::MutexLock lock(s_.mu);
      zubehoer = quellen.accessorySnapshotLocked();
    }
    sseFrame(w, "accessory", eingepackt("accessory", aufgeraeumt(zubehoer)));
  }
  if (quellen.followerHello)
    sseFrame(w, "follower", eingepackt("follower", aufgeraeumt(quellen.followerHello())));
  if (quellen.modellzeitAnker)
    if (std::optional<json::Raw> anker = quellen.modellzeitAnker())
      sseFrame(w, "modellzeit", aufgeraeumt(*anker));
  // std::map iterates in ascending byte order of the names.
  for (const auto& [name, daten] : behalten)
    if (name != "accessory" && name != "modellzeit") stand.schreiben(w, name, *daten);
  w.flush();

  if (wecker) {
    strom->imLoop(wecker);
    schleife->hold(std::move(strom));
    return;
  }
  strom->bedienen(w, r.context());
}

void Stroeme::pumpMuxLoco(const std::string& id, base::Chan<std::string> ch,
                          base::Chan<base::Unit> stop) {
  tasks_.go([this, id, ch, stop](base::Context ctx) {
    bool weiter = true;
    while (weiter) {
      base::select(base::recvCase(ch,
                                  [&](std::optional<std::string> zustand) {
                                    if (!zustand) {
                                      weiter = false;
                                      return;
                                    }
                                    mux_.dispatchOwnedLoco(id, ch, eingepackt("loco", *zustand));
                                  }),
                   base::recvCase(stop, [&] { weiter = false; }),
                   base::recvCase(ctx.done(), [&] { weiter = false; }));
    }
  });
}

void Stroeme::reconcileStreamMux() {
  streamMux* m = mux();
  if (!m || !feeds.onlineQuellen) return;
  auto [feedIds, locoIds] = feeds.onlineQuellen();
  auto [alteFeeds, alteLocos] = m->subsTauschen();

  if (feeds.subscribeFeedbackStream && feeds.pumpMuxFeedback) {
    for (const std::string& id : feedIds) {
      muxSub sub{feeds.subscribeFeedbackStream(id), base::Chan<base::Unit>::make(0)};
      m->feedSubSetzen(id, sub);
      tasks_.go([this, m, id, sub](base::Context ctx) {
        feeds.pumpMuxFeedback(*m, id, sub.ch, sub.stop, ctx);
      });
    }
  }
  if (feeds.subscribeLocoStream) {
    for (const std::string& id : locoIds) {
      muxSub sub{feeds.subscribeLocoStream(id), base::Chan<base::Unit>::make(0)};
      m->locoSubSetzen(id, sub);
      pumpMuxLoco(id, sub.ch, sub.stop);
    }
  }

  const std::set<std::string> feedSet(feedIds.begin(), feedIds.end());
  const std::set<std::string> locoSet(locoIds.begin(), locoIds.end());
  for (auto& [id, sub] : alteFeeds) {
    sub.stop.closeOnce();
    if (feeds.unsubscribeFeedbackStream) feeds.unsubscribeFeedbackStream(id, sub.ch);
    if (!feedSet.contains(id)) {
      m->vergiss("feedback:" + id);
      m->vergiss("strom:" + id);
      // The pages still showing its contacts learn that none reports any more; a page that
      // connects later gets nothing of it.
      if (base::Result<std::string> leer =
              leererStand(s_.clock(), "feedback", id, "\"modules\":[],\"channels\":[]"))
        m->dispatchFluechtig("feedback:" + id, std::move(*leer));
    }
  }
  for (auto& [id, sub] : alteLocos) {
    sub.stop.closeOnce();
    if (feeds.unsubscribeLocoStream) feeds.unsubscribeLocoStream(id, sub.ch);
    if (!locoSet.contains(id))
      if (base::Result<std::string> leer = leererStand(s_.clock(), "loco", id, "\"locos\":[]"))
        m->dispatch("loco:" + id, std::move(*leer));
  }
}

}  // namespace talvor::server

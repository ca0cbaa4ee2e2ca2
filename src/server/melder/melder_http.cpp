// The feedback endpoints, the feedback of "/api/live" and the multiplexer's feedback pump.
#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/firmware/firmware.h"
#include "server/melder/melder.h"
#include "server/lok/lok.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/s88/s88.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

// The answer and wire records of this file (named, so their unused decoders raise no warning).
namespace melder_draht {

struct feedbackHuelle {
  FeedbackState feedback;
};
TALVOR_JSON_FIELDS(feedbackHuelle, TALVOR_FIELD(feedback, "feedback"));

// Besides the state this answer carries the error text of a failed detector query, so a refresh
// that read only the module list still succeeds and can tell the client what is absent.
struct refreshAntwort {
  FeedbackState feedback;
  std::string melderError;
};
TALVOR_JSON_FIELDS(refreshAntwort, TALVOR_FIELD(feedback, "feedback"),
                   TALVOR_FIELD(melderError, "melderError"));

// Sent only after a successful scan, which is why ok starts as true; failures are answered as
// plain text with a status code.
struct rescanAntwort {
  bool ok = true;
  int64_t modules = 0;
  bool live = false;
};
TALVOR_JSON_FIELDS(rescanAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(modules, "modules"),
                   TALVOR_FIELD(live, "live"));

// An empty interfaceId is valid: the interface is then chosen by the "feedback" role. A GET
// refresh always takes that path, since it reads no body.
struct refreshAnfrage {
  std::string InterfaceID;
};
TALVOR_JSON_FIELDS(refreshAnfrage, TALVOR_FIELD(InterfaceID, "interfaceId"));

// The multiplexer's wire forms of a feedback state.
struct FeedbackDrahtKanal {
  // pumpMuxFeedback fills this struct by position, so the order of the members must match its
  // initialiser list. The current and track quality values are left out on purpose of the
  // comparison: they change often and travel in the separate "strom" record.
  int64_t Module = 0;
  int64_t Channel = 0;
  bool Occupied = false;
  bool Short = false;
  json::List<int64_t> RailCom;
  json::List<int64_t> RailComDirs;
  int64_t Triggered = 0;
  int64_t Shorts = 0;
  int64_t Ghosts = 0;
};
TALVOR_JSON_FIELDS(FeedbackDrahtKanal, TALVOR_FIELD(Module, "module"),
                   TALVOR_FIELD(Channel, "channel"),
                   TALVOR_FIELD(Occupied, "occupied", json::kOmitEmpty),
                   TALVOR_FIELD(Short, "short", json::kOmitEmpty),
                   TALVOR_FIELD(RailCom, "railCom", json::kOmitEmpty),
                   TALVOR_FIELD(RailComDirs, "railComDirs", json::kOmitEmpty),
                   TALVOR_FIELD(Triggered, "triggered", json::kOmitEmpty),
                   TALVOR_FIELD(Shorts, "shorts", json::kOmitEmpty),
                   TALVOR_FIELD(Ghosts, "ghosts", json::kOmitEmpty));

struct FeedbackDraht {
  std::string Updated;
  std::string InterfaceID;
  json::List<FeedbackModule> Modules;
  // Starts as an explicit empty list and has no omit flag, so a state without channels still goes
  // out with its "channels" key.
  json::List<FeedbackDrahtKanal> Channels = json::List<FeedbackDrahtKanal>::makeEmpty();
  bool Rescanned = false;
};
TALVOR_JSON_FIELDS(FeedbackDraht, TALVOR_FIELD(Updated, "updated"),
                   TALVOR_FIELD(InterfaceID, "interfaceId"), TALVOR_FIELD(Modules, "modules"),
                   TALVOR_FIELD(Channels, "channels"),
                   TALVOR_FIELD(Rescanned, "rescanned", json::kOmitEmpty));

struct drahtHuelle {
  FeedbackDraht feedback;
};
TALVOR_JSON_FIELDS(drahtHuelle, TALVOR_FIELD(feedback, "feedback"));

// Envelope of the current values, which the pump sends under "strom:" plus the interface ID, at
// most once per tick.
struct stromHuelle {
  FeedbackStrom strom;
};
TALVOR_JSON_FIELDS(stromHuelle, TALVOR_FIELD(strom, "strom"));

}  // namespace melder_draht

using namespace melder_draht;

namespace {

// Writes one "feedback" event and flushes it so that the client gets it at once. A state that
// can't be encoded is dropped without a frame, and the stream goes on.
void writeFeedbackEvent(http::ResponseWriter& w, const FeedbackState& st) {
  base::Result<std::string> j = json::marshal(feedbackHuelle{st});
  if (!j) return;
  sseFrame(w, "feedback", *j);
  w.flush();
}

// True for the four product types whose bus this server does not query itself.
// handleFeedbackRefresh answers for them from the stored state and skips the check for a running
// module update.
bool istDravoFremd(int64_t typ) {
  return typ == drv::kProduktCS3 || typ == drv::kProduktECoS || typ == drv::kProduktLenz ||
         typ == drv::kProduktZ21;
}

}  // namespace

// Hooks this object into the live answer and the multiplexer. The stored functions capture this,
// so the Melder must outlive their last call.
void Melder::anschliessen(Zustand& zustand, Stroeme& stroeme) {
  zustand.liveErgaenzer.push_back([this](LiveResponse& l) {
    // The caller already holds s_.mu while the live answer is built; locking here again would
    // deadlock on a non-recursive mutex.
    s_.mu.assertHeld();
    base::Result<std::string> j = json::marshal(feedbackHauptLocked());
    if (j) l.feedback = json::Raw(std::move(*j));
  });
  stroeme.feeds.subscribeFeedbackStream = [this](const std::string& id) {
    // The token carries no states. It is the handle the multiplexer keeps, while the real queue is
    // filed under it in muxPosten_ and found again by comparing tokens.
    auto token = base::Chan<std::string>::make(0);
    FeedbackPost q = subscribeFeedbackStream(id, false);
    base::MutexLock lock(muxMu_);
    muxPosten_.emplace_back(token, q);
    return token;
  };
  stroeme.feeds.unsubscribeFeedbackStream = [this](const std::string& id,
                                                   const base::Chan<std::string>& token) {
    FeedbackPost q;
    {
      base::MutexLock lock(muxMu_);
      auto it = std::find_if(muxPosten_.begin(), muxPosten_.end(),
                             [&](const auto& e) { return e.first == token; });
      // An unknown token ends here, so a second call with the same token does not unsubscribe the
      // queue twice.
      if (it == muxPosten_.end()) return;
      q = it->second;
      muxPosten_.erase(it);
    }
    // Runs after the block has released muxMu_, so that lock is never held while the subscription
    // is being taken down.
    unsubscribeFeedbackStream(id, q);
  };
  stroeme.feeds.pumpMuxFeedback = [this](streamMux& mux, const std::string& id,
                                         base::Chan<std::string> ch, base::Chan<base::Unit> stop,
                                         base::Context ctx) {
    pumpMuxFeedback(mux, id, muxPost(ch), stop, ctx);
    (void)ch;
  };
  // Set only if no other part has supplied the function yet. It returns two lists of interface
  // IDs, feedback sources first and locomotive event sources second; one interface may be in both.
  if (!stroeme.feeds.onlineQuellen) {
    stroeme.feeds.onlineQuellen = [this] {
      std::vector<std::pair<std::string, drv::Device>> online;
      std::shared_ptr<drv::Registry> reg;
      {
        base::MutexLock lock(s_.mu);
        // With the hardware offline nothing is collected and both lists come back empty. Otherwise
        // an interface counts only if it is enabled, has a status entry and that entry says
        // online.
        if (s_.hardwareOnline)
          for (const project::Interface& itf : s_.project.Interfaces) {
            auto st = s_.treiber().statusesLocked().find(itf.ID);
            if (itf.Enabled && st != s_.treiber().statusesLocked().end() && st->second.Online)
              online.emplace_back(itf.ID, deviceFromInterface(itf));
          }
        // The copied shared pointer keeps the registry alive after the lock is released, so the
        // driver lookups below can run without s_.mu.
        reg = s_.drivers;
      }
      std::vector<std::string> feeds, locos;
      for (const auto& [id, dev] : online) {
        if (drv::erstesMit<drv::FeedbackSource>(reg.get(), dev)) feeds.push_back(id);
        // The locomotive half: the interfaces the locomotive part finds an event source for.
        if (s_.lok().locoEventSourceFor(dev)) locos.push_back(id);
      }
      return std::pair{feeds, locos};
    };
  }
}

// Translates a multiplexer token into the queue filed for it; an unknown token yields a
// default-constructed FeedbackPost.
FeedbackPost Melder::muxPost(const base::Chan<std::string>& token) {
  base::MutexLock lock(muxMu_);
  for (const auto& [t, q] : muxPosten_)
    if (t == token) return q;
  return FeedbackPost();
}

// The routes name no HTTP method. Each of the four handlers below checks r.method itself before it
// does anything else.
void Melder::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/feedback/stream", [this](http::ResponseWriter& w, http::Request& r) {
    handleFeedbackStream(w, r);
  });
  mux.handle("/api/feedback/rescan", [this](http::ResponseWriter& w, http::Request& r) {
    handleFeedbackRescan(w, r);
  });
  mux.handle("/api/feedback/state", [this](http::ResponseWriter& w, http::Request& r) {
    handleFeedbackState(w, r);
  });
  mux.handle("/api/feedback/refresh", [this](http::ResponseWriter& w, http::Request& r) {
    handleFeedbackRefresh(w, r);
  });
  registerEinrichtungRoutes(mux);
}

void Melder::handleFeedbackStream(http::ResponseWriter& w, http::Request& r) {
  // A stream is a read: a write method must not start a forced bus scan at the device.
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const std::string id(base::trimSpace(r.query().get("id")));
  if (id.empty()) return textAntwort(w, 400, "Interface-ID fehlt");
  std::optional<project::Interface> itf;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == id) {
        // Copied, not referenced, because the project may change once the lock is released.
        itf = i;
        break;
      }
    reg = s_.drivers;
  }
  if (!itf) return textAntwort(w, 404, "Interface nicht gefunden");
  if (!drv::erstesMit<drv::FeedbackSource>(reg.get(), deviceFromInterface(*itf)))
    return textAntwort(w, 400, "Dieses Interface liefert keine S88.2-Rückmeldungen");
  // All refusals with a status code have to come before this point, where the answer turns into an
  // event stream.
  themaKopf(w, r);
  // Only the exact value "1" forces; "true" or an empty value counts as not forced.
  const bool force = r.query().get("force") == "1";
  // Subscribing comes before the stored state is read. A change between the two steps then lands
  // in the queue instead of being lost; at worst the client sees the same state twice.
  FeedbackPost q = subscribeFeedbackStream(id, force);
  Abmeldung ab([this, id, q] { unsubscribeFeedbackStream(id, q); });
  // A forced stream skips the stored state, so its first event comes from the queue. Without
  // force, a state with neither modules nor channels is not sent either.
  if (!force) {
    FeedbackState st;
    {
      base::MutexLock lock(s_.mu);
      st = feedbackFuerLocked(id);
    }
    if (!st.Modules.empty() || !st.Channels.empty()) writeFeedbackEvent(w, st);
  }
  s_.stroeme().themaBedienen<FeedbackStatePtr>(
      w, r, kStreamHerzschlag, q,
      [](http::ResponseWriter& w, const FeedbackStatePtr& st) {
        if (st) writeFeedbackEvent(w, *st);
      },
      std::move(ab));
}

void Melder::handleFeedbackRescan(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const std::string id(base::trimSpace(r.query().get("id")));
  if (id.empty()) return textAntwort(w, 400, "Interface-ID fehlt");
  // Yields no target for an interface that is not online or has no feedback, so both cases share
  // one answer.
  std::optional<ziel> z = feedbackTargetForStream(id);
  if (!z) return textAntwort(w, 400, "Interface nicht online oder kein S88.2-Gerät");
  std::shared_ptr<drv::Registry> reg = registry();
  auto rescanner = drv::erstesMit<drv::BusRescanner>(reg.get(), z->dev);
  if (!rescanner) return textAntwort(w, 400, "Gerät unterstützt keinen Bus-Scan");
  // The scan runs under the request's context. Any error it returns is logged and answered with
  // 504.
  base::Result<std::vector<drv::BusModule>> module = rescanner->RescanBus(r.context(), z->dev);
  if (!module) {
    s_.logf("S88 Bus-Scan (%s) fehlgeschlagen: %v", id, module.error());
    return textAntwort(w, 504, module.error().message());
  }
  rescanAntwort a;
  // The count must be taken before the next line, which moves the module list away.
  a.modules = static_cast<int64_t>(module->size());
  a.live = pushModuleUpdate(id, std::move(*module));
  writeJSON(w, a);
}

void Melder::handleFeedbackState(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  feedbackHuelle h;
  {
    base::MutexLock lock(s_.mu);
    h.feedback = feedbackHauptLocked();
  }
  writeJSON(w, h);
}

// Call with s_.mu held. The key is module and channel, so module 2, channel 5 becomes "2:5"; an
// interface without a stored state gives an empty map.
std::map<std::string, FeedbackChannel> Melder::previousChannelsLocked(const std::string& id) {
  std::map<std::string, FeedbackChannel> out;
  auto it = feedbackByItf.find(id);
  if (it == feedbackByItf.end()) return out;
  for (const FeedbackChannel& c : it->second.Channels)
    out[base::sprintf("%d:%d", c.Module, c.Channel)] = c;
  return out;
}

void Melder::handleFeedbackRefresh(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  refreshAnfrage anfrage;
  if (r.method == "POST") {
    base::Result<std::string> body = r.body(kRefreshKoerper);
    // Checked before the general error so that an oversized body gets its own answer and not the
    // 400 below.
    if (koerperZuGross(w, body, kZuGrossText)) return;
    if (!body) return textAntwort(w, 400, body.error().message());
    // A body that does not decode leaves the interface to the role.
    if (!json::unmarshal(*body, anfrage)) anfrage = {};
  }
  std::optional<project::Interface> itf =
      s_.treiber().interfaceByRoleOrID("feedback", anfrage.InterfaceID);
  if (!itf) return textAntwort(w, 400, "kein Meldeinterface gefunden");
  // The controller's bus belongs to a running module update; a query would cut into it.
  if (!istDravoFremd(itf->DeviceID) && s_.firmware().s88BusGesperrt())
    return textAntwort(w, 409, sirdal::drivers::s88::kFirmwareLaeuft.name);
  // No query goes to the device here: with an active stream, or a foreign product, the stored
  // state is the answer. This form has no melderError field.
  if (feedbackStreamActive(itf->ID) || istDravoFremd(itf->DeviceID)) {
    feedbackHuelle h;
    {
      base::MutexLock lock(s_.mu);
      h.feedback = feedbackFuerLocked(itf->ID);
    }
    return writeJSON(w, h);
  }
  drv::Requester anfragen = s_.treiber().requester();
  // The module list comes first because the detector reply is parsed against it. Without it there
  // is nothing to show, so a failure ends the request with 504.
  base::Result<std::vector<uint8_t>> liste =
      anfragen(itf->Host, itf->Port, itf->Transport, 0xA0, {}, 1800ms);
  if (!liste) {
    s_.logf("S88-Modulliste konnte nicht gelesen werden: %v", liste.error());
    return textAntwort(w, 504, liste.error().message());
  }
  std::vector<FeedbackModule> module = parseS88Modules(*liste);
  base::Result<std::vector<uint8_t>> melder =
      anfragen(itf->Host, itf->Port, itf->Transport, 0x30, {}, 1800ms);
  // A failure of the second query does not end the request. Its text goes into melderError, and
  // the parser gets an empty byte list.
  std::string melderFehler;
  if (!melder) {
    s_.logf("S88-Melderstatus konnte nicht gelesen werden: %v", melder.error());
    melderFehler = melder.error().message();
  }
  std::map<std::string, FeedbackChannel> vorher;
  {
    base::MutexLock lock(s_.mu);
    vorher = previousChannelsLocked(itf->ID);
  }
  const std::string zeit = base::formatClock(s_.clock().now().local());
  refreshAntwort a;
  a.feedback.Updated = zeit;
  a.feedback.InterfaceID = itf->ID;
  // Must run before the module list is moved into the answer two statements down, since the parser
  // still reads it.
  a.feedback.Channels =
      parseS88Melder(melder ? *melder : std::vector<uint8_t>{}, module, vorher, zeit);
  a.feedback.Modules = std::move(module);
  a.melderError = melderFehler;
  if (!itf->ID.empty()) {
    base::MutexLock lock(s_.mu);
    // Replaces the whole stored state. The next refresh takes its previous channels from here.
    feedbackByItf[itf->ID] = a.feedback;
  }
  s_.logf("S88 aktualisiert: %d Modul(e), %d Kanalzustände.",
          static_cast<int64_t>(a.feedback.Modules.size()),
          static_cast<int64_t>(a.feedback.Channels.size()));
  writeJSON(w, a);
}

// Runs until stop or ctx fires and blocks its caller meanwhile. States are forwarded as they
// arrive, currents only on a tick. The locals below belong to this one loop, so they need no lock.
void Melder::pumpMuxFeedback(streamMux& mux, const std::string& id, FeedbackPost ch,
                             base::Chan<base::Unit> stop, base::Context ctx) {
  // The multiplexer's queue identifies this pump's subscription in the owned dispatch.
  base::Chan<std::string> token;
  {
    base::MutexLock lock(muxMu_);
    for (const auto& [t, q] : muxPosten_)
      if (q == ch) token = t;
  }
  // The channels as of the last current record sent. Comparing with these and not with the
  // previous state lets slow drift add up: 100, 102, 104 mA triggers at 104.
  std::map<KanalSchluessel, FeedbackChannel> basis;
  std::map<int64_t, int64_t> busMv;
  std::string letzteBytes;
  FeedbackStatePtr letzter;
  bool stromGeaendert = false;
  base::Ticker takt = s_.clock().newTicker(kMelderPumpTakt);
  bool weiter = true;
  const auto zustand = [&](const FeedbackState& s) {
    // Once a change is noted, further comparison is pointless until the next tick clears the flag.
    if (!stromGeaendert) {
      for (const FeedbackChannel& c : s.Channels) {
        FeedbackChannel b;
        if (auto it = basis.find({c.Module, c.Channel}); it != basis.end()) b = it->second;
        // Small jitter is ignored: from 100 mA, 102 is the same and 103 is a change. The last
        // condition makes a step to or from zero count even when small, so 0 to 2 mA is reported.
        const bool gleich = std::abs(c.CurrentMA - b.CurrentMA) < 3 &&
                            std::abs(c.CurrentRaw - b.CurrentRaw) < 2 &&
                            std::abs(c.TrackQuality - b.TrackQuality) < 3 &&
                            (c.CurrentMA == 0) == (b.CurrentMA == 0);
        if (!gleich) {
          stromGeaendert = true;
          break;
        }
      }
    }
    drahtHuelle d;
    d.feedback.Updated = s.Updated;
    d.feedback.InterfaceID = s.InterfaceID;
    d.feedback.Modules = s.Modules;
    for (const FeedbackChannel& c : s.Channels)
      d.feedback.Channels.push_back({c.Module, c.Channel, c.Occupied, c.Short, c.RailCom,
                                     c.RailComDirs, c.Triggered, c.Shorts, c.Ghosts});
    d.feedback.Rescanned = s.Rescanned;
    // The comparison copy has no time stamp, as otherwise every state would look new. The record
    // sent keeps the real one.
    FeedbackDraht vergleich = d.feedback;
    vergleich.Updated.clear();
    for (FeedbackModule& m : vergleich.Modules) {
      auto it = busMv.find(m.Addr);
      // Bus voltage within 100 of the last sent value is compared as that value: after 14000,
      // 14060 counts as unchanged and 14120 does not. Zero on either side is never smoothed, so a
      // voltage appearing or vanishing is seen.
      if (it != busMv.end() && m.BusMv != 0 && it->second != 0 &&
          std::abs(m.BusMv - it->second) < 100)
        m.BusMv = it->second;
    }
    base::Result<std::string> vb = json::marshal(vergleich);
    // A rescan is forwarded even if nothing changed. As the flag is part of the compared bytes,
    // the next ordinary state differs from it and is sent as well.
    if (!vb || (*vb == letzteBytes && !s.Rescanned)) return;
    base::Result<std::string> echt = json::marshal(d);
    if (!echt) return;
    // Updated only when a state is really going out, so the smoothing above measures against what
    // clients last received.
    for (const FeedbackModule& m : s.Modules) busMv[m.Addr] = m.BusMv;
    mux.dispatchOwnedFeed(id, token, "feedback:" + id, std::move(*echt));
    letzteBytes = std::move(*vb);
  };
  while (weiter) {
    base::select(base::recvCase(ch,
                                [&](std::optional<FeedbackStatePtr> s) {
                                  if (!s || !*s) return;
                                  // Kept even if the state turns out not worth sending, so the
                                  // tick reports the newest currents.
                                  letzter = *s;
                                  zustand(**s);
                                }),
                 base::recvCase(takt.c(),
                                [&] {
                                  if (stromGeaendert && letzter) {
                                    base::Result<std::string> j = json::marshal(stromHuelle{
                                        stromStand(id, letzter->Channels,
                                                   base::formatClock(s_.clock().now().local()))});
                                    if (j) {
                                      mux.dispatchOwnedFeed(id, token, "strom:" + id,
                                                            std::move(*j));
                                      // Rebuilt only after a record was encoded, and cleared first
                                      // so that channels no longer reported drop out. If encoding
                                      // fails, the old basis stays and the next differing state
                                      // raises the flag again.
                                      basis.clear();
                                      for (const FeedbackChannel& c : letzter->Channels)
                                        basis[{c.Module, c.Channel}] = c;
                                    }
                                  }
                                  stromGeaendert = false;
                                }),
                 base::recvCase(stop, [&] { weiter = false; }),
                 base::recvCase(ctx.done(), [&] { weiter = false; }));
  }
  takt.stop();
}

}  // namespace talvor::server

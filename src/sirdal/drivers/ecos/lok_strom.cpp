/*
 * Turns the station's replies and event blocks into LocoEvents on one queue per subscription.
 * SubscribeLocoEvents signs the stream on, requests the views and fills loks before it starts the
 * task; from then on laufe and its helpers work on that state. The task first sends a snapshot,
 * then the station's status, and after that loops over incoming blocks, ticks and the two ways to
 * end. Helpers that return bool answer false when the stream must end.
 */
#include "sirdal/drivers/ecos/lok_strom.h"

#include "base/clock.h"
#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"

namespace talvor::sirdal::drivers::ecos {

namespace {

// "7,1" gives function 7 on. Anything but "1" after the comma means off, and a missing comma or
// unreadable number gives none.
std::optional<std::pair<int64_t, bool>> funktion(std::string_view wert) {
  const size_t komma = wert.find(',');
  if (komma == std::string_view::npos) return std::nullopt;
  std::optional<int64_t> nr = base::parseDecimal(base::trimSpace(wert.substr(0, komma)));
  if (!nr) return std::nullopt;
  return std::pair{*nr, base::trimSpace(wert.substr(komma + 1)) == "1"};
}

}  // namespace

void lokZustand::falte(const Option& o) {
  if (o.Name == "dir") {
    dir = o.Wert.starts_with('1') ? "reverse" : "forward";
  } else if (o.Name == "func") {
    if (auto f = funktion(o.Wert)) fns[f->first] = f->second;
  } else if (o.Name == "funcset") {
    // The position in the text is the function number: "0100" switches function 1 on and 0, 2 and
    // 3 off.
    for (size_t i = 0; i < o.Wert.size(); ++i) fns[static_cast<int64_t>(i)] = o.Wert[i] == '1';
  } else if (o.Name == "speedstep") {
    // An unreadable step keeps the previous speed instead of turning into a stop.
    if (auto s = base::parseDecimal(base::trimSpace(o.Wert))) stufe = *s;
  }
}

driver::LocoEvent lokZustand::speed(base::Time at) const {
  return driver::LocoEvent{.Address = eintrag.adresse,
                           .Protocol = eintrag.proto,
                           .Kind = "speed",
                           .Speed = stufe,
                           .Direction = dir,
                           .SpeedSteps = eintrag.stufen,
                           .At = at};
}

driver::LocoEvent lokZustand::function(int64_t nr, bool an, base::Time at) const {
  return driver::LocoEvent{.Address = eintrag.adresse,
                           .Protocol = eintrag.proto,
                           .Kind = "function",
                           .Function = nr,
                           .FunctionOn = an,
                           .SpeedSteps = eintrag.stufen,
                           .At = at};
}

std::vector<driver::LocoEvent> lokZustand::schnappschuss(base::Time at) const {
  std::vector<driver::LocoEvent> ev;
  // Standing, forward and all functions off are the defaults of a new lokZustand, so a locomotive
  // in that state yields no events.
  if (stufe > 0 || dir == "reverse") ev.push_back(speed(at));
  for (const auto& [nr, an] : fns)
    if (an) ev.push_back(function(nr, true, at));
  return ev;
}

std::vector<driver::LocoEvent> lokZustand::uebersetze(const Zeile& z, base::Time at) {
  std::vector<driver::LocoEvent> ev;
  for (const Option& o : z.Optionen) {
    if (o.Name == "func") {
      if (auto f = funktion(o.Wert)) {
        fns[f->first] = f->second;
        ev.push_back(function(f->first, f->second, at));
      }
    } else if (o.Name == "funcset") {
      for (size_t i = 0; i < o.Wert.size(); ++i) {
        const auto nr = static_cast<int64_t>(i);
        const bool an = o.Wert[i] == '1';
        auto it = fns.find(nr);
        // A function not yet in the map counts as off, so a first "010" reports function 1 alone.
        const bool vorher = it != fns.end() && it->second;
        if (an == vorher) continue;
        fns[nr] = an;
        ev.push_back(function(nr, an, at));
      }
    } else if (o.Name == "dir" || o.Name == "speedstep") {
      // Each option is compared separately. A line that changes both direction and speed yields
      // two events, the first still carrying the old value of the option that follows.
      const std::string dirVorher = dir;
      const int64_t stufeVorher = stufe;
      falte(o);
      if (dir != dirVorher || stufe != stufeVorher) ev.push_back(speed(at));
    }
  }
  return ev;
}

std::optional<driver::LocoEvent> zentraleMelder::falte(const Block& b, base::Time at) {
  std::optional<bool> s = ParseStatus(b);
  // The first status is reported even when it is off, because gemeldet is still false; later ones
  // only when they differ.
  if (!s || (gemeldet && *s == an)) return std::nullopt;
  gemeldet = true;
  an = *s;
  return driver::LocoEvent{
      .Kind = "zentrale",
      .At = at,
      .Zentrale = driver::ZentraleStatus{.FahrstromAn = an, .StromgrenzeMA = grenzeMA}};
}

namespace {

// One running stream: the task's state and its queues.
struct lokStrom : strom<driver::LocoEvent> {
  lokStrom(Driver& t, driver::Device d) : strom(driver::kLocoEventsKap), treiber(t) {
    dev = std::move(d);
    c = treiber.client(dev);
  }
  Driver& treiber;
  std::map<int64_t, lokZustand> loks;
  zentraleMelder zentrale;

  base::Clock& uhr() { return treiber.uhr(); }

  // Notes in grund why the stream ends and returns false, so that a caller can end with "return
  // fehler(...)".
  bool fehler(const base::Error& e) {
    grund = aboWegVomRequest(&e);
    return false;
  }

  bool schnappschuss(const base::Context& ctx) {
    for (auto& [id, z] : loks) {
      if (ctx.err()) {
        lokalEnde(ctx);
        return false;
      }
      base::Result<Block> b = c->Request(ctx, "get", id, {"dir", "speedstep", "funcset"});
      if (!b) return fehler(b.error());
      // A refused query leaves the locomotive in loks without snapshot events; its live lines are
      // still translated. A failed request, by contrast, ends the stream.
      if (!b->OK()) continue;
      for (const Zeile& zeile : b->Zeilen)
        for (const Option& o : zeile.Optionen) z.falte(o);
      for (driver::LocoEvent& e : z.schnappschuss(uhr().now()))
        if (!warteSende(ctx, std::move(e))) return false;
    }
    return true;
  }

  // Runs before statusAbfragen because the status event carries grenzeMA as it stands at that
  // moment. The first booster with a positive limit supplies the value. If the booster list is
  // refused or names no such limit, it stays 0 and the stream goes on.
  bool zentraleAufbauen(const base::Context& ctx) {
    if (base::Result<Block> b = c->Request(ctx, "request", kObjZentrale, {"view"}); !b)
      return fehler(b.error());
    base::Result<Block> liste = c->Request(ctx, "queryObjects", kObjBoosterVerwalter);
    if (!liste) return fehler(liste.error());
    if (!liste->OK()) return true;
    for (const Zeile& booster : liste->Zeilen) {
      base::Result<Block> b = c->Request(ctx, "get", booster.ObjektID, {"limit"});
      if (!b) return fehler(b.error());
      if (!b->OK()) continue;
      for (const Zeile& z : b->Zeilen) {
        std::optional<std::string_view> w = z.Wert("limit");
        if (!w) continue;
        if (std::optional<int64_t> mA = base::parseDecimal(base::trimSpace(*w)); mA && *mA > 0) {
          zentrale.grenzeMA = *mA;
          return true;
        }
      }
    }
    return true;
  }

  bool zentraleFalten(const base::Context& ctx, const Block& b) {
    std::optional<driver::LocoEvent> e = zentrale.falte(b, uhr().now());
    // True also when the block held nothing new to report; false only when sending failed.
    return !e || warteSende(ctx, std::move(*e));
  }

  bool statusAbfragen(const base::Context& ctx) {
    base::Result<Block> b = c->Request(ctx, "get", kObjZentrale, {"status"});
    if (!b) return fehler(b.error());
    return zentraleFalten(ctx, *b);
  }

  // Failures here do not end the stream: without a new directory the old entries stay, and a
  // locomotive whose view is refused is not added.
  void resync(const base::Context& ctx) {
    base::Result<std::shared_ptr<const lokVerzeichnis>> v = treiber.ladeVerzeichnis(ctx, dev);
    if (!v) return;
    for (const auto& [id, e] : (*v)->jeObjekt) {
      if (auto it = loks.find(id); it != loks.end()) {
        // Only the directory entry is replaced. Direction, speed and functions stay, so later
        // lines are still compared with what was last seen.
        it->second.eintrag = e;
        continue;
      }
      base::Result<Block> b = c->Request(ctx, "request", id, {"view"});
      if (b && b->OK()) loks[id] = lokZustand{.eintrag = e};
    }
  }

  void live(const Block& b) {
    const base::Time at = uhr().now();
    for (const Zeile& z : b.Zeilen) {
      auto it = loks.find(z.ObjektID);
      if (it == loks.end()) continue;
      // Offered without waiting, unlike the snapshot, so a slow reader cannot hold up the loop;
      // when the queue is full the new event is dropped.
      for (driver::LocoEvent& e : it->second.uebersetze(z, at))
        (void)ereignisse.offer(std::move(e), base::Offer::dropNewest);
    }
  }

  void laufe(const base::Context& ctx) {
    if (!schnappschuss(ctx)) return;
    // The snapshot can take a while, so an end signalled meanwhile is honoured before more
    // requests go out.
    if (endeSignal.len() > 0) return;
    if (!zentraleAufbauen(ctx)) return;
    if (!statusAbfragen(ctx)) return;
    base::Ticker takt = uhr().newTicker(kStromTakt);
    // Stops the ticker on every way out of the loop below.
    struct Stopp {
      base::Ticker& t;
      ~Stopp() { t.stop(); }
    } stopp{takt};
    base::Time letzteAbfrage = uhr().now();
    std::optional<base::Time> resyncUm;
    for (;;) {
      // The handlers are lambdas and cannot return from laufe themselves, so they clear this flag
      // instead.
      bool weiter = true;
      base::select(base::recvCase(bloecke,
                                  [&](std::optional<Block> b) {
                                    if (!b || !b->Event) return;
                                    // Each event of the manager pushes the time back again, so a
                                    // burst of changes leads to one resync after the last of them.
                                    // It runs on the first tick at or after that time.
                                    if (b->ObjektID == kObjLokVerwalter)
                                      resyncUm = uhr().now().add(kResyncVerzug);
                                    else if (b->ObjektID == kObjZentrale)
                                      weiter = zentraleFalten(ctx, *b);
                                    else
                                      live(*b);
                                  }),
                   base::recvCase(takt.c(),
                                  [&] {
                                    const base::Time jetzt = uhr().now();
                                    if (resyncUm && !jetzt.before(*resyncUm)) {
                                      resync(ctx);
                                      resyncUm.reset();
                                    }
                                    // The clock is read again because the resync above may have
                                    // taken time.
                                    if (uhr().now().sub(letzteAbfrage) >= kStatusAbstand) {
                                      // Taken before the request, so the time the station needs to
                                      // answer does not stretch the interval.
                                      const base::Time abfrage = uhr().now();
                                      weiter = statusAbfragen(ctx);
                                      letzteAbfrage = abfrage;
                                    }
                                  }),
                   base::recvCase(endeSignal, [&] { weiter = false; }),
                   base::recvCase(ctx.done(), [&] {
                     lokalEnde(ctx);
                     weiter = false;
                   }));
      if (!weiter) return;
    }
  }
};

}  // namespace

base::Result<base::Chan<driver::LocoEvent>> Driver::SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                        driver::Device dev) {
  // Shared, because the two lambdas given to stromStarten must keep the stream alive after this
  // function has returned.
  auto s = std::make_shared<lokStrom>(*this, dev);
  s->anmelden();
  // From anmelden on, each failure must leave through here, or the sink would stay set for a
  // stream that never runs.
  auto abbrechen = [&](base::Error e) {
    s->c->clearSink(s->senke);
    return base::fail(std::move(e));
  };
  std::shared_ptr<const lokVerzeichnis> v = verzeichnis(dev.Host);
  // A directory younger than kVerzeichnisFrisch is reused; an older or missing one is loaded
  // first, since its entries decide which locomotives are requested.
  if (!v || uhr().now().sub(v->geladen) >= kVerzeichnisFrisch) {
    base::Result<std::shared_ptr<const lokVerzeichnis>> neu = ladeVerzeichnis(ctx, dev);
    if (!neu) return abbrechen(neu.error());
    v = *neu;
  }
  base::Result<Block> b = s->c->Request(ctx, "request", kObjLokVerwalter, {"view"});
  if (!b) return abbrechen(b.error());
  if (!b->OK())
    return abbrechen(
        base::errorf("ECoS lehnt request(10, view) ab: Code %d (%s)", b->EndCode, b->EndText));
  for (const auto& [id, e] : v->jeObjekt) {
    base::Result<Block> r = s->c->Request(ctx, "request", id, {"view"});
    if (!r) return abbrechen(r.error());
    // A locomotive that refuses its view is left out, and live then ignores its lines. A request
    // that fails altogether gives up the whole subscription.
    if (r->OK()) s->loks[id] = lokZustand{.eintrag = e};
  }
  stromStarten(
      ctx, s, [s](const base::Context& c) { s->laufe(c); }, [s] { s->ereignisse.close(); });
  return s->ereignisse;
}

}  // namespace talvor::sirdal::drivers::ecos

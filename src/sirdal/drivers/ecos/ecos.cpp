/*
 * Turns driver calls into text commands for the station and keeps the state they share per host:
 * the connection, the locomotive directory and the last stream end. Locomotive orders first
 * resolve protocol and address to an object through the directory, loading it when needed, and
 * then go through a set that can take control by force. Track power and status talk to the central
 * object directly. The maps are guarded by mu_, which is released before any request is sent.
 * Stream tasks register their cancel function so that the destructor can end them.
 */
#include "sirdal/drivers/ecos/ecos.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/text_trim.h"

namespace talvor::sirdal::drivers::ecos {

base::Result<std::string> zubehoerProtokoll(std::string_view protokoll) {
  std::string p(base::trimSpace(protokoll));
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(p.begin(), p.end(), p.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (p.empty())
    return base::fail(
        "Protokoll fehlt — die ECoS braucht DCC oder Motorola, geraten wird hier nicht");
  if (p == "dcc") return std::string("DCC");
  // " Motorola " ends up here as "motorola" and gives "MOT".
  if (p == "mm" || p == "mot" || p == "motorola") return std::string("MOT");
  return base::fail(base::errorf(
      "Protokoll %q kann die ECoS über diesen Weg nicht schalten (nur DCC oder Motorola)",
      protokoll));
}

lokVerzeichnis verzeichnisAus(const Block& b, base::Time geladen) {
  lokVerzeichnis v{.geladen = geladen};
  for (const Lok& l : ParseLoks(b)) {
    SirdalProto p = SirdalProtokoll(l.Protokoll);
    // A locomotive with an unsupported protocol is left out, so a later lookup reports it as not
    // set up.
    if (!p.ok) continue;
    // For mfx the key address is built from the object number: object 1005 is filed under
    // kMfxBasis + 1005, not under the address the station lists.
    lokEintrag e{.objektID = l.ObjektID,
                 .adresse = p.protokoll == "mfx" ? kMfxBasis + l.ObjektID : l.Addr,
                 .proto = p.protokoll,
                 .stufen = ecosStufen(l.Protokoll)};
    // Two locomotives with the same protocol and address collide here and the later one wins;
    // jeObjekt still holds both.
    v.eintraege[{e.proto, e.adresse}] = e;
    v.jeObjekt[e.objektID] = e;
  }
  return v;
}

Driver::Driver(net::Network& netz) : netz_(netz) {}

Driver::~Driver() {
  std::map<std::string, std::shared_ptr<ecos::client>> alle;
  std::map<uint64_t, base::CancelFunc> stroeme;
  {
    // Copies are taken because ending stream tasks lock mu_ themselves; stopping the group with
    // the lock held would deadlock.
    base::MutexLock lock(mu_);
    alle = clients_;
    stroeme = stroeme_;
  }
  for (auto& [nr, abbruch] : stroeme) abbruch();
  // The read tasks wait in the socket: closing the connections ends them.
  for (auto& [host, c] : alle) c->close();
  // Comes last, once cancelled streams and closed connections let the tasks finish, and while the
  // members they use still exist.
  aufgaben_.stop();
}

std::shared_ptr<Driver> New(net::Network& netz) { return std::make_shared<Driver>(netz); }

std::shared_ptr<ecos::client> Driver::client(const driver::Device& dev) {
  base::MutexLock lock(mu_);
  // A reference into the map, so the client made below is stored as well. Looking up and creating
  // under one lock gives concurrent callers for a host the same connection.
  std::shared_ptr<ecos::client>& c = clients_[dev.Host];
  if (!c) c = std::make_shared<ecos::client>(dev.Host, netz_, aufgaben_);
  return c;
}

void Driver::streamEndeMerken(const std::string& host, driver::StreamEnde e) {
  base::MutexLock lock(mu_);
  streamEnden_[host] = std::move(e);
}

void Driver::stromStarten(const driver::Ctx& ctx, std::shared_ptr<stromKern> s,
                          std::function<void(const base::Context&)> laufe,
                          std::function<void()> zu) {
  base::WithCancel wc = base::withCancel(ctx);
  uint64_t nr = 0;
  {
    base::MutexLock lock(mu_);
    // Registered before the task starts; otherwise a very short stream could erase its entry
    // before it was added, leaving a stale one behind.
    nr = ++naechsterStrom_;
    stroeme_[nr] = wc.cancel;
  }
  // The group's own context is ignored: the stream listens to wc.ctx, which ends with the caller's
  // context or through the stored cancel function.
  aufgaben_.go([this, s, wc, nr, laufe = std::move(laufe), zu = std::move(zu)](base::Context) {
    laufe(wc.ctx);
    const base::Error* err = s->grund.err ? &*s->grund.err : nullptr;
    // Stored before zu runs, so whoever reacts to the closed queue already finds this end in
    // LetztesStreamEnde.
    streamEndeMerken(s->dev.Host, s->c->leitung().satzFuer(s->grund.weg, err));
    s->c->clearSink(s->senke);
    {
      base::MutexLock lock(mu_);
      stroeme_.erase(nr);
    }
    wc.cancel();
    zu();
  });
}

std::optional<driver::StreamEnde> Driver::LetztesStreamEnde(const driver::Device& dev) const {
  base::MutexLock lock(mu_);
  auto it = streamEnden_.find(dev.Host);
  if (it == streamEnden_.end()) return std::nullopt;
  return it->second;
}

base::Result<void> Driver::SetTrackPower(const driver::Ctx& ctx, driver::Device dev, bool on) {
  const std::string arg = on ? "go" : "stop";
  // Sent directly rather than through setze, so a refusal is reported without trying to take
  // control.
  base::Result<Block> b = client(dev)->Request(ctx, "set", kObjZentrale, {arg});
  if (!b) return base::fail(b.error());
  if (!b->OK())
    return base::fail(base::errorf("ECoS lehnt %s ab: Code %d (%s)", arg, b->EndCode, b->EndText));
  return {};
}

base::Result<bool> Driver::Status(const driver::Ctx& ctx, const driver::Device& dev) {
  base::Result<Block> b = client(dev)->Request(ctx, "get", kObjZentrale, {"status"});
  if (!b) return base::fail(b.error());
  // A readable status decides alone. If an OK reply carries none, the error below says code 0 with
  // an empty text.
  if (std::optional<bool> an = ParseStatus(*b)) return *an;
  const int64_t code = b->OK() ? 0 : b->EndCode;
  const std::string text = b->OK() ? "" : b->EndText;
  return base::fail(base::errorf("ECoS-Status unlesbar: Code %d (%s)", code, text));
}

base::Result<void> Driver::SetAccessory(const driver::Ctx& ctx, driver::Device dev,
                                        driver::AccessoryCommand c) {
  // Succeeds without sending anything, and before protocol and address are looked at.
  if (!c.Active) return {};
  if (c.Extended)
    return base::fail(
        "erweiterte Zubehörbefehle (Signal-Aspekte) kann die ECoS über den Zubehör-Verwalter "
        "nicht — dafür braucht es ein angelegtes Objekt in der ECoS");
  base::Result<std::string> proto = zubehoerProtokoll(c.Protocol);
  if (!proto) return base::fail(proto.error());
  if (c.Address <= 0) return base::fail(base::errorf("Zubehör-Adresse %d ist ungültig", c.Address));
  // DCC address 12 gives "switch[DCC12g]" for state 0 and "switch[DCC12r]" for any other state.
  return setze(ctx, dev, kObjWeichenVerwalter,
               base::sprintf("switch[%s%d%s]", *proto, c.Address, c.State == 0 ? "g" : "r"));
}

// The shared pointer keeps a directory alive for its reader even if a load replaces it meanwhile.
// Null means that none has been loaded for the host.
std::shared_ptr<const lokVerzeichnis> Driver::verzeichnis(const std::string& host) const {
  base::MutexLock lock(mu_);
  auto it = verz_.find(host);
  return it == verz_.end() ? nullptr : it->second;
}

base::Result<std::shared_ptr<const lokVerzeichnis>> Driver::ladeVerzeichnis(
    const driver::Ctx& ctx, const driver::Device& dev) {
  base::Result<Block> b =
      client(dev)->Request(ctx, "queryObjects", kObjLokVerwalter, {"addr", "protocol"});
  if (!b) return base::fail(b.error());
  if (!b->OK())
    return base::fail(
        base::errorf("ECoS lehnt die Lok-Abfrage ab: Code %d (%s)", b->EndCode, b->EndText));
  // Stamped after the reply has arrived. A failed query returns earlier and leaves the previous
  // directory in place.
  auto v = std::make_shared<const lokVerzeichnis>(verzeichnisAus(*b, uhr().now()));
  base::MutexLock lock(mu_);
  verz_[dev.Host] = v;
  return v;
}

base::Result<lokEintrag> Driver::objektFuer(const driver::Ctx& ctx, const driver::Device& dev,
                                            std::string_view proto, int64_t adresse) {
  const std::pair<std::string, int64_t> key{normProto(proto), adresse};
  std::shared_ptr<const lokVerzeichnis> v = verzeichnis(dev.Host);
  if (v) {
    // A hit is used whatever the directory's age; age matters just for a miss.
    if (auto it = v->eintraege.find(key); it != v->eintraege.end()) return it->second;
    // With a directory 4 s old a miss is final and costs no query; at 12 s it is loaded again, so
    // a newly added locomotive is found. This keeps repeated orders for an unknown one from
    // flooding the station.
    if (uhr().now().sub(v->geladen) < kVerzeichnisFrisch)
      return base::fail(
          base::errorf("Lok %s %d ist in der ECoS nicht angelegt", key.first, key.second));
  }
  base::Result<std::shared_ptr<const lokVerzeichnis>> neu = ladeVerzeichnis(ctx, dev);
  if (!neu) return base::fail(neu.error());
  if (auto it = (*neu)->eintraege.find(key); it != (*neu)->eintraege.end()) return it->second;
  return base::fail(
      base::errorf("Lok %s %d ist in der ECoS nicht angelegt — erst an der ECoS anlegen oder von "
                   "dort importieren",
                   key.first, key.second));
}

base::Result<void> Driver::setze(const driver::Ctx& ctx, const driver::Device& dev,
                                 int64_t objektID, const std::string& argument) {
  std::shared_ptr<ecos::client> c = client(dev);
  base::Result<Block> erste = c->Request(ctx, "set", objektID, {argument});
  if (!erste) return base::fail(erste.error());
  if (erste->OK()) return {};
  // Any refusal leads here, whatever its code, while a failed request has already returned above.
  base::Result<Block> kontrolle = c->Request(ctx, "request", objektID, {"control", "force"});
  // If control cannot be taken, the first refusal is reported, since it names the actual cause.
  if (!kontrolle || !kontrolle->OK())
    return base::fail(base::errorf("ECoS lehnt set(%d, %s) ab: Code %d (%s)", objektID, argument,
                                   erste->EndCode, erste->EndText));
  base::Result<Block> zweite = c->Request(ctx, "set", objektID, {argument});
  if (!zweite) return base::fail(zweite.error());
  if (!zweite->OK())
    return base::fail(base::errorf("ECoS lehnt set(%d, %s) trotz Steuerhoheit ab: Code %d (%s)",
                                   objektID, argument, zweite->EndCode, zweite->EndText));
  return {};
}

base::Result<void> Driver::SetLocoSpeed(const driver::Ctx& ctx, driver::Device dev,
                                        driver::LocoCommand c) {
  base::Result<lokEintrag> e = objektFuer(ctx, dev, c.Protocol, c.Address);
  if (!e) return base::fail(e.error());
  // An emergency stop skips direction and speed, leaving one order to get through.
  if (c.Emergency) return setze(ctx, dev, e->objektID, "stop");
  const std::string dir = c.Direction == "reverse" ? "dir[1]" : "dir[0]";
  // Direction goes first, and a failure ends the call, so no speed is sent for a direction the
  // station did not accept. Any word other than "reverse" counts as forward.
  if (base::Result<void> r = setze(ctx, dev, e->objektID, dir); !r) return r;
  // The step is converted from the caller's scale to the number of steps stored for this
  // locomotive.
  return setze(ctx, dev, e->objektID,
               base::sprintf("speedstep[%d]", ecosStufe(c.Speed, c.SpeedSteps, e->stufen)));
}

base::Result<void> Driver::SetLocoFunction(const driver::Ctx& ctx, driver::Device dev,
                                           driver::FunctionCommand c) {
  base::Result<lokEintrag> e = objektFuer(ctx, dev, c.Protocol, c.Address);
  if (!e) return base::fail(e.error());
  // Function 3 switched on gives "func[3,1]".
  return setze(ctx, dev, e->objektID,
               base::sprintf("func[%d,%s]", c.Function, c.Active ? "1" : "0"));
}

}  // namespace talvor::sirdal::drivers::ecos

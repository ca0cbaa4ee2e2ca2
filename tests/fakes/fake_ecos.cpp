/*
 * Plays the station side of a line protocol over TCP from a model held in memory. One task accepts
 * connections and each connection gets its own task, which cuts the byte stream into lines, has
 * the reply built from the model and writes it out. Tests change the same model from their own
 * threads, so mu_ guards the model, the fault scripts and the connection table. Changes reach the
 * connections that subscribed to an object as event blocks. A line passes the scripts first and is
 * parsed afterwards, so a scripted fault also works on text that is no valid command.
 */
#include "fakes/fake_ecos.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/select.h"

namespace talvor::fakes {

namespace {

// Strips blanks, tabs and carriage returns but not line feeds. bedienen cuts at the line feed, so
// this removes the '\r' left over from a "\r\n" ending.
std::string trim(std::string s) {
  const auto weg = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && weg(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t a = 0;
  while (a < s.size() && weg(static_cast<unsigned char>(s[a]))) ++a;
  return s.substr(a);
}

// A parsed command: objekt is the first item in the parentheses and args holds only what follows
// it.
struct befehl {
  std::string verb;
  int64_t objekt = -1;
  std::vector<std::string> args{};
};

// "verb(id, a, b[x,y])": commas inside brackets belong to the argument.
std::optional<befehl> zerlege(const std::string& zeile) {
  const size_t auf = zeile.find('(');
  // Searching from the end keeps a ')' inside an argument as part of that argument.
  const size_t zu = zeile.rfind(')');
  if (auf == std::string::npos || zu == std::string::npos || zu < auf) return std::nullopt;
  befehl b{.verb = zeile.substr(0, auf)};
  std::vector<std::string> teile;
  std::string teil;
  // Depth of open brackets; a comma splits only at depth 0. "set(1000, func[3,1], dir[1])" gives
  // objekt 1000 and the args "func[3,1]" and "dir[1]".
  int tiefe = 0;
  for (char c : zeile.substr(auf + 1, zu - auf - 1)) {
    if (c == '[') ++tiefe;
    if (c == ']') --tiefe;
    if (c == ',' && tiefe == 0) {
      teile.push_back(trim(teil));
      teil.clear();
    } else {
      teil += c;
    }
  }
  // The last item has no comma after it and is added here. That also means teile is never empty,
  // so teile[0] exists even for "get()".
  teile.push_back(trim(teil));
  // stoll throws when the text has no leading number or the number does not fit. Either way there
  // is no object, and antwort replies with code 11.
  try {
    b.objekt = std::stoll(teile[0]);
  } catch (...) {
    return std::nullopt;
  }
  b.args.assign(teile.begin() + 1, teile.end());
  return b;
}

// "name[wert]" -> name, wert; a bare word has no value.
std::pair<std::string, std::string> option(const std::string& a) {
  const size_t auf = a.find('[');
  // An empty argument has no '[', so the first test returns before back() is reached. For
  // "func[3,1]" auf is 4 and the value is 9 - 4 - 2 = 3 characters long, "3,1".
  if (auf == std::string::npos || a.back() != ']') return {a, ""};
  return {a.substr(0, auf), a.substr(auf + 1, a.size() - auf - 2)};
}

// Formats one property as the wire shows it. An empty result means the name is not known or there
// is nothing to show, and the callers then leave the option out instead of refusing the command.
std::string lokOption(const FakeEcosLok& l, const std::string& name) {
  if (name == "name") return base::sprintf("name[\"%s\"]", l.name);
  if (name == "addr") return base::sprintf("addr[%d]", l.addr);
  if (name == "protocol") return base::sprintf("protocol[%s]", l.protocol);
  if (name == "locodesc") return base::sprintf("locodesc[%s]", l.locodesc);
  if (name == "dir") return base::sprintf("dir[%d]", l.dir);
  if (name == "speedstep") return base::sprintf("speedstep[%d]", l.speedstep);
  if (name == "funcset") return base::sprintf("funcset[%s]", l.funcset);
  // One asked option can give several parts: the values "0,3" and "1,2,moment" become
  // "funcicon[0,3] funcicon[1,2,moment]" on a single line.
  if (name == "funcicon") {
    std::vector<std::string> o;
    for (const std::string& f : l.funcicons) o.push_back("funcicon[" + f + "]");
    return base::join(o, " ");
  }
  return "";
}

// funcset holds one character per function, indexed by its number, and grows on demand with '0'.
// Switching on function 4 in "01" first pads to "01000" and then gives "01001". Numbers outside 0
// to 63 leave it unchanged, which also bounds the resize.
void setzeFunktion(FakeEcosLok& l, int64_t nr, bool an) {
  if (nr < 0 || nr > 63) return;
  if (l.funcset.size() <= static_cast<size_t>(nr)) l.funcset.resize(nr + 1, '0');
  l.funcset[nr] = an ? '1' : '0';
}

}  // namespace

base::Result<std::unique_ptr<FakeEcos>> FakeEcos::starte(net::Network& netz,
                                                         const std::string& adresse) {
  base::Result<net::ListenerPtr> l = netz.listen(adresse);
  if (!l) return base::fail(l.error());
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<FakeEcos> f(new FakeEcos(netz, *l));
  // Connections are served from here on, before the caller has set up any model data. The task
  // holds a raw pointer, so the destructor has to end it.
  f->aufgaben_.go([p = f.get()](base::Context) { p->annehmen(); });
  return f;
}

// adresse_ is read through listener_, not through the moved-from parameter l. This relies on
// listener_ being declared before adresse_ in the class.
FakeEcos::FakeEcos(net::Network& netz, net::ListenerPtr l)
    : netz_(netz), listener_(std::move(l)), adresse_(listener_->addr()) {}

// The tasks sit in accept and read and leave their loops only when those calls fail. The sockets
// are therefore closed before the task group is stopped.
FakeEcos::~FakeEcos() {
  if (web_) web_->close();
  (void)listener_->close();
  schliessen();
  aufgaben_.stop();
}

void FakeEcos::annehmen() {
  for (;;) {
    base::Result<net::ConnPtr> c = listener_->accept();
    if (!c) return;
    auto v = std::make_shared<verbindung>();
    v->conn = *c;
    {
      base::MutexLock lock(mu_);
      // Numbers start at 1 and are not reused. 0 is thus free to mean "leave out nobody" in
      // ereignisLocked.
      v->nr = ++naechste_;
      verbindungen_[v->nr] = v;
    }
    // The task shares ownership of v, so the connection object outlives its removal from
    // verbindungen_ by schliessen.
    aufgaben_.go([this, v](base::Context) { bedienen(v); });
  }
}

// Joins all lines into one write under the connection's own mutex, so a block stays whole when
// another thread writes too. The event paths call this with mu_ held, so mu_ must never be taken
// while schreibMu is held.
void FakeEcos::schreibe(verbindung& v, const std::vector<std::string>& zeilen) {
  std::string text;
  for (const std::string& z : zeilen) text += z + "\r\n";
  if (text.empty()) return;
  base::MutexLock lock(v.schreibMu);
  (void)v.conn->write(text);
}

// One read may bring half a line or several lines. puffer keeps the rest: after "get(1, in"
// nothing is answered until the "fo)\n" arrives, and a second command in the same read is handled
// on the next round without reading again.
void FakeEcos::bedienen(std::shared_ptr<verbindung> v) {
  std::string puffer;
  char stueck[4096];
  for (;;) {
    size_t lf;
    while ((lf = puffer.find('\n')) == std::string::npos) {
      base::Result<size_t> n = v->conn->read(stueck);
      if (!n) {
        base::MutexLock lock(mu_);
        // After schliessen the table is already empty and this erase does nothing.
        verbindungen_.erase(v->nr);
        (void)v->conn->close();
        return;
      }
      puffer.append(stueck, *n);
    }
    std::string zeile = trim(puffer.substr(0, lf));
    puffer.erase(0, lf + 1);
    (void)mitschrift_.offer(zeile, base::Offer::dropNewest);
    std::vector<std::string> raus;
    base::Duration warten{};
    {
      base::MutexLock lock(mu_);
      // Recorded before the scripts are looked at, so silenced and withheld commands count for
      // zeilen and warteAufZeilen as well.
      zeilen_.push_back(zeile);
      // A silenced command is dropped before antwort, so it does not change the model either.
      if (stille_) continue;
      raus = antwort(*v, zeile);
      warten = verzoegerung_;
    }
    // Slept without mu_, so a delay on this connection does not block the others or the test's own
    // calls. The model has already changed by now; only the reply is late.
    if (warten > base::Duration{}) netz_.clock().sleep(warten);
    schreibe(*v, raus);
    base::MutexLock lock(mu_);
    // The queue is emptied as it is taken, so each entry goes out once. Leaving out 0 means the
    // connection that gave the programming command gets the event too, provided it views the
    // object.
    for (const auto& [objekt, zeilen] : std::exchange(spaeter_, {}))
      ereignisLocked(objekt, zeilen, 0);
  }
}

// Builds the whole reply and applies the command to the model, with mu_ held throughout. The order
// matters: withheld commands end first, then the one-shot extras and the echo line are added, then
// scripted refusals, and only then is the line parsed.
std::vector<std::string> FakeEcos::antwort(verbindung& v, const std::string& zeile) {
  // A withheld command has no effect on the model and does not use up a pending eventVorAntwort_
  // or ueberlang_; those wait for the next command that is answered.
  for (const std::string& z : zurueck_)
    if (zeile.starts_with(z)) return {};
  std::vector<std::string> raus = eventVorAntwort_;
  eventVorAntwort_.clear();
  if (ueberlang_ > 0) {
    raus.push_back(std::string(ueberlang_, 'x'));
    ueberlang_ = 0;
  }
  std::string echo = zeile;
  // Matches the whole trimmed line, unlike the prefix matches of zurueck_ and ablehnen_. Only the
  // echo changes; the command itself is still carried out.
  if (auto it = fremdesEcho_.find(zeile); it != fremdesEcho_.end()) echo = it->second;
  raus.push_back("<REPLY " + echo + ">");
  // Closes the block. Every return after the REPLY line goes through here, so no reply is left
  // without its END line.
  auto ende = [&](int64_t code, std::string_view text) {
    raus.push_back(base::sprintf("<END %d (%s)>", code, text));
    return raus;
  };
  // The map is sorted, so when several prefixes fit, the shortest is met first: "set(1" decides
  // before "set(1000".
  for (const auto& [anfang, code] : ablehnen_)
    if (zeile.starts_with(anfang)) return ende(code, "refused by script");
  std::optional<befehl> b = zerlege(zeile);
  if (!b) return ende(11, "unknown command");
  // The holder is stored as text, so connection 3 appears as "3" in halter and can be compared
  // with "fremd".
  const std::string eigen = std::to_string(v.nr);
  auto lokIt = loks_.find(b->objekt);
  const bool istLok = lokIt != loks_.end();
  auto melderIt = melder_.find(b->objekt);
  const bool istMelder = melderIt != melder_.end();
  // Checked before the verb, so an unused id gives 12 even with a verb that does not exist.
  const bool bekannt = istLok || istMelder || b->objekt == 1 || b->objekt == 5 ||
                       b->objekt == 7 || b->objekt == 10 ||
                       b->objekt == 11 || b->objekt == 26 || b->objekt == 27 ||
                       booster_.contains(b->objekt);
  if (!bekannt) return ende(12, "unknown object");
  const std::string arg0 = b->args.empty() ? "" : b->args[0];

  if (b->verb == "request") {
    if (arg0 == "view") {
      v.sieht.insert(b->objekt);
      return ende(0, "OK");
    }
    if (arg0 == "control" && istLok) {
      // Control passes to the asking connection whoever held it before; further arguments are not
      // looked at.
      lokIt->second.halter = eigen;
      return ende(0, "OK");
    }
    return ende(11, "unknown command");
  }
  if (b->verb == "queryObjects") {
    if (b->objekt == 10) {
      for (const auto& [id, l] : loks_) {
        std::string z = std::to_string(id);
        // All options of a locomotive share its line, as in "1000 addr[3] protocol[DCC]", whereas
        // "get" gives each option a line of its own.
        for (const std::string& a : b->args)
          if (std::string o = lokOption(l, a); !o.empty()) z += " " + o;
        raus.push_back(z);
      }
      return ende(0, "OK");
    }
    if (b->objekt == 27) {
      for (const auto& [id, mA] : booster_) raus.push_back(std::to_string(id));
      return ende(0, "OK");
    }
    if (b->objekt == 26) {
      for (const auto& [id, m] : melder_) raus.push_back(std::to_string(id));
      return ende(0, "OK");
    }
    return ende(11, "unknown command");
  }
  if (b->verb == "get") {
    if (b->objekt == 1) {
      if (arg0 == "info") {
        if (!geraet_.empty()) raus.push_back("1 " + geraet_);
        raus.push_back("1 ProtocolVersion[0.5]");
        raus.push_back("1 ApplicationVersion[" + firmware_ + "]");
        raus.push_back("1 HardwareVersion[2.1]");
      } else if (arg0 == "status") {
        raus.push_back("1 status[" + status_ + "]");
      }
      return ende(0, "OK");
    }
    if (istLok) {
      for (const std::string& a : b->args)
        if (std::string o = lokOption(lokIt->second, a); !o.empty())
          raus.push_back(std::to_string(b->objekt) + " " + o);
      return ende(0, "OK");
    }
    if (istMelder && b->args.empty()) {
      const FakeEcosMelder& m = melderIt->second;
      raus.push_back(base::sprintf("%d ports[%s]", m.id, m.ports));
      raus.push_back(base::sprintf("%d state[%s]", m.id, m.state));
      return ende(0, "OK");
    }
    if (auto it = booster_.find(b->objekt); it != booster_.end() && arg0 == "limit") {
      raus.push_back(base::sprintf("%d limit[%d]", it->first, it->second));
      return ende(0, "OK");
    }
    return ende(11, "unknown command");
  }
  if (b->verb == "set") {
    if (b->objekt == 1 && (arg0 == "go" || arg0 == "stop")) {
      status_ = arg0 == "go" ? "GO" : "STOP";
      // Written to the other viewers while mu_ is held, so before this connection's own reply.
      ereignisLocked(1, {"1 status[" + status_ + "]"}, v.nr);
      return ende(0, "OK");
    }
    if (b->objekt == 5 || b->objekt == 7) {
      std::optional<std::string> inAntwort;
      if (!programmieren(b->objekt, b->args, inAntwort)) return ende(11, "unknown option");
      if (inAntwort) raus.push_back(*inAntwort);
      return ende(0, "OK");
    }
    if (b->objekt == 11 && arg0.starts_with("switch[")) {
      weichen_.push_back(arg0);
      return ende(0, "OK");
    }
    if (!istLok) return ende(11, "unknown command");
    FakeEcosLok& l = lokIt->second;
    // A locomotive nobody holds can be driven by any connection, and driving it does not take hold
    // of it.
    if (!l.halter.empty() && l.halter != eigen) return ende(15, "locked by other throttle");
    std::vector<std::string> ev;
    for (const std::string& a : b->args) {
      auto [name, wert] = option(a);
      // stoll throws on a missing or non-numeric value, which ends in the same refusal as an
      // unknown name.
      try {
        if (name == "dir")
          l.dir = std::stoll(wert);
        else if (name == "speedstep")
          l.speedstep = std::stoll(wert);
        else if (name == "stop")
          l.speedstep = 0;
        else if (name == "func")
          setzeFunktion(l, std::stoll(wert.substr(0, wert.find(','))),
                        wert.substr(wert.find(',') + 1) == "1");
        else
          return ende(11, "unknown option");
      } catch (...) {
        return ende(11, "unknown option");
      }
      // Viewers get the option as it was sent, except that "stop" is reported as the resulting
      // "speedstep[0]".
      ev.push_back(std::to_string(l.id) + " " + (name == "stop" ? lokOption(l, "speedstep") : a));
    }
    ereignisLocked(l.id, ev, v.nr);
    return ende(0, "OK");
  }
  return ende(11, "unknown command");
}

// Sends one complete block to each connection that views objekt, except the connection numbered
// ausser; 0 excludes none. The caller holds mu_, which keeps the table and the sieht sets steady
// during the loop.
void FakeEcos::ereignisLocked(int64_t objekt, const std::vector<std::string>& zeilen, int ausser) {
  std::vector<std::string> block{base::sprintf("<EVENT %d>", objekt)};
  block.insert(block.end(), zeilen.begin(), zeilen.end());
  block.push_back("<END 0 (OK)>");
  if (stille_) return;
  for (auto& [nr, v] : verbindungen_)
    if (nr != ausser && v->sieht.contains(objekt)) schreibe(*v, block);
}

// Carries out a CV read or write and lets cvSkript_ shape the answer line. False means the
// arguments do not fit together and nothing was stored. Otherwise the line goes into inAntwort or
// is queued in spaeter_, which bedienen sends after writing the reply.
bool FakeEcos::programmieren(int64_t objekt, const std::vector<std::string>& args,
                             std::optional<std::string>& inAntwort) {
  std::string modus, cv;
  int64_t addr = 0;
  for (const std::string& a : args) {
    auto [name, wert] = option(a);
    if (name == "mode")
      modus = wert;
    else if (name == "cv")
      cv = wert;
    else if (name == "addr")
      addr = std::atoll(wert.c_str());
  }
  const bool schreiben = modus.starts_with("write");
  const size_t komma = cv.find(',');
  // A write needs "cv[n,v]" and a read needs "cv[n]", so a comma must be present exactly when the
  // mode starts with "write".
  if (modus.empty() || cv.empty() || schreiben != (komma != std::string::npos)) return false;
  // Without a comma komma is npos, and substr then takes the whole text as the CV number.
  const int64_t nr = std::atoll(cv.substr(0, komma).c_str());
  const int64_t decoder = objekt == 5 ? 0 : addr;
  if (schreiben) cvWerte_[{decoder, nr}] = std::atoll(cv.substr(komma + 1).c_str());
  // Read after the store, so a write reports its new value. A CV that was never set is created
  // here with 0, and cvWert finds it from then on.
  int64_t wert = cvWerte_[{decoder, nr}];
  std::string status = "ok";
  int64_t antwortCv = nr;
  const std::string skript = cvSkript_;
  // Comes after the store: the command is still answered OK and a write takes effect, only the cv
  // line is missing.
  if (skript == "keine") return true;
  if (skript.starts_with("status:")) status = skript.substr(7);
  // Changes the reported value alone; cvWerte_ keeps the real one. With "wert:7" a CV holding 3 is
  // reported as 7 and cvWert still gives 3.
  if (skript.starts_with("wert:")) wert = std::atoll(skript.substr(5).c_str());
  if (skript == "andereCV") antwortCv = nr + 1;
  std::string zeile = base::sprintf("%d cv[%d,%d,%s]", objekt, antwortCv, wert, status);
  if (skript == "zweiTeile") zeile = base::sprintf("%d cv[%d,%d]", objekt, antwortCv, wert);
  if (skript == "inAntwort")
    inAntwort = zeile;
  else
    spaeter_.push_back({objekt, {zeile}});
  return true;
}

void FakeEcos::cvSetzen(int64_t decoder, int64_t cv, int64_t wert) {
  base::MutexLock lock(mu_);
  cvWerte_[{decoder, cv}] = wert;
}
// Uses find instead of operator[], so asking for a CV does not create it.
std::optional<int64_t> FakeEcos::cvWert(int64_t decoder, int64_t cv) {
  base::MutexLock lock(mu_);
  auto it = cvWerte_.find({decoder, cv});
  if (it == cvWerte_.end()) return std::nullopt;
  return it->second;
}
void FakeEcos::cvSkript(std::string skript) {
  base::MutexLock lock(mu_);
  cvSkript_ = std::move(skript);
}

base::Result<std::string> FakeEcos::starteWeb(net::Network& netz, const std::string& adresse) {
  base::Result<net::ListenerPtr> l = netz.listen(adresse);
  if (!l) return base::fail(l.error());
  web_ = std::make_unique<http::Server>(http::ServerConfig{
      .handler = [this](http::ResponseWriter& w, http::Request& r) {
        std::optional<std::pair<std::string, std::string>> b;
        if (r.url.path == "/loco/image") {
          const http::Values q = r.query();
          // The picture is copied out under the lock and written after it is released, so a slow
          // client does not hold up the station.
          base::MutexLock lock(mu_);
          auto it = bilder_.find(q.get("type") + ":" + q.get("index"));
          if (it != bilder_.end()) b = it->second;
        }
        if (!b) {
          w.writeHeader(404);
          return;
        }
        w.header().set("Content-Type", b->first);
        (void)w.write(b->second);
      }});
  // The task takes its own copy of the listener pointer, which leaves l usable for the address
  // below.
  aufgaben_.go([this, l = *l](base::Context) { (void)web_->serve(l); });
  return (*l)->addr().toString();
}

void FakeEcos::bild(std::string art, int64_t nr, std::string contentType, std::string bytes) {
  base::MutexLock lock(mu_);
  // Same key form as the web handler builds from its query, for example "user:0".
  bilder_[art + ":" + std::to_string(nr)] = {std::move(contentType), std::move(bytes)};
}

void FakeEcos::melderAnlegen(FakeEcosMelder m) {
  base::MutexLock lock(mu_);
  // std::move is only a cast, so m.id is still intact when the key is read; the contents move
  // during the assignment. An existing entry with the same id is replaced.
  melder_[m.id] = std::move(m);
}
void FakeEcos::melder(int64_t id, std::string state) {
  base::MutexLock lock(mu_);
  auto it = melder_.find(id);
  if (it == melder_.end()) return;
  it->second.state = state;
  ereignisLocked(id, {base::sprintf("%d state[%s]", id, state)}, 0);
}

void FakeEcos::lokAnlegen(FakeEcosLok l) {
  base::MutexLock lock(mu_);
  loks_[l.id] = std::move(l);
}
std::optional<FakeEcosLok> FakeEcos::lok(int64_t id) {
  base::MutexLock lock(mu_);
  auto it = loks_.find(id);
  if (it == loks_.end()) return std::nullopt;
  return it->second;
}
void FakeEcos::geraet(std::string name, std::string firmware) {
  base::MutexLock lock(mu_);
  geraet_ = std::move(name);
  firmware_ = std::move(firmware);
}
// Also resets the firmware text to this value. geraet takes mu_ itself, so it must not be held
// here.
void FakeEcos::nurFirmware() { geraet("", "4.2.13"); }
void FakeEcos::boosterLimit(int64_t booster, int64_t mA) {
  base::MutexLock lock(mu_);
  booster_[booster] = mA;
}
std::string FakeEcos::status() {
  base::MutexLock lock(mu_);
  return status_;
}

void FakeEcos::fremdeFahrt(int64_t id, int64_t speedstep) {
  base::MutexLock lock(mu_);
  auto it = loks_.find(id);
  if (it == loks_.end()) return;
  it->second.speedstep = speedstep;
  ereignisLocked(id, {base::sprintf("%d speedstep[%d]", id, speedstep)}, 0);
}
void FakeEcos::fremdeRichtung(int64_t id, int64_t dir) {
  base::MutexLock lock(mu_);
  auto it = loks_.find(id);
  if (it == loks_.end()) return;
  it->second.dir = dir;
  ereignisLocked(id, {base::sprintf("%d dir[%d]", id, dir)}, 0);
}
void FakeEcos::fremdeFunktion(int64_t id, int64_t nr, bool an) {
  base::MutexLock lock(mu_);
  auto it = loks_.find(id);
  if (it == loks_.end()) return;
  setzeFunktion(it->second, nr, an);
  ereignisLocked(id, {base::sprintf("%d func[%d,%d]", id, nr, an ? 1 : 0)}, 0);
}
void FakeEcos::setzeStatus(std::string status) {
  base::MutexLock lock(mu_);
  status_ = std::move(status);
  ereignisLocked(1, {"1 status[" + status_ + "]"}, 0);
}
// Unlike lokAnlegen this tells the viewers of object 10 that the list changed; they have to query
// it again to learn the new entry.
void FakeEcos::neueLok(FakeEcosLok l) {
  base::MutexLock lock(mu_);
  loks_[l.id] = std::move(l);
  ereignisLocked(10, {"10 msg[LIST_CHANGED]"}, 0);
}
void FakeEcos::fremdHalten(int64_t id) {
  base::MutexLock lock(mu_);
  // "fremd" never equals a connection number, so every "set" is refused with 15 until a connection
  // requests control.
  if (auto it = loks_.find(id); it != loks_.end()) it->second.halter = "fremd";
}
// Goes straight to the connections, so neither stille_ nor the subscriptions hold these lines
// back.
void FakeEcos::sende(const std::vector<std::string>& zeilen) {
  base::MutexLock lock(mu_);
  for (auto& [nr, v] : verbindungen_) schreibe(*v, zeilen);
}

void FakeEcos::zurueckhalten(std::string befehlAnfang) {
  base::MutexLock lock(mu_);
  zurueck_.push_back(std::move(befehlAnfang));
}
void FakeEcos::verzoegern(base::Duration d) {
  base::MutexLock lock(mu_);
  verzoegerung_ = d;
}
void FakeEcos::fremdesEcho(std::string befehl, std::string echo) {
  base::MutexLock lock(mu_);
  fremdesEcho_[std::move(befehl)] = std::move(echo);
}
void FakeEcos::ablehnen(std::string befehlAnfang, int64_t code) {
  base::MutexLock lock(mu_);
  if (code < 0)
    ablehnen_.erase(befehlAnfang);
  else
    ablehnen_[std::move(befehlAnfang)] = code;
}
void FakeEcos::stille(bool an) {
  base::MutexLock lock(mu_);
  stille_ = an;
}
void FakeEcos::eventVorAntwort(std::vector<std::string> block) {
  base::MutexLock lock(mu_);
  // Replaces a block that is still waiting. The lines go out as given, so the caller supplies the
  // EVENT and END lines too.
  eventVorAntwort_ = std::move(block);
}
void FakeEcos::ueberlangeZeile(size_t n) {
  base::MutexLock lock(mu_);
  ueberlang_ = n;
}
void FakeEcos::schliessen() {
  std::map<int, std::shared_ptr<verbindung>> alle;
  {
    base::MutexLock lock(mu_);
    // The table is taken over under the lock and the connections are closed outside it. New
    // connections are still accepted afterwards, because the listener stays open.
    alle.swap(verbindungen_);
  }
  for (auto& [nr, v] : alle) (void)v->conn->close();
}

std::vector<std::string> FakeEcos::zeilen() {
  base::MutexLock lock(mu_);
  return zeilen_;
}
size_t FakeEcos::verbindungen() {
  base::MutexLock lock(mu_);
  return verbindungen_.size();
}
// Counts all lines since the station started, not since this call. It polls through zeilen, which
// locks mu_, so the caller must not hold it. The count is checked before the deadline, so enough
// lines give true even with a frist of zero.
bool FakeEcos::warteAufZeilen(size_t n, base::Duration frist) {
  const base::Time bis = netz_.clock().now().add(frist);
  for (;;) {
    if (zeilen().size() >= n) return true;
    if (!netz_.clock().now().before(bis)) return false;
    netz_.clock().sleep(std::chrono::milliseconds(10));
  }
}

}  // namespace talvor::fakes

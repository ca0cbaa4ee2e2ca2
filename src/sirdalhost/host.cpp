#include "sirdalhost/host.h"

#include <chrono>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/net/addr.h"
#include "base/net/conn.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/betrieb/halt.h"
#include "server/modellzeit/modellzeit.h"
#include "server/netz/zugang.h"
#include "server/portal/portal.h"
#include "server/projekt/lauf.h"
#include "server/sicherung/sicherung.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/hardware.h"
#include "server/treiber/suche.h"
#include "server/update/update.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"
#include "sirdalhost/adresse.h"
#include "sirdalhost/port_beleger.h"
#include "sirdalhost/zweitstart.h"

namespace talvor::sirdalhost {
namespace {

constexpr std::string_view kVorholPfad = "/api/sirdal/fenster-vorholen";

std::string urlPort(std::string_view port) {
  return port.empty() || port == "0" ? std::string(kStandardPort) : std::string(port);
}

// Where the listener is reached: through loopback when it listens on every address, else at the
// one address it listens on (nothing answers at loopback then).
std::string urlVon(const net::Addr& a) {
  if (a.ip.empty() || a.ip == "0.0.0.0" || a.ip == "::")
    return std::string(kLokalesPraefix) + urlPort(std::to_string(a.port));
  return "http://" + net::joinHostPort(a.ip, std::to_string(a.port));
}

}  // namespace

std::string portFromAddress(std::string_view address) {
  base::Result<std::pair<std::string, std::string>> teile =
      net::splitHostPort(base::trimSpace(address));
  if (teile && !teile->second.empty()) return teile->second;
  if (address.starts_with(':') && address.size() > 1) return std::string(address.substr(1));
  return std::string(kStandardPort);
}

base::Result<std::string> newAdminToken() {
  base::Result<std::string> zufall = base::randomBytes(32);
  if (!zufall) return base::fail(zufall.error());
  return base::base64URL(*zufall);
}

Host::~Host() {
  // The serving task ends only once the HTTP server is closed; the handlers use the core, so
  // it goes last.
  if (server_) server_->close();
  serving_.stop();
  server_.reset();
  core_.reset();
}

std::string Host::URL() const {
  base::MutexLock lock(mu_);
  return url_;
}

std::string Host::Addr() const {
  base::MutexLock lock(mu_);
  return addr_;
}

std::string Host::AdminToken() const {
  base::MutexLock lock(mu_);
  return adminToken_;
}

bool Host::Owned() const {
  base::MutexLock lock(mu_);
  return owned_;
}

bool Host::Zweitstart() const {
  base::MutexLock lock(mu_);
  return zweitstart_;
}

std::optional<base::Error> Host::StartError() const {
  base::MutexLock lock(mu_);
  return startErr_;
}

server::Server* Host::kern() const {
  base::MutexLock lock(mu_);
  return owned_ ? core_.get() : nullptr;
}

base::Chan<base::Unit> Host::StateGeaendert() const {
  server::Server* k = kern();
  return k ? k->zustand().StateGeaendert() : base::Chan<base::Unit>();
}

void Host::BeendenAnkuendigen() {
  if (server::Server* k = kern()) k->stroeme().BeendenAnkuendigen();
}

void Host::SetNativeFilePicker(server::SirdalBetrieb::FilePicker picker) {
  if (server::Server* k = kern()) k->sirdal().SetNativeFilePicker(std::move(picker));
}

void Host::SetFensterVorholen(std::function<void()> callback) {
  base::MutexLock lock(mu_);
  fensterVorholen_ = std::move(callback);
}

void Host::requestShutdown() { shutdownRequested_.closeOnce(); }

void Host::log(std::string_view zeile) const { prozessLog_(zeile); }

http::Handler Host::routenMitSchale(http::Handler kette) {
  return [this, kette = std::move(kette)](http::ResponseWriter& w, http::Request& r) {
    if (r.url.path != kVorholPfad) return kette(w, r);
    if (r.method != "POST") {
      w.header().set("Allow", "POST");
      return server::textAntwort(w, 405, "Nur POST");
    }
    // Only this computer may pull the window forward; the route asks for no token.
    if (!server::isLoopbackRequest(r))
      return server::textAntwort(w, 403, "Diese Funktion ist nur auf diesem Rechner verfügbar.");
    std::function<void()> vorholen;
    {
      base::MutexLock lock(mu_);
      vorholen = fensterVorholen_;
    }
    if (!vorholen) return server::textAntwort(w, 503, "Fenster noch nicht bereit");
    vorholen();
    w.writeHeader(204);
  };
}

base::Result<void> Host::Close(const base::Context& ctx) {
  bool owned;
  {
    base::MutexLock lock(mu_);
    owned = owned_;
  }
  if (!owned || !server_) return {};
  // With a core, in this order: the update automation stops, the pending project save is
  // written at once, and the backup at exit runs (its own 5 s).
  if (core_) {
    // What the stations drive stops before the program lets go of them (once per run; the
    // shutdown route has done it already), and the second attempts get their turn.
    (void)core_->betriebshalt().haltVorDemBeenden();
    core_->betriebshalt().beendenHaltAbwarten();
    core_->update().StopUpdateAutomatik();
    core_->projektLauf().FlushFollowerSaveNow();
    core_->sicherung().SicherungBeimBeenden();
  }
  base::Result<void> r = server_->shutdown(ctx);
  // serve() returns once the shutdown has begun; its task is joined here.
  serving_.stop();
  return r;
}

std::unique_ptr<Host> startAt(std::string_view address, std::string_view appVersion,
                              HostUmgebung u) {
  std::string adresse(address);
  if (base::trimSpace(adresse).empty()) adresse = kStandardAdresse;
  std::string port = portFromAddress(adresse);

  std::unique_ptr<Host> h(new Host());
  h->prozessLog_ = u.prozessLog ? std::move(u.prozessLog) : server::stderrLog();
  {
    base::MutexLock lock(h->mu_);
    h->addr_ = adresse;
    h->url_ = std::string(kLokalesPraefix) + urlPort(port);
  }
  std::string url = h->URL();

  base::Result<net::ListenerPtr> l = net::listen(adresse);
  if (!l) {
    if (port == "0" || !existingSirdal(url)) {
      base::Error fehler = base::errorf("Der Port %s ist belegt: %w%s", adresse, l.error(),
                                        portBelegerHinweis(port));
      base::MutexLock lock(h->mu_);
      h->startErr_ = std::move(fehler);
      return h;
    }
    bool vorgeholt = fensterVorholenBei(url);
    base::MutexLock lock(h->mu_);
    h->zweitstart_ = vorgeholt;
    return h;
  }
  net::ListenerPtr listener = *l;
  if (u.beimDienen) u.beimDienen();
  std::string tatsaechlich = listener->addr().toString();

  base::Result<std::string> token = newAdminToken();
  if (!token) {
    (void)listener->close();
    base::MutexLock lock(h->mu_);
    h->startErr_ = base::errorf("Kein Zufall für das Admin-Token: %w", token.error());
    return h;
  }

  h->core_ = u.kernBauen ? u.kernBauen(appVersion, tatsaechlich, *token)
                         : server::NewWithSirdalAdminToken(appVersion, tatsaechlich, *token);
  Host* host = h.get();
  h->core_->sirdal().SetShutdownHandler([host] { host->requestShutdown(); });
  // Requests wait at the closed project gate until the start-up steps have reopened the project.
  h->core_->projektLauf().ProjektNachladenAngekuendigt();
  h->server_ = std::make_unique<http::Server>(
      server::programmTransport(h->routenMitSchale(h->core_->Routes())));
  {
    base::MutexLock lock(h->mu_);
    h->addr_ = tatsaechlich;
    h->url_ = urlVon(listener->addr());
    h->adminToken_ = *token;
    h->owned_ = true;
  }
  h->serving_.go([host, listener](base::Context) {
    base::Result<void> r = host->server_->serve(listener);
    if (r || r.error().is(http::kServerClosed)) return;
    host->log(base::sprintf("Dravo-Sirdal Serverfehler: %v", r.error()));
    base::MutexLock lock(host->mu_);
    host->startErr_ = r.error();
  });
  return h;
}

std::unique_ptr<Host> Start(std::string_view appVersion, HostUmgebung u) {
  server::ProzessLog log = u.prozessLog ? u.prozessLog : server::stderrLog();
  Adressvorschlag wahl = adresseWaehlen(u.argumente, u.env ? u.env : base::getEnv);
  std::unique_ptr<Host> h = startAt(wahl.adresse, appVersion, std::move(u));
  // Logged once startAt has set up what a serving start writes to, so the lines reach its
  // crash log.
  if (!wahl.warnung.empty()) log(base::sprintf("Sirdal-Adresse: %s", wahl.warnung));
  std::string port = portFromAddress(wahl.adresse);
  if (KurzlebigerBereich(port)) {
    log(base::sprintf(
        "Sirdal-Adresse: Port %s liegt im Bereich der kurzlebigen Ports (ab 32768). Der Kern "
        "vergibt ihn auch an ausgehende Verbindungen; im schlechtesten Fall blockiert eine "
        "solche den Start. Der Standard %s ist davor sicher.",
        port, kStandardPort));
  }
  server::Server* kern = h->kern();
  if (!kern) return h;
  // The server's start-up steps, in this order, while requests are already served: LAN-access
  // settings, project workspace, portal account, opening the project gate, start-up device
  // discovery, model time, update automation.
  kern->netzZugang().LoadNetworkAccessSettings();
  kern->projektLauf().LoadProjectWorkspaceSettings();
  kern->portal().LoadPortalKonto();
  kern->projektLauf().ProjektSteht();
  kern->hardware().suche().StartStartupDiscovery();
  kern->modellzeit().StartModellzeit();
  kern->update().StartUpdateAutomatik();
  return h;
}

}  // namespace talvor::sirdalhost

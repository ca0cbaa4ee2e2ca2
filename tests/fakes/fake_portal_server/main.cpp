// The fake portal as a program, until SIGINT or SIGTERM:
//
//   fake_portal_server [--nutzer ID] [--name NAME] [--warten N] [--ablehnen 1] [--lokdb DATEI]
//                      [--abgleich 0]
//
// --lokdb names a JSON file with the vehicle database and the picture library: {"loks": [entry
// objects], "fkeys": {"<id>": [keys]}, "tags": [tags], "bilder": [{"id", "name", "owner"}],
// "syncUp": [the local ids a sync up reports as uploaded], "cvs" and "speeds": {"<id>": [the
// entry's CVs or speed points]}}; every picture is one PNG pixel. Its
// "wartung" maps entry ids to their maintenance head (as FakePortal::wartungSetzen takes it);
// "ablehnen" maps "METHOD /path" to {"status", "error"}, a refusal that path always answers.
//
// The device sign-in answers "authorization_pending" N times (default 2), then hands out a
// token for the user (default 7, "Neu"); with --ablehnen it answers "access_denied" instead.
// With --abgleich 0 the change feed answers 503, so a running program's sync passes end
// before they change anything.
//
// Commands on standard input, one a line: "loks <JSON array of entries>" replaces the vehicle
// database; "aenderungen <server time> <JSON array of changes>" sets the change feed's reply.
//
// Prints "portal <base address> <authority file>" on its first line once it serves.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json.h"

#include "fakes/fake_portal.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  int64_t nutzer = 7;
  std::string name = "Neu";
  int warten = 2;
  bool ablehnen = false;
  std::string lokdb;
  bool abgleich = true;
  const bool gut = fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& t) {
    if (opt == "--nutzer") nutzer = std::stoll(t);
    else if (opt == "--name") name = t;
    else if (opt == "--warten") warten = std::stoi(t);
    else if (opt == "--ablehnen") ablehnen = t != "0";
    else if (opt == "--lokdb") lokdb = t;
    else if (opt == "--abgleich") abgleich = t != "0";
    else return false;
    return true;
  });
  if (!gut) {
    std::fprintf(stderr, "fake_portal_server: unbekannte Option\n");
    return 2;
  }
  fakes::Signale signale;
  fakes::FakePortal portal;
  if (ablehnen) {
    portal.setzen("POST /auth/device-token", fakes::FakePortal::fehler(400, "access_denied"));
  } else {
    for (int i = 0; i < warten; ++i)
      portal.einreihen("POST /auth/device-token", fakes::FakePortal::fehler(400, "authorization_pending"));
    portal.setzen("POST /auth/device-token", fakes::FakePortal::token(nutzer, name, "fake-token-" + std::to_string(nutzer)));
  }
  if (!lokdb.empty()) {
    std::ifstream f(lokdb, std::ios::binary);
    json::Value v;
    if (!f || !json::unmarshal(std::string(std::istreambuf_iterator<char>(f), {}), v) || !v.isObject()) {
      std::fprintf(stderr, "fake_portal_server: %s nicht lesbar\n", lokdb.c_str());
      return 2;
    }
    const auto text = [](const json::Value& x) { return json::marshal(x).value_or("null"); };
    if (const json::Value* l = v.find("loks"); l && l->isArray()) {
      std::vector<std::string> eintraege;
      for (const json::Value& e : l->asArray()) eintraege.push_back(text(e));
      portal.loksSetzen(std::move(eintraege));
    }
    if (const json::Value* k = v.find("fkeys"); k && k->isObject())
      for (const auto& [id, liste] : k->asObject()) portal.fkeysSetzen(std::stoll(id), text(liste));
    if (const json::Value* c = v.find("cvs"); c && c->isObject())
      for (const auto& [id, liste] : c->asObject()) portal.cvsSetzen(std::stoll(id), text(liste));
    if (const json::Value* k = v.find("speeds"); k && k->isObject())
      for (const auto& [id, liste] : k->asObject()) portal.speedsSetzen(std::stoll(id), text(liste));
    if (const json::Value* t = v.find("tags")) portal.tagsSetzen(text(*t));
    if (const json::Value* u = v.find("syncUp"); u && u->isArray()) portal.syncUpSetzen(text(*u), "[]");
    if (const json::Value* b = v.find("bilder"); b && b->isArray())
      for (const json::Value& x : b->asArray()) {
        const json::Value* id = x.find("id");
        const json::Value* n = x.find("name");
        const json::Value* o = x.find("owner");
        if (!id || !id->isNumber()) continue;
        portal.bildSetzen(static_cast<int64_t>(id->asNumber()),
                          {n && n->isString() ? n->asString() : "", o && o->isString() ? o->asString() : "",
                           fakes::FakePortal::kleinesPng(), "image/png"});
      }
    if (const json::Value* w = v.find("wartung"); w && w->isObject())
      for (const auto& [id, kopf] : w->asObject()) portal.wartungSetzen(std::stoll(id), text(kopf));
    if (const json::Value* a = v.find("ablehnen"); a && a->isObject())
      for (const auto& [weg, x] : a->asObject()) {
        const json::Value* st = x.find("status");
        const json::Value* id = x.find("error");
        portal.setzen(weg, fakes::FakePortal::fehler(st && st->isNumber() ? static_cast<int>(st->asNumber()) : 500,
                                                     id && id->isString() ? id->asString() : ""));
      }
  }
  if (!abgleich) portal.setzen("GET /sync/down", fakes::FakePortal::fehler(503, "abgleich_aus"));
  const auto liste = [](const std::string& text) {
    std::vector<std::string> teile;
    json::Value v;
    if (json::unmarshal(text, v) && v.isArray())
      for (const json::Value& x : v.asArray()) teile.push_back(json::marshal(x).value_or("null"));
    return teile;
  };
  fakes::Befehlsleser befehle([&](const std::string& zeile) {
    if (zeile.starts_with("loks ")) {
      portal.loksSetzen(liste(zeile.substr(5)));
    } else if (zeile.starts_with("aenderungen ")) {
      const std::string rest = zeile.substr(12);
      const size_t leer = rest.find(' ');
      if (leer != std::string::npos) portal.syncDownSetzen(liste(rest.substr(leer + 1)), rest.substr(0, leer));
    }
  });
  std::printf("portal %s %s\n", portal.basis().c_str(), portal.caDatei().c_str());
  std::fflush(stdout);
  signale.warte();
  return 0;
}

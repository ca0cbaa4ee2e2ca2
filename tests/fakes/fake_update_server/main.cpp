// Serves the files of a folder over HTTPS on 127.0.0.1 as an update server until SIGINT or
// SIGTERM, with a certificate from an authority and a signing key it makes at its start:
//
//   fake_update_server --ordner DIR
//
// A file DIR/a (also in sub-folders: DIR/x/a as "/talvor/x/a") is served as "/talvor/a"; every "versions.json.<channel>" gets its ".sig".
// Prints "https <base address> <authority file> <public key>" on its first line once it serves.
#include <cstdio>
#include <string>

#include "fakes/station_programm.h"
#include "fakes/update_server.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string ordner;
  const bool gut = fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& t) {
    if (opt != "--ordner") return false;
    ordner = t;
    return true;
  });
  if (!gut || ordner.empty()) {
    std::fprintf(stderr, "fake_update_server: --ordner fehlt\n");
    return 2;
  }
  fakes::Signale signale;
  fakes::TestZertifikatStelle ca;
  fakes::TestSignaturSchluessel schluessel;
  fakes::FakeFirmwareServer srv(ca);
  for (const auto& [name, inhalt] : fakes::ordnerDateien(ordner)) {
    if (name.starts_with("versions.json."))
      fakes::updateListeSetzen(srv, schluessel, name.substr(14), inhalt);
    else
      srv.setzen("/talvor/" + name, {.body = inhalt});
  }
  std::printf("https %s %s %s\n", fakes::updateBasis(srv).c_str(), ca.datei().c_str(),
              schluessel.oeffentlich().c_str());
  std::fflush(stdout);
  signale.warte();
  return 0;
}

// Serves the files of a folder over HTTPS on 127.0.0.1 until SIGINT or SIGTERM, with a
// certificate from an authority it makes at its start:
//
//   fake_firmware_server --ordner DIR
//
// A file DIR/a/b is served as "/downloads/a/b". Prints "https <base address> <authority file>"
// on its first line once it serves.
#include <cstdio>
#include <string>

#include "fakes/firmware_server.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string ordner;
  const bool gut = fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& t) {
    if (opt != "--ordner") return false;
    ordner = t;
    return true;
  });
  if (!gut || ordner.empty()) {
    std::fprintf(stderr, "fake_firmware_server: --ordner fehlt\n");
    return 2;
  }
  fakes::Signale signale;
  fakes::TestZertifikatStelle ca;
  fakes::FakeFirmwareServer srv(ca);
  for (const auto& [pfad, inhalt] : fakes::ordnerDateien(ordner))
    srv.setzen("/downloads/" + pfad, {.body = inhalt});
  std::printf("https %s %s\n", srv.basis().c_str(), ca.datei().c_str());
  std::fflush(stdout);
  signale.warte();
  return 0;
}

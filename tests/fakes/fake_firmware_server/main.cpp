// Serves the files of a folder over HTTPS on 127.0.0.1 until SIGINT or SIGTERM, with a
// certificate from an authority it makes at its start:
//
//   fake_firmware_server --ordner DIR
//
// A file DIR/a/b is served as "/downloads/a/b". Prints "https <base address> <authority file>"
// on its first line once it serves.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/firmware_server.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  namespace fs = std::filesystem;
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
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(ordner)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream inhalt;
    inhalt << f.rdbuf();
    srv.setzen("/downloads/" + fs::relative(e.path(), ordner).generic_string(),
               {.body = inhalt.str()});
  }
  std::printf("https %s %s\n", srv.basis().c_str(), ca.datei().c_str());
  std::fflush(stdout);
  signale.warte();
  return 0;
}

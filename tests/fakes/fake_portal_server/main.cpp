// The fake portal as a program, until SIGINT or SIGTERM:
//
//   fake_portal_server [--nutzer ID] [--name NAME] [--warten N] [--ablehnen 1]
//
// The device sign-in answers "authorization_pending" N times (default 2), then hands out a
// token for the user (default 7, "Neu"); with --ablehnen it answers "access_denied" instead.
// Prints "portal <base address> <authority file>" on its first line once it serves.
#include <cstdio>
#include <string>

#include "fakes/fake_portal.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  int64_t nutzer = 7;
  std::string name = "Neu";
  int warten = 2;
  bool ablehnen = false;
  const bool gut = fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& t) {
    if (opt == "--nutzer") nutzer = std::stoll(t);
    else if (opt == "--name") name = t;
    else if (opt == "--warten") warten = std::stoi(t);
    else if (opt == "--ablehnen") ablehnen = t != "0";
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
  std::printf("portal %s %s\n", portal.basis().c_str(), portal.caDatei().c_str());
  std::fflush(stdout);
  signale.warte();
  return 0;
}

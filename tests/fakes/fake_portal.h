// A stand-in for the maker's portal: HTTPS on 127.0.0.1 with a certificate authority made at
// its start, under the API root "/api/v1". It answers the sign-in paths ("/auth/device-code",
// "/auth/device-token", "/auth/logout") and the project paths ("/projects",
// "/projects/<id>/versions" and one version) from scripts the test sets: a status and a body,
// an error id, a delay, an oversized body or a closed connection; answers queued with
// `einreihen` come once each before the standing ones. Every request is recorded.
//
// Standing answers at start: a device code ("GERAET-1", user code "ABCD-EFGH", interval 1,
// 600 s), "authorization_pending" for the token, 204 for the logout, no projects.
#pragma once

#include <string>
#include <vector>

#include "fakes/firmware_server.h"

namespace talvor::fakes {

using PortalAntwort = FirmwareAntwort;
using PortalAnfrage = FirmwareAnfrage;

class FakePortal {
 public:
  FakePortal();

  // "https://127.0.0.1:<port>/api/v1"
  std::string basis() const;
  const std::string& caDatei() const { return ca_.datei(); }
  const TestZertifikatStelle& ca() const { return ca_; }

  // `weg` is "METHOD /path" or "/path" below the API root.
  void setzen(const std::string& weg, PortalAntwort a);
  void einreihen(const std::string& weg, PortalAntwort a);
  // A refusal with the portal's error body {"error": id}.
  static PortalAntwort fehler(int status, const std::string& id);
  // The token reply for a user.
  static PortalAntwort token(int64_t userId, const std::string& name, const std::string& token,
                             int64_t gueltigSek = 0);
  // Requests with their paths below the API root.
  std::vector<PortalAnfrage> anfragen() const;
  std::vector<PortalAnfrage> anfragen(const std::string& pfad) const;
  void vergessen();

 private:
  static std::string weg(const std::string& w);
  TestZertifikatStelle ca_;
  FakeFirmwareServer srv_;
};

}  // namespace talvor::fakes

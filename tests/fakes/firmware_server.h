// A local HTTPS server for the firmware and portal tests, and the certificate authority the
// test makes for it at run time (no key is kept in the source tree).
//
// The server listens on 127.0.0.1 with a certificate for 127.0.0.1 and "localhost" issued by
// the given authority, and answers each request from its table: a status and a body, or a
// body that stalls after its first bytes, a length in the header that the body does not keep,
// a delay before the answer, or a connection closed without one. A table key is "METHOD path"
// or the path alone (any method); answers queued with `einreihen` are given once each, before
// the table's. Unknown paths get 404. Every request is recorded: method, path, query, header
// fields and body.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talvor::fakes {

class TestZertifikatStelle {
 public:
  explicit TestZertifikatStelle(const std::string& name = "Talvor Test-CA");
  ~TestZertifikatStelle();
  TestZertifikatStelle(const TestZertifikatStelle&) = delete;
  TestZertifikatStelle& operator=(const TestZertifikatStelle&) = delete;

  // The authority's certificate as PEM, and written to a file of its own (removed with it).
  const std::string& pem() const { return pem_; }
  const std::string& datei() const { return datei_; }

  struct Blatt {
    std::string zertifikat;  // PEM
    std::string schluessel;  // PEM
  };
  // A server certificate for 127.0.0.1 and localhost.
  Blatt ausstellen() const;

 private:
  void* schluessel_ = nullptr;  // EVP_PKEY
  void* zertifikat_ = nullptr;  // X509
  std::string pem_;
  std::string datei_;
};

struct FirmwareAntwort {
  int status = 200;
  std::string body{};
  bool stocken = false;                 // the first bytes, then nothing until the server ends
  std::optional<size_t> laenge{};       // Content-Length sent instead of the body's
  int verzoegerungMs = 0;               // wait before answering (cut short when the server ends)
  bool schliessen = false;              // close the connection without an answer
  std::string contentType{};
};

struct FirmwareAnfrage {
  std::string pfad;
  std::string userAgent;
  std::string methode{};
  std::string query{};  // without "?"; "" when none
  bool mitFragezeichen = false;
  std::vector<std::pair<std::string, std::string>> kopf{};
  std::string body{};
  // The value of a header field (name compared ignoring case), "" when absent.
  std::string feld(const std::string& name) const;
  bool hat(const std::string& name) const;
};

// The regular files below `ordner`, each as its path relative to it ("a/b") and its content.
std::vector<std::pair<std::string, std::string>> ordnerDateien(const std::string& ordner);

class FakeFirmwareServer {
 public:
  explicit FakeFirmwareServer(const TestZertifikatStelle& ca);
  ~FakeFirmwareServer();
  FakeFirmwareServer(const FakeFirmwareServer&) = delete;
  FakeFirmwareServer& operator=(const FakeFirmwareServer&) = delete;

  void setzen(const std::string& pfad, FirmwareAntwort a);
  void einreihen(const std::string& pfad, FirmwareAntwort a);
  void leeren();
  // Answers what neither the queue nor the table names; nullopt: 404. Called without the
  // server's lock, from the connection's thread.
  using Dienst = std::function<std::optional<FirmwareAntwort>(const FirmwareAnfrage&)>;
  void dienstSetzen(Dienst d);
  // The most requests that were open at once (read and not yet answered) since the start or
  // the last `hoechstVergessen`.
  int hoechstOffen() const { return hoechst_; }
  void hoechstVergessen() { hoechst_ = offen_.load(); }
  // Forgets the recorded requests.
  void vergessen();
  // "https://127.0.0.1:<port>"
  std::string basis() const;
  int port() const { return port_; }
  std::vector<FirmwareAnfrage> anfragen() const;

 private:
  void annehmen();
  void bedienen(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int lausch_ = -1;
  int port_ = 0;
  std::atomic<bool> ende_{false};
  std::atomic<int> offen_{0};
  std::atomic<int> hoechst_{0};
  Dienst dienst_;
  mutable std::mutex mu_;
  std::map<std::string, FirmwareAntwort> tabelle_;
  std::map<std::string, std::vector<FirmwareAntwort>> reihe_;
  std::vector<FirmwareAnfrage> anfragen_;
  std::vector<std::thread> verbindungen_;
  std::thread annahme_;
};

}  // namespace talvor::fakes

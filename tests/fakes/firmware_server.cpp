/*
 * Serves scripted HTTPS replies on a loopback port and records the requests it gets. A throwaway
 * certificate authority signs the server's certificate and leaves its own in a temporary file. One
 * thread accepts connections and starts a thread for each, which reads a single request, chooses a
 * reply and closes. The reply tables, the request record and the thread list are shared under mu_,
 * while ende_ is polled by the waiting loops so that the destructor can join the threads.
 */
#include "fakes/firmware_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace talvor::fakes {

namespace {

// Prints OpenSSL's error queue and aborts, so callers need no failure path after it.
[[noreturn]] void kaputt(const char* was) {
  std::fprintf(stderr, "FakeFirmwareServer: %s\n", was);
  ERR_print_errors_fp(stderr);
  std::abort();
}

EVP_PKEY* neuerSchluessel() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) kaputt("Schlüssel");
  return k;
}

// Adds one extension to z. "hash" is computed from z's public key, so the key must be set before;
// "keyid" is taken from the issuer, which therefore needs its subject key identifier first.
// X509_add_ext stores a copy, hence the free.
void erweiterung(X509* z, X509* aussteller, int nid, const char* wert) {
  X509V3_CTX v;
  X509V3_set_ctx_nodb(&v);
  X509V3_set_ctx(&v, aussteller, z, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v, nid, wert);
  if (!e) kaputt("Erweiterung");
  X509_add_ext(z, e, -1);
  X509_EXTENSION_free(e);
}

// Returns a certificate that still lacks issuer, extensions and signature; the caller adds them in
// that order and owns the result.
X509* zertifikat(EVP_PKEY* schluessel, const char* cn, long seriell) {
  X509* z = X509_new();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(z, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(z), seriell);
  // The start lies an hour back, so a clock running slightly behind still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(z), -3600);
  X509_gmtime_adj(X509_getm_notAfter(z), 86400L * 2);
  X509_set_pubkey(z, schluessel);
  X509_NAME* n = X509_get_subject_name(z);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  return z;
}

std::string pemVon(X509* z) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, z);
  char* p = nullptr;
  const long n = BIO_get_mem_data(b, &p);
  // p points into the BIO's own memory, so the text is copied before BIO_free.
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string pemVon(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // Without a cipher the key is written unencrypted and loads without a passphrase.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  const long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

}  // namespace

TestZertifikatStelle::TestZertifikatStelle(const std::string& name) {
  EVP_PKEY* k = neuerSchluessel();
  X509* z = zertifikat(k, name.c_str(), 1);
  // Issuer and subject are the same, which makes this a self-signed root.
  X509_set_issuer_name(z, X509_get_subject_name(z));
  erweiterung(z, z, NID_basic_constraints, "critical,CA:TRUE");
  erweiterung(z, z, NID_key_usage, "critical,keyCertSign,cRLSign");
  erweiterung(z, z, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names and extensions set above.
  if (!X509_sign(z, k, EVP_sha256())) kaputt("CA signieren");
  schluessel_ = k;
  zertifikat_ = z;
  pem_ = pemVon(z);
  std::string muster = (std::filesystem::temp_directory_path() / "talvor-test-ca-XXXXXX").string();
  // mkstemp replaces the X's in place, so muster then holds the real path. The file is reopened by
  // name below, and the temporary stream closes it at the end of that statement.
  const int fd = mkstemp(muster.data());
  if (fd < 0) kaputt("CA-Datei");
  close(fd);
  datei_ = muster;
  std::ofstream(datei_, std::ios::binary) << pem_;
}

TestZertifikatStelle::~TestZertifikatStelle() {
  std::error_code ec;
  // With an error code, a file that is already gone does not throw out of the destructor.
  std::filesystem::remove(datei_, ec);
  X509_free(static_cast<X509*>(zertifikat_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(schluessel_));
}

TestZertifikatStelle::Blatt TestZertifikatStelle::ausstellen() const {
  // Shared by all authorities in the process and atomic, so certificates get distinct serial
  // numbers (100, 101, …) even when issued from several threads.
  static std::atomic<long> seriell{100};
  auto* caZ = static_cast<X509*>(zertifikat_);
  EVP_PKEY* k = neuerSchluessel();
  X509* z = zertifikat(k, "127.0.0.1", seriell++);
  X509_set_issuer_name(z, X509_get_subject_name(caZ));
  erweiterung(z, caZ, NID_basic_constraints, "critical,CA:FALSE");
  erweiterung(z, caZ, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  erweiterung(z, caZ, NID_ext_key_usage, "serverAuth");
  erweiterung(z, caZ, NID_authority_key_identifier, "keyid");
  if (!X509_sign(z, static_cast<EVP_PKEY*>(schluessel_), EVP_sha256())) kaputt("signieren");
  Blatt b{pemVon(z), pemVon(k)};
  X509_free(z);
  EVP_PKEY_free(k);
  return b;
}

FakeFirmwareServer::FakeFirmwareServer(const TestZertifikatStelle& ca) {
  // A client that gives up in the middle of an answer (its deadline passed) must not end the
  // test's process: the write to its closed socket fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  const TestZertifikatStelle::Blatt blatt = ca.ausstellen();
  SSL_CTX* c = SSL_CTX_new(TLS_server_method());
  if (!c) kaputt("SSL_CTX");
  BIO* zb = BIO_new_mem_buf(blatt.zertifikat.data(), static_cast<int>(blatt.zertifikat.size()));
  X509* z = PEM_read_bio_X509(zb, nullptr, nullptr, nullptr);
  BIO_free(zb);
  BIO* kb = BIO_new_mem_buf(blatt.schluessel.data(), static_cast<int>(blatt.schluessel.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (!z || !k || SSL_CTX_use_certificate(c, z) != 1 || SSL_CTX_use_PrivateKey(c, k) != 1)
    kaputt("Zertifikat laden");
  // The context holds its own references to both, so these can go.
  X509_free(z);
  EVP_PKEY_free(k);
  ctx_ = c;

  lausch_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lausch_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lausch_, 16) != 0)
    kaputt("lauschen");
  // The port was left at 0 for the system to choose; getsockname reads back the one it picked.
  socklen_t n = sizeof a;
  getsockname(lausch_, reinterpret_cast<sockaddr*>(&a), &n);
  port_ = ntohs(a.sin_port);
  // Started last, since the thread uses the socket and the TLS context at once.
  annahme_ = std::thread([this] { annehmen(); });
}

FakeFirmwareServer::~FakeFirmwareServer() {
  ende_ = true;
  // The accepting thread is joined first, so no connection is added once the list is taken below.
  annahme_.join();
  std::vector<std::thread> alle;
  {
    std::lock_guard l(mu_);
    alle.swap(verbindungen_);
  }
  // Joined without mu_, because a connection thread may still need that lock to record its
  // request.
  for (std::thread& t : alle) t.join();
  close(lausch_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// The key is a path without its query, or method and path as in "GET /a". The reply stays until
// replaced or cleared.
void FakeFirmwareServer::setzen(const std::string& pfad, FirmwareAntwort a) {
  std::lock_guard l(mu_);
  tabelle_[pfad] = std::move(a);
}

// Queued replies are used up once each, in order; after that the one from setzen applies again.
void FakeFirmwareServer::einreihen(const std::string& pfad, FirmwareAntwort a) {
  std::lock_guard l(mu_);
  reihe_[pfad].push_back(std::move(a));
}

// Leaves the service function and the recorded requests as they are.
void FakeFirmwareServer::leeren() {
  std::lock_guard l(mu_);
  tabelle_.clear();
  reihe_.clear();
}

void FakeFirmwareServer::dienstSetzen(Dienst d) {
  std::lock_guard l(mu_);
  dienst_ = std::move(d);
}

void FakeFirmwareServer::vergessen() {
  std::lock_guard l(mu_);
  anfragen_.clear();
}

namespace {
// Header names are compared without regard to case. The casts matter because tolower is undefined
// for negative char values.
bool gleichOhneFall(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace

// The first matching header wins. A missing one gives "" just as an empty one does; hat tells them
// apart.
std::string FirmwareAnfrage::feld(const std::string& name) const {
  for (const auto& [n, w] : kopf)
    if (gleichOhneFall(n, name)) return w;
  return "";
}

bool FirmwareAnfrage::hat(const std::string& name) const {
  for (const auto& [n, w] : kopf)
    if (gleichOhneFall(n, name)) return true;
  return false;
}

std::string FakeFirmwareServer::basis() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<FirmwareAnfrage> FakeFirmwareServer::anfragen() const {
  std::lock_guard l(mu_);
  return anfragen_;
}

void FakeFirmwareServer::annehmen() {
  while (!ende_) {
    pollfd p{lausch_, POLLIN, 0};
    // Waits at most 50 ms, so ende_ is noticed even when nobody connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(lausch_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(mu_);
    verbindungen_.emplace_back([this, fd] { bedienen(fd); });
  }
}

void FakeFirmwareServer::bedienen(int fd) {
  // Reads and writes wake up now and then to see whether the server ends.
  timeval tv{0, 100000};
  // After 100 ms a blocked call gives up and OpenSSL reports WANT_READ or WANT_WRITE. The loops
  // below take that as "try again" unless ende_ is set.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  auto fertig = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
  };
  int r = 0;
  while ((r = SSL_accept(ssl)) != 1) {
    const int e = SSL_get_error(ssl, r);
    if (ende_ || (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)) return fertig();
  }
  // Reads more into `ziel`; false when the connection or the server ended.
  char buf[4096];
  auto mehr = [&](std::string& ziel) {
    for (;;) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) {
        ziel.append(buf, static_cast<size_t>(n));
        return true;
      }
      const int e = SSL_get_error(ssl, n);
      if (ende_ || (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)) return false;
    }
  };
  std::string kopf;
  // A header without its blank line after 64 KiB ends the connection with no reply.
  while (kopf.find("\r\n\r\n") == std::string::npos && kopf.size() < 65536)
    if (!mehr(kopf)) return fertig();
  const size_t kopfEnde = kopf.find("\r\n\r\n");
  if (kopfEnde == std::string::npos) return fertig();
  // What was read past the blank line is already the start of the body.
  std::string rest = kopf.substr(kopfEnde + 4);
  // Keeps the last header's own line end, which the line loop below relies on to find it.
  kopf.resize(kopfEnde + 2);
  const size_t sp1 = kopf.find(' ');
  const size_t sp2 = kopf.find(' ', sp1 + 1);
  FirmwareAnfrage anfrage;
  anfrage.methode = kopf.substr(0, sp1);
  std::string ziel = kopf.substr(sp1 + 1, sp2 - sp1 - 1);
  if (const size_t q = ziel.find('?'); q != std::string::npos) {
    anfrage.query = ziel.substr(q + 1);
    // Tells "/a?" from "/a", as the query is empty for both.
    anfrage.mitFragezeichen = true;
    ziel.resize(q);
  }
  anfrage.pfad = ziel;
  // pos stands on the line end before the next header, so the request line is skipped.
  for (size_t pos = kopf.find("\r\n"); pos != std::string::npos;) {
    const size_t ende = kopf.find("\r\n", pos + 2);
    if (ende == std::string::npos) break;
    const std::string zeile = kopf.substr(pos + 2, ende - pos - 2);
    if (const size_t d = zeile.find(':'); d != std::string::npos) {
      std::string wert = zeile.substr(d + 1);
      while (!wert.empty() && wert.front() == ' ') wert.erase(0, 1);
      anfrage.kopf.emplace_back(zeile.substr(0, d), wert);
    }
    pos = ende;
  }
  anfrage.userAgent = anfrage.feld("User-Agent");
  // Without the header, atoll("") gives 0 and no body is awaited.
  const size_t laenge = static_cast<size_t>(std::atoll(anfrage.feld("Content-Length").c_str()));
  while (rest.size() < laenge && rest.size() < (64u << 20))
    if (!mehr(rest)) return fertig();
  anfrage.body = rest.substr(0, laenge);
  FirmwareAntwort a{.status = 404, .body = "404 page not found\n"};
  const int jetzt = ++offen_;
  // Raises the peak of simultaneous requests without a lock. A failed exchange reloads h: with
  // jetzt 3 and h 2, another thread storing 4 makes h 4, and the loop ends.
  for (int h = hoechst_; jetzt > h && !hoechst_.compare_exchange_weak(h, jetzt);) {
  }
  // Lowers the count on whichever return is taken, after fertig has closed the connection.
  struct Schluss {
    std::atomic<int>& n;
    ~Schluss() { --n; }
  } schluss{offen_};
  bool gefunden = false;
  Dienst dienst;
  {
    std::lock_guard l(mu_);
    anfragen_.push_back(anfrage);
    // The key with the method goes first, and for each key the queue comes before the table. A
    // table entry for "GET /a" thus beats a queued reply for "/a".
    for (const std::string& schluessel : {anfrage.methode + " " + anfrage.pfad, anfrage.pfad}) {
      if (auto it = reihe_.find(schluessel); it != reihe_.end() && !it->second.empty()) {
        a = it->second.front();
        it->second.erase(it->second.begin());
        gefunden = true;
        break;
      }
      if (auto it = tabelle_.find(schluessel); it != tabelle_.end()) {
        a = it->second;
        gefunden = true;
        break;
      }
    }
    // Copied so that it runs outside the lock and may itself call methods that take mu_.
    dienst = dienst_;
  }
  // Asked only when no scripted reply matched; if it returns nothing, the 404 stands.
  if (!gefunden && dienst)
    if (std::optional<FirmwareAntwort> d = dienst(anfrage)) a = std::move(*d);
  // Sleeps in 20 ms slices to notice ende_, so delays round up: 50 ms takes three slices, about 60
  // ms.
  for (int ms = 0; ms < a.verzoegerungMs && !ende_; ms += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The client sees the connection close without a reply, though its request is recorded.
  if (a.schliessen) return fertig();
  // A stalling reply sends at most 16 body bytes but announces the full length: of 100 bytes the
  // client gets 16 and waits for the rest until the server ends. laenge changes only the announced
  // number.
  const std::string body = a.stocken ? a.body.substr(0, std::min<size_t>(a.body.size(), 16)) : a.body;
  std::string antwort = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                        std::to_string(a.laenge.value_or(a.body.size())) +
                        (a.contentType.empty() ? "" : "\r\nContent-Type: " + a.contentType) +
                        "\r\nConnection: close\r\n\r\n" + body;
  size_t gesendet = 0;
  while (gesendet < antwort.size() && !ende_) {
    // After a timeout gesendet is unchanged, so the retry passes the same data and length, as
    // OpenSSL expects.
    const int n = SSL_write(ssl, antwort.data() + gesendet, static_cast<int>(antwort.size() - gesendet));
    if (n > 0) {
      gesendet += static_cast<size_t>(n);
      continue;
    }
    const int e = SSL_get_error(ssl, n);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
  }
  while (a.stocken && !ende_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fertig();
}

// Pairs each regular file's path, relative to ordner and with forward slashes, with its bytes. The
// order is whatever the directory walk yields, and a folder that cannot be opened throws.
std::vector<std::pair<std::string, std::string>> ordnerDateien(const std::string& ordner) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> aus;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(ordner)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    aus.emplace_back(fs::relative(e.path(), ordner).generic_string(),
                     std::string(std::istreambuf_iterator<char>(f), {}));
  }
  return aus;
}

}  // namespace talvor::fakes

// The firmware catalogue and checked downloads against a local HTTPS server whose certificate
// comes from an authority the test makes.
#include "server/firmware/katalog.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/crypto.h"
#include "fakes/firmware_server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// These tests call the catalogue functions directly, without a Server. A test publishes JSON with
// katalog, fetches it with holen and passes the resulting map on to the download functions.
class FwKatalog : public ::testing::Test {
 protected:
  // Each call builds a fresh source, so a test can change the root, authority or log of its copy
  // without touching the others. The 3 s limit is what ends the stalled transfer.
  FwQuelle quelle() const {
    return {.wurzel = srv.basis() + "/downloads/",
            .userAgent = fwUserAgent("1.0.2"),
            .zertifikatStelle = ca.datei(),
            .frist = 3s};
  }
  // There are three outcomes to tell apart: an error, a success without a map when the channel has
  // no catalogue, and a success with a map. That is why tests check both m and *m before using
  // **m.
  base::Result<std::optional<fwVersionMap>> holen(std::string_view kanal = "stable") {
    return fwFetchVersions(base::Context::background(), quelle(), "Dravo-Ostrel", kanal);
  }
  void katalog(const std::string& kanal, const std::string& json) {
    srv.setzen("/downloads/Dravo-Ostrel/versions.json." + kanal, {.body = json});
  }
  // Both arguments are pasted in as raw JSON: a repository must bring its own quotes, and an empty
  // string leaves the array empty.
  std::string release(const std::string& repo, const std::string& res) {
    return R"({"appFileRepo":{"repositories":[)" + repo + R"(],"resources":[)" + res + "]}}";
  }

  fakes::TestZertifikatStelle ca;
  fakes::FakeFirmwareServer srv{ca};
};

TEST_F(FwKatalog, CatalogueFetch) {
  katalog("stable", R"({"versions":{"1.9":{},"1.10":{}}})");
  // "Beta" with a capital is not taken as the beta channel; the recorded path below shows that
  // stable was asked for.
  auto m = holen("Beta");
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_TRUE(*m);
  // The parts are compared as numbers, so 1.10 stands above 1.9.
  EXPECT_EQ(fwVersionenAbsteigend(**m), (std::vector<std::string>{"1.10", "1.9"}));
  ASSERT_EQ(srv.anfragen().size(), 1u);
  EXPECT_EQ(srv.anfragen()[0].pfad, "/downloads/Dravo-Ostrel/versions.json.stable");
  EXPECT_EQ(srv.anfragen()[0].userAgent, "Dravo-Talvor/1.0.2 (Update)");

  auto fehlt = holen("beta");
  ASSERT_TRUE(fehlt);
  EXPECT_FALSE(*fehlt);

  // Only the missing catalogue counts as "nothing there"; a server failure must come back as an
  // error, or it would look like a channel without firmware.
  srv.setzen("/downloads/Dravo-Ostrel/versions.json.beta", {.status = 500});
  EXPECT_EQ(holen("beta").error().message(), "Update-Server: HTTP 500");
  katalog("beta", "{kaputt");
  // rfind with position 0 tests for a prefix; what follows is the parser's own wording and is left
  // open.
  EXPECT_EQ(holen("beta").error().message().rfind("versions.json unlesbar: ", 0), 0u);

  // An empty version list is still a catalogue, so the map is present and the refusal comes from
  // the download call.
  katalog("stable", R"({"versions":{}})");
  m = holen();
  ASSERT_TRUE(m && *m);
  EXPECT_EQ(fwDownloadHex(base::Context::background(), quelle(), "Dravo-Ostrel", "9.9", **m)
                .error()
                .message(),
            "Version 9.9 nicht auf dem Server");

  // A stalled body ends with the request's deadline.
  srv.setzen("/downloads/Dravo-Ostrel/versions.json.stable",
             {.body = std::string(4000, ' ') + "{}", .stocken = true});
  // The stall gives the same text as a server that cannot be reached.
  EXPECT_EQ(holen().error().message(), kFwServerNichtErreichbar);
}

TEST_F(FwKatalog, DownloadChecks) {
  // The file is 12 bytes long, 11 characters and the line feed, which is where the sizes 12 and 13
  // in the cases come from.
  const std::string datei = ":00000001FF\n";
  const std::string sha = base::sha256Hex(datei);
  std::string gross = sha;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char. The
  // upper-case digest must be accepted like the lower-case one.
  for (char& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  srv.setzen("/downloads/Dravo-Ostrel/a.hex", {.body = datei});
  struct Fall {
    std::string res;
    std::string ergebnis;
  };
  // A size of 0 counts as not stated, while any other size must match. One checksum of either kind
  // is enough, but if both are given both must match: a right SHA-256 does not make up for a wrong
  // SHA-1. With none the file is refused even though it loaded.
  const std::vector<Fall> faelle = {
      {R"({"sha256":")" + gross + R"(","size":0,"relativeUrl":"a.hex"})", "ok"},
      {R"({"sha256":")" + sha + R"(","size":12,"relativeUrl":"a.hex"})", "ok"},
      {R"({"sha1":")" + base::hexLower(base::sha1(datei)) + R"(","relativeUrl":"a.hex"})", "ok"},
      {R"({"sha256":")" + sha + R"(","size":13,"relativeUrl":"a.hex"})",
       "Downloadgröße 12 ≠ erwartet 13"},
      {R"({"sha256":"00","relativeUrl":"a.hex"})",
       "SHA-256-Prüfsumme falsch — Download verworfen"},
      {R"({"sha256":")" + sha + R"(","sha1":"00","relativeUrl":"a.hex"})",
       "SHA1-Prüfsumme falsch — Download verworfen"},
      {R"({"relativeUrl":"a.hex"})",
       "das Manifest nennt keine Prüfsumme für diese Datei — die Übertragung lässt sich damit "
       "nicht nachweisen (12 Byte geladen)"},
      {R"({"sha256":")" + sha + R"(","relativeUrl":"fehlt.hex"})", "Download: HTTP 404"},
  };
  for (const Fall& f : faelle) {
    katalog("stable", R"({"versions":{"1.0":)" + release("", f.res) + "}}");
    auto m = holen();
    ASSERT_TRUE(m && *m) << f.res;
    auto d = fwDownloadHex(base::Context::background(), quelle(), "Dravo-Ostrel", "1.0", **m);
    // "anders" marks a download that succeeded with the wrong content, so it cannot be mistaken
    // for an error text.
    EXPECT_EQ(d ? (*d == datei ? "ok" : "anders") : d.error().message(), f.ergebnis) << f.res;
  }

  // A body shorter than its announced length is a failed transfer.
  srv.setzen("/downloads/Dravo-Ostrel/kurz.hex", {.body = datei, .laenge = 20});
  // The checksum fits the 12 bytes sent, so the failure can come only from the announced length of
  // 20.
  katalog("stable", R"({"versions":{"1.0":)" +
                        release("", R"({"sha256":")" + sha + R"(","relativeUrl":"kurz.hex"})") +
                        "}}");
  auto kurz = holen();
  ASSERT_TRUE(kurz && *kurz);
  EXPECT_EQ(fwDownloadHex(base::Context::background(), quelle(), "Dravo-Ostrel", "1.0", **kurz)
                .error()
                .message()
                .rfind("Download fehlgeschlagen: ", 0),
            0u);

  // A repository without slash gets one; a plain http one is refused before any request.
  const std::string res = R"({"sha256":")" + sha + R"(","relativeUrl":"a.hex"})";
  // Version 1.0 names a repository without the closing slash, and a.hex must still be found below
  // it. Version 2.0 differs in its plain http repository.
  katalog("stable", R"({"versions":{"1.0":)" +
                        release("\"" + srv.basis() + "/downloads/Dravo-Ostrel\"", res) +
                        R"(,"2.0":)" + release("\"http://127.0.0.1:9/x/\"", res) + "}}");
  auto m = holen();
  ASSERT_TRUE(m && *m);
  auto d = fwDownloadHex(base::Context::background(), quelle(), "Dravo-Ostrel", "1.0", **m);
  EXPECT_TRUE(d) << d.error().message();
  // The count must not move: a.hex also lies in the source's own folder, so falling back to it
  // would show up as one more request.
  const size_t vorher = srv.anfragen().size();
  EXPECT_EQ(fwDownloadHex(base::Context::background(), quelle(), "Dravo-Ostrel", "2.0", **m)
                .error()
                .message(),
            "Download: nur HTTPS-Adressen sind erlaubt");
  EXPECT_EQ(srv.anfragen().size(), vorher);
  // The same rule holds for the root itself, so the catalogue fetch is refused as well.
  FwQuelle klar = quelle();
  klar.wurzel = "http://127.0.0.1:9/downloads/";
  EXPECT_EQ(fwFetchVersions(base::Context::background(), klar, "x", "stable").error().message(),
            "Download: nur HTTPS-Adressen sind erlaubt");
}

TEST_F(FwKatalog, AnotherAuthorityIsRefused) {
  katalog("stable", R"({"versions":{}})");
  // The server keeps its certificate from ca; the client is told to trust a different authority,
  // so the handshake must fail.
  fakes::TestZertifikatStelle fremd("Fremde CA");
  FwQuelle q = quelle();
  q.zertifikatStelle = fremd.datei();
  // The user reads what is unreachable and what to do; the library's words go to the log.
  std::vector<std::string> log;
  q.protokoll = [&log](std::string_view z) { log.emplace_back(z); };
  auto m = fwFetchVersions(base::Context::background(), q, "Dravo-Ostrel", "stable");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "Update-Server nicht erreichbar — Internetverbindung prüfen.");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Firmware-Katalog nicht geholt: GET https://", 0), 0u) << log[0];
  // The system's trust store does not know the test authority either.
  q.zertifikatStelle.clear();
  EXPECT_FALSE(fwFetchVersions(base::Context::background(), q, "Dravo-Ostrel", "stable"));
}

TEST_F(FwKatalog, S88PairAndVersionOrder) {
  // The two files differ in content, so a swap of bus and track would be noticed.
  const std::string a = ":0100000001FE\n", b = ":0100000002FD\n";
  srv.setzen("/downloads/K/busfw.hex", {.body = a});
  srv.setzen("/downloads/K/trackfw.hex.2", {.body = b});
  auto res = [](const std::string& name, const std::string& body) {
    return R"({"sha256":")" + base::sha256Hex(body) + R"(","relativeUrl":")" + name + "\"}";
  };
  fwVersionMap m;
  // Version 1.1 has two resources with proper checksums but other names. It is refused for lacking
  // the bus and track files, which shows that the pair is picked by name and not by position.
  ASSERT_TRUE(json::unmarshal(R"({"1.0":)" + release("", res("busfw.hex", a) + "," +
                                                               res("trackfw.hex.2", b)) +
                                  R"(,"1.1":)" + release("", res("x.hex", a) + "," +
                                                               res("y.hex", b)) +
                                  "}",
                              m));
  auto paar = fwDownloadS88Pair(base::Context::background(), quelle(), "K", "1.0", m);
  ASSERT_TRUE(paar) << paar.error().message();
  EXPECT_EQ(paar->first, a);
  EXPECT_EQ(paar->second, b);
  EXPECT_EQ(fwDownloadS88Pair(base::Context::background(), quelle(), "K", "1.1", m)
                .error()
                .message(),
            "Version 1.1 ohne Bus-/Track-CPU-Datei");

  EXPECT_TRUE(fwVersionLess("1.9", "1.10"));
  EXPECT_FALSE(fwVersionLess("1.10", "1.9"));
  // A missing part counts as 0: 1.2 and 1.2.0 are less in neither direction, which makes them
  // equal for sorting.
  EXPECT_FALSE(fwVersionLess("1.2", "1.2.0"));
  EXPECT_FALSE(fwVersionLess("1.2.0", "1.2"));
  EXPECT_TRUE(fwVersionLess("1.2", "1.2.1"));

  project::Interface itf;
  itf.DeviceID = 10;
  // A leading "v" is accepted. For device type 10 the stored 6.0.1 means NV and 5.9 does not,
  // unless IsNV is set, which then outweighs the version.
  itf.Firmware = "v6.0.1";
  EXPECT_TRUE(interfaceIstNV(itf));
  EXPECT_EQ(fwOrdnerFuer(itf), "Dravo-S88-VortNV");
  itf.Firmware = "5.9";
  EXPECT_FALSE(interfaceIstNV(itf));
  EXPECT_FALSE(fwOrdnerFuer(itf));
  itf.IsNV = true;
  EXPECT_TRUE(interfaceIstNV(itf));
  // The reset also clears IsNV from the case before. Type 9 has an online folder at 1.4 but none
  // at 2.1.0.
  itf = {};
  itf.DeviceID = 9;
  itf.Firmware = "1.4";
  EXPECT_EQ(fwOrdnerFuer(itf), "Dravo-Pravik-Vortell");
  itf.Firmware = "2.1.0";
  EXPECT_FALSE(fwOrdnerFuer(itf));
}

}  // namespace
}  // namespace talvor::server

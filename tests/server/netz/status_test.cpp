// The LAN-access status and "network.json" on their own: endpoints for every kind of listen
// address, the status texts, and reading and writing the settings file.
#include "server/netz/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/netz/fixture.h"
#include "project/fixtures.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// Calls the status builder and the load and save functions directly, without a server. The tests
// on listen addresses run with the two injected adapters, so their expected URLs do not depend on
// the machine. The JSON test does without them because a loopback address yields no endpoints, and
// the file tests work in temporary folders. Together they fix which values are left out, which
// defaults step in and what a failed save reports.
class MitAdaptern : public ::testing::Test {
  TestAdapter adapter_;
};

TEST_F(MitAdaptern, AllAddressesListTheAdaptersWithTheMainAddressFirst) {
  NetworkAccessStatus s =
      buildNetworkAccessStatus("0.0.0.0:7061", true, true, {"192.168.1.50:21105"}, "");
  ASSERT_EQ(s.endpoints.size(), 2u);
  EXPECT_EQ(s.endpoints[0].interface, "Ethernet");
  EXPECT_EQ(s.endpoints[0].url, "http://192.168.1.10:7061");
  EXPECT_TRUE(s.endpoints[0].primary);
  EXPECT_TRUE(s.endpoints[0].empfohlen);
  EXPECT_FALSE(s.endpoints[1].primary || s.endpoints[1].empfohlen);
  EXPECT_EQ(s.hauptGrund, "geraete");
  EXPECT_EQ(s.primaryUrl, "http://192.168.1.10:7061");
  EXPECT_EQ(s.statusText, "Netzwerkserver aktiv");
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.localUrl, "http://127.0.0.1:7061");

  // The user's choice is the main address; the recommendation stays first.
  s = buildNetworkAccessStatus("0.0.0.0:7061", true, true, {"192.168.1.50"}, "WLAN");
  // A choice moves "primary" to WLAN but leaves "empfohlen" and the order alone, so the two flags
  // now sit on different endpoints. The device host has no port this time and is still accepted.
  EXPECT_EQ(s.hauptGrund, "gewaehlt");
  EXPECT_EQ(s.primaryUrl, "http://10.0.0.5:7061");
  EXPECT_TRUE(s.endpoints[0].empfohlen);
  EXPECT_FALSE(s.endpoints[0].primary);
  EXPECT_TRUE(s.endpoints[1].primary);
  EXPECT_EQ(s.hauptadapter, "WLAN");

  base::Result<std::string> text = json::marshal(s.endpoints[1]);
  ASSERT_TRUE(text);
  // "empfohlen" is false for this endpoint and therefore has no key.
  EXPECT_EQ(*text,
            R"({"interface":"WLAN","anzeige":"WLAN","ip":"10.0.0.5","url":"http://10.0.0.5:7061",)"
            R"("primary":true})");
}

TEST_F(MitAdaptern, ListenAddressDecidesEndpointsPortAndText) {
  struct Fall {
    std::string adresse;
    bool enabled;
    std::vector<std::string> urls;
    std::string localUrl;
    std::string statusText;
    bool available;
  };
  // Loopback and localhost give no endpoints even though adapters exist. A fixed address stands
  // for itself, whether or not an adapter holds it, and an IPv4 address mapped into IPv6 is
  // written as plain IPv4. Port 0 and a missing port both become 7061. With the switch off the
  // endpoints are still listed, but the status is not available.
  const std::vector<Fall> faelle = {
      {"127.0.0.1:7061",
       true,
       {},
       "http://127.0.0.1:7061",
       "Netzwerkserver aktiv · kein LAN oder WLAN gefunden",
       false},
      {"192.168.1.20:8080",
       true,
       {"http://192.168.1.20:8080"},
       "http://127.0.0.1:8080",
       "Netzwerkserver aktiv",
       true},
      {"[fd00::5]:8080",
       true,
       {"http://[fd00::5]:8080"},
       "http://127.0.0.1:8080",
       "Netzwerkserver aktiv",
       true},
      {"[::ffff:192.168.1.20]:80",
       true,
       {"http://192.168.1.20:80"},
       "http://127.0.0.1:80",
       "Netzwerkserver aktiv",
       true},
      {"localhost:7061",
       true,
       {},
       "http://127.0.0.1:7061",
       "Netzwerkserver aktiv · kein LAN oder WLAN gefunden",
       false},
      {":0",
       true,
       {"http://192.168.1.10:7061", "http://10.0.0.5:7061"},
       "http://127.0.0.1:7061",
       "Netzwerkserver aktiv",
       true},
      {"0.0.0.0",
       true,
       {"http://192.168.1.10:7061", "http://10.0.0.5:7061"},
       "http://127.0.0.1:7061",
       "Netzwerkserver aktiv",
       true},
      {"[::]:9000",
       false,
       {"http://192.168.1.10:9000", "http://10.0.0.5:9000"},
       "http://127.0.0.1:9000",
       "Netzwerkserver deaktiviert · nur lokal",
       false},
  };
  for (const Fall& f : faelle) {
    NetworkAccessStatus s = buildNetworkAccessStatus(f.adresse, f.enabled, false, {}, "");
    std::vector<std::string> urls;
    for (const NetworkAccessEndpoint& e : s.endpoints) urls.push_back(e.url);
    // Compares the order as well: Ethernet comes before WLAN even with no device to decide it.
    EXPECT_EQ(urls, f.urls) << f.adresse;
    EXPECT_EQ(s.localUrl, f.localUrl) << f.adresse;
    EXPECT_EQ(s.statusText, f.statusText) << f.adresse;
    EXPECT_EQ(s.available, f.available) << f.adresse;
    // In this table one URL means a fixed listen address; the wildcard addresses give two. The
    // single endpoint is both main and recommended, with no choice to explain.
    if (f.urls.size() == 1) {
      EXPECT_TRUE(s.endpoints[0].primary && s.endpoints[0].empfohlen) << f.adresse;
      EXPECT_EQ(s.primaryUrl, f.urls[0]);
      EXPECT_EQ(s.hauptGrund, "") << "a fixed address has no reason";
    }
  }
}

TEST(NetworkAccessStatusJSON, KeysAndOmissions) {
  // Switch and autoStart are given opposite values to show that neither is derived from the other.
  NetworkAccessStatus s = buildNetworkAccessStatus("127.0.0.1:7061", false, true, {}, "");
  base::Result<std::string> text = json::marshal(s);
  ASSERT_TRUE(text);
  // An empty "hauptGrund" is dropped, while an empty primaryUrl and hauptadapter keep their keys
  // and the endpoints become an empty array, not null.
  EXPECT_EQ(*text, R"({"enabled":false,"autoStart":true,"available":false,)"
                   R"("localUrl":"http://127.0.0.1:7061","primaryUrl":"",)"
                   R"("statusText":"Netzwerkserver deaktiviert · nur lokal","endpoints":[],)"
                   R"("remoteBrowsers":0,"hauptadapter":""})");
}

TEST(NetworkAccessFile, MissingBrokenOrForeignFilesGiveTheDefaults) {
  project::testing::TempOrdner ordner;
  std::string pfad = ordner / "network.json";
  // The empty entry stands for a missing file and has to come first, because the later ones leave
  // a file behind. The last two hold a readable autoStart of false, so a result of true shows that
  // a wrong or absent version discards the whole file.
  for (std::string_view inhalt :
       {std::string_view(), std::string_view("{kaputt"),
        std::string_view(R"({"version":2,"autoStart":false,"hauptadapter":"WLAN"})"),
        std::string_view(R"({"autoStart":false})")}) {
    if (!inhalt.empty()) project::testing::schreiben(pfad, inhalt);
    persistedNetworkAccess p = loadNetworkAccess(pfad);
    EXPECT_TRUE(p.autoStart) << inhalt;
    EXPECT_EQ(p.hauptadapter, "") << inhalt;
  }
  // A path of blanks counts as no path and gives the defaults.
  EXPECT_TRUE(loadNetworkAccess("  ").autoStart);
  project::testing::schreiben(pfad, R"({"version":1,"autoStart":false,"hauptadapter":" WLAN "})");
  persistedNetworkAccess p = loadNetworkAccess(pfad);
  EXPECT_FALSE(p.autoStart);
  // Loading does not trim the name; the blanks come back as stored.
  EXPECT_EQ(p.hauptadapter, " WLAN ");
}

TEST(NetworkAccessFile, SavesIndentedWithMode0600AndCreatesTheFolder) {
  project::testing::TempOrdner ordner;
  std::string pfad = ordner / "Dravo-TALVOR/network.json";
  // The version passed in is ignored: 7 goes in and 1 is written. An empty adapter name gets no
  // key.
  ASSERT_TRUE(saveNetworkAccess(pfad, {.version = 7, .autoStart = false, .hauptadapter = ""}));
  EXPECT_EQ(project::testing::inhalt(pfad), "{\n  \"version\": 1,\n  \"autoStart\": false\n}");
  struct stat st {};
  ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Saves over an existing file and reads the name back.
  ASSERT_TRUE(saveNetworkAccess(pfad, {.version = 1, .autoStart = true, .hauptadapter = "eth0"}));
  EXPECT_EQ(loadNetworkAccess(pfad).hauptadapter, "eth0");
  EXPECT_TRUE(saveNetworkAccess("", {})) << "no configuration folder: nothing to write";

  // A file where the folder should be.
  project::testing::schreiben(ordner / "blockiert", "x");
  base::Result<void> r = saveNetworkAccess(ordner / "blockiert/network.json", {});
  ASSERT_FALSE(r);
  // Just the fixed start of the message is compared, since the cause after the colon comes from
  // the failed operation.
  EXPECT_THAT(r.error().message(),
              HasSubstr("Die Netzwerkeinstellungen konnten nicht gespeichert werden: "));
}

TEST(NetworkAccessFile, PathInTheConfigurationFolder) {
  // Stands in for the process environment and knows one variable; the value is captured by copy
  // because the inner function outlives the parameter.
  auto env = [](std::string wert) {
    return
        [wert](std::string_view name) { return name == "XDG_CONFIG_HOME" ? wert : std::string(); };
  };
  EXPECT_EQ(defaultNetworkAccessPath(env("/home/u/.config")),
            "/home/u/.config/Dravo-TALVOR/network.json");
  // Without a configuration folder the path is empty, which saveNetworkAccess accepts as nothing
  // to write.
  EXPECT_EQ(defaultNetworkAccessPath(env("")), "");
}

}  // namespace
}  // namespace talvor::server

/*
 * Checks how the main network adapter is picked. Raw interfaces are first reduced to adapters with
 * a usable IPv4 address, and host entries to device addresses. The choice then ranks adapters by
 * the number of devices in their network, asks for the internet route only if no device matches,
 * and otherwise keeps the sort order; a name chosen by the user moves only the main index. Where
 * the whole path runs, the shared sources are swapped for fixed ones. The helpers for display
 * names, route caching, name checks and host and port splitting are tested on their own.
 */
#include "netzadresse/adapter.h"

#include <gtest/gtest.h>

namespace talvor::netzadresse {
namespace {

// The text must be a valid address, since the parse result is dereferenced unchecked.
IPv4 ip(std::string_view text) { return *parseIPv4(text); }

Adapter adapter(std::string name, std::string_view adresse, int bits) {
  // 24 bits give 0xffffff00, thus 255.255.255.0. Zero bits are handled apart because shifting a
  // 32-bit value by 32 is undefined.
  uint32_t m = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  std::vector<uint8_t> maske = {uint8_t(m >> 24), uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)};
  return Adapter{name, name, ip(adresse), netz4(ip(adresse), maske)};
}

InternetQuelle route(std::optional<std::string_view> ueber) {
  // The view is copied but not its text, which must outlive the returned source; the callers pass
  // literals.
  return [ueber]() -> std::optional<IPv4> {
    if (!ueber) return std::nullopt;
    return ip(*ueber);
  };
}

std::vector<std::string> namen(const AdapterWahl& w) {
  std::vector<std::string> n;
  for (const Adapter& a : w.Adapter) n.push_back(a.Name + " " + a.IP.text());
  return n;
}

// WLAN stands first here while the sort order puts Ethernet first, so a result left in input order
// would be noticed.
const std::vector<Adapter> kZwei = {adapter("WLAN", "10.0.0.5", 8),
                                    adapter("Ethernet", "192.168.1.10", 24)};

TEST(Waehlen, Automatik) {
  struct Fall {
    const char* name;
    std::vector<Adapter> adapter;
    std::vector<std::string> hosts;
    std::optional<std::string_view> internet;
    std::string gewaehlt;
    std::vector<std::string> reihe;
    int haupt;
    std::string grund;
  };
  const std::vector<Fall> faelle = {
      {"geräte",
       kZwei,
       {"192.168.1.50", "192.168.1.51"},
       "10.0.0.5",
       "",
       {"Ethernet 192.168.1.10", "WLAN 10.0.0.5"},
       0,
       "geraete"},
      {"internet",
       kZwei,
       {},
       "10.0.0.5",
       "",
       {"WLAN 10.0.0.5", "Ethernet 192.168.1.10"},
       0,
       "internet"},
      {"route über unbekannte adresse",
       kZwei,
       {},
       "172.20.0.9",
       "",
       {"Ethernet 192.168.1.10", "WLAN 10.0.0.5"},
       0,
       "sortierung"},
      {"sortierung, privat vor öffentlich",
       {adapter("A", "81.2.3.4", 24), adapter("B", "192.168.7.2", 24)},
       {},
       std::nullopt,
       "",
       {"B 192.168.7.2", "A 81.2.3.4"},
       0,
       "sortierung"},
      {"gleichstand: früher in der sortierung",
       kZwei,
       {"10.1.1.1", "192.168.1.50"},
       std::nullopt,
       "",
       {"Ethernet 192.168.1.10", "WLAN 10.0.0.5"},
       0,
       "geraete"},
      {"mehr geräte gewinnen",
       kZwei,
       {"192.168.1.50", "10.1.1.1", "10.2.2.2"},
       std::nullopt,
       "",
       {"WLAN 10.0.0.5", "Ethernet 192.168.1.10"},
       0,
       "geraete"},
      {"gewählt",
       kZwei,
       {"192.168.1.50"},
       std::nullopt,
       " WLAN ",
       {"Ethernet 192.168.1.10", "WLAN 10.0.0.5"},
       1,
       "gewaehlt"},
      {"gewählt, aber fehlt",
       kZwei,
       {"192.168.1.50"},
       std::nullopt,
       "WLAN2",
       {"Ethernet 192.168.1.10", "WLAN 10.0.0.5"},
       0,
       "geraete"},
      {"gewählt: gross und klein zählen",
       kZwei,
       {},
       std::nullopt,
       "wlan",
       {"Ethernet 192.168.1.10", "WLAN 10.0.0.5"},
       0,
       "sortierung"},
      {"gleicher name: kleinere adresse zuerst",
       {adapter("eth0", "192.168.1.20", 24), adapter("eth0", "192.168.1.3", 24),
        adapter("eth0", "10.0.0.1", 8)},
       {},
       std::nullopt,
       "",
       {"eth0 10.0.0.1", "eth0 192.168.1.3", "eth0 192.168.1.20"},
       0,
       "sortierung"},
      {"nach vorn gezogen, der rest behält die reihe",
       {adapter("a", "10.0.0.1", 24), adapter("b", "10.0.1.1", 24), adapter("c", "10.0.2.1", 24)},
       {},
       "10.0.2.1",
       "",
       {"c 10.0.2.1", "a 10.0.0.1", "b 10.0.1.1"},
       0,
       "internet"},
  };
  for (const Fall& f : faelle) {
    AdapterWahl w = waehlen(f.adapter, GeraeteIPs(f.hosts), route(f.internet), f.gewaehlt);
    EXPECT_EQ(namen(w), f.reihe) << f.name;
    EXPECT_EQ(w.Haupt, f.haupt) << f.name;
    EXPECT_EQ(w.Grund, f.grund) << f.name;
  }

  // With no adapters, neither a route nor a chosen name helps; -1 stands for no main adapter.
  AdapterWahl leer = waehlen({}, {}, route("10.0.0.5"), "WLAN");
  EXPECT_TRUE(leer.Adapter.empty());
  EXPECT_EQ(leer.Haupt, -1);
  EXPECT_EQ(leer.Grund, "");
}

TEST(Waehlen, InternetNurWennKeinGeraetPasst) {
  int gefragt = 0;
  InternetQuelle q = [&]() -> std::optional<IPv4> {
    ++gefragt;
    return ip("10.0.0.5");
  };
  EXPECT_EQ(waehlen(kZwei, {ip("192.168.1.50")}, q, "").Grund, "geraete");
  EXPECT_EQ(gefragt, 0);
  // An adapter without a known network never counts devices.
  std::vector<Adapter> ohneNetz = kZwei;
  ohneNetz[1].Netz.reset();
  EXPECT_EQ(waehlen(ohneNetz, {ip("192.168.1.50")}, q, "").Grund, "internet");
  EXPECT_EQ(gefragt, 1);
}

TEST(GeraeteIPs, HostFormen) {
  std::vector<IPv4> ips =
      GeraeteIPs({"192.168.1.50", " 192.168.1.51:21105 ", "[192.168.1.52]",
                  "[::ffff:192.168.1.53]:80", "zentrale.local", "zentrale.local:21105", "127.0.0.1",
                  "0.0.0.0", "255.255.255.255", "fe80::1", "192.168.1.050", "", "192.168.1.50"});
  std::vector<std::string> texte;
  for (const IPv4& a : ips) texte.push_back(a.text());
  EXPECT_EQ(texte, (std::vector<std::string>{"192.168.1.50", "192.168.1.51", "192.168.1.52",
                                             "192.168.1.53", "192.168.1.50"}));
}

TEST(AdapterAus, NurBrauchbareUndJedeAdresseEinmal) {
  std::vector<uint8_t> m24 = {255, 255, 255, 0};
  std::vector<uint8_t> m16lang(16, 0xff);
  m16lang[14] = 0;
  m16lang[15] = 0;
  std::vector<uint8_t> gemappt = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 172, 16, 4, 2};
  std::vector<Schnittstelle> s = {
      {"lo", true, true, true, {{{127, 0, 0, 1}, std::vector<uint8_t>{255, 0, 0, 0}}}},
      {"eth0",
       true,
       false,
       true,
       {{{169, 254, 3, 4}, m24},
        {{192, 168, 1, 10}, m24},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, std::nullopt},
        {{224, 0, 0, 1}, std::nullopt}}},
      {"down0", false, false, true, {{{192, 168, 2, 1}, m24}}},
      {"kaputt", true, false, false, {{{192, 168, 3, 1}, m24}}},
      {"br0", true, false, true, {{{192, 168, 1, 10}, m24}, {gemappt, m16lang}}},
      {"tun0", true, false, true, {{{10, 8, 0, 2}, std::nullopt}}},
  };
  std::vector<Adapter> a = adapterAus(s);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].Name, "eth0");
  EXPECT_EQ(a[0].IP.text(), "192.168.1.10");
  EXPECT_EQ(a[0].Netz->ip.text(), "192.168.1.0");
  EXPECT_EQ(a[1].Name, "br0");
  EXPECT_EQ(a[1].IP.text(), "172.16.4.2");
  EXPECT_EQ(a[1].Netz->ip.text(), "172.16.0.0");
  EXPECT_EQ(a[1].Netz->maske.text(), "255.255.0.0");
  EXPECT_EQ(a[2].Name, "tun0");
  EXPECT_FALSE(a[2].Netz.has_value());
  EXPECT_EQ(a[2].Anzeige, "tun0");
}

TEST(Ermitteln, UeberDiePaketquellen) {
  // The call hands back the previous sources, which are put back at the end so that later tests do
  // not see these. The checks in between use EXPECT, because a failing ASSERT would leave the test
  // before that.
  Quellen alt =
      setQuellen({[] { return base::Result<std::vector<Adapter>>(kZwei); }, route("10.0.0.5")});
  AdapterWahl w = Ermitteln({"192.168.1.50:21105"}, "");
  EXPECT_EQ(w.Grund, "geraete");
  EXPECT_FALSE(w.Fehler);
  w = Ermitteln({}, "");
  EXPECT_EQ(w.Grund, "internet");

  // A failed listing sets Fehler and leaves no adapters, even though a device and a chosen name
  // are given.
  setQuellen({[] { return base::Result<std::vector<Adapter>>(base::fail("route ip+net: kaputt")); },
              route(std::nullopt)});
  w = Ermitteln({"192.168.1.50"}, "WLAN");
  EXPECT_TRUE(w.Fehler);
  EXPECT_TRUE(w.Adapter.empty());
  EXPECT_EQ(w.Haupt, -1);
  setQuellen(std::move(alt));
}

TEST(Brauchbar, Adressklassen) {
  const std::vector<std::pair<std::string, bool>> faelle = {
      {"192.168.1.10", true}, {"10.0.0.5", true},         {"81.2.3.4", true},
      {"127.0.0.1", false},   {"0.0.0.0", false},         {"169.254.1.1", false},
      {"224.0.0.251", false}, {"255.255.255.255", false},
  };
  for (const auto& [text, erwartet] : faelle) EXPECT_EQ(Brauchbar(ip(text)), erwartet) << text;
  std::vector<uint8_t> gemappt = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 5};
  EXPECT_TRUE(Brauchbar(std::span<const uint8_t>(gemappt)));
  // Without the full ff ff marker in bytes 10 and 11, the 16 bytes are no longer a mapped IPv4
  // address.
  gemappt[10] = 0;
  EXPECT_FALSE(Brauchbar(std::span<const uint8_t>(gemappt)));
  std::vector<uint8_t> drei = {10, 0, 0};
  EXPECT_FALSE(Brauchbar(std::span<const uint8_t>(drei)));
}

TEST(Anzeige, FreundlicheNamen) {
  std::map<std::string, std::string> t = {
      {"eth0", " LAN-Verbindung "}, {"wl0", "WLAN (wl0)"}, {"x", "x"}, {"y", "  "}};
  // The friendly name is trimmed and gets the system name in brackets, unless it already carries
  // or equals it. A blank or missing one leaves the system name alone.
  EXPECT_EQ(anzeige(t, "eth0"), "LAN-Verbindung (eth0)");
  EXPECT_EQ(anzeige(t, "wl0"), "WLAN (wl0)");
  EXPECT_EQ(anzeige(t, "x"), "x");
  EXPECT_EQ(anzeige(t, "y"), "y");
  EXPECT_EQ(anzeige({}, "z"), "z");
}

TEST(RoutenSpeicher, HoechstensEinmalJeMinute) {
  auto jetzt = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  RoutenSpeicher speicher([&] { return jetzt; });
  int gefragt = 0;
  std::optional<IPv4> antwort;  // none is cached like an address
  InternetQuelle q = [&] {
    ++gefragt;
    return antwort;
  };
  // The empty answer is stored at second 0 and still returned at 59, although the source would now
  // give an address. At exactly 60 the source is asked again.
  EXPECT_EQ(speicher.lesen(q), std::nullopt);
  antwort = ip("10.0.0.5");
  jetzt += std::chrono::seconds(59);
  EXPECT_EQ(speicher.lesen(q), std::nullopt);
  EXPECT_EQ(gefragt, 1);
  jetzt += std::chrono::seconds(1);
  EXPECT_EQ(speicher.lesen(q), ip("10.0.0.5"));
  EXPECT_EQ(gefragt, 2);
}

TEST(HauptadapterSauber, Grenzen) {
  EXPECT_EQ(*hauptadapterSauber(std::string(256, 'e')), std::string(256, 'e'));
  // 259 characters, but the blanks are cut before the limit of 256 applies.
  EXPECT_EQ(*hauptadapterSauber("  " + std::string(256, 'e') + " "), std::string(256, 'e'));
  EXPECT_EQ(*hauptadapterSauber("  "), "");
  EXPECT_EQ(*hauptadapterSauber("WLAN (Büro)"), "WLAN (Büro)");
  // C2 85 is the control character U+0085 in UTF-8. The last string is given its length of 3, or
  // it would end at the zero byte.
  for (std::string schlecht :
       {std::string(257, 'e'), std::string("Eth\tmain"), std::string("a\x7f"),
        std::string("a\xc2\x85z"), std::string("a\0b", 3)}) {
    auto r = hauptadapterSauber(schlecht);
    ASSERT_FALSE(r.has_value()) << schlecht;
    EXPECT_EQ(r.error().message(), "Dieser Adaptername ist ungültig.");
    EXPECT_TRUE(r.error().is(errAdapternameUngueltig));
  }
}

TEST(SplitHostPort, GoRegeln) {
  struct Fall {
    std::string text;
    bool ok;
    std::string host, port;
  };
  // Host or port may be empty as long as the colon is there. An IPv6 host needs brackets, which
  // are removed from the result; text between the closing bracket and the colon is refused, and so
  // are stray brackets.
  const Fall faelle[] = {
      {"127.0.0.1:7061", true, "127.0.0.1", "7061"},
      {"[::1]:80", true, "::1", "80"},
      {":0", true, "", "0"},
      {"host:", true, "host", ""},
      {"host", false, "", ""},
      {"::1", false, "", ""},
      {"[::1]", false, "", ""},
      {"[::1]x:80", false, "", ""},
      {"a]:80", false, "", ""},
      {"[a[b]:80", false, "", ""},
  };
  for (const Fall& f : faelle) {
    std::optional<HostPort> hp = splitHostPort(f.text);
    ASSERT_EQ(hp.has_value(), f.ok) << f.text;
    if (hp) {
      EXPECT_EQ(hp->host, f.host) << f.text;
      EXPECT_EQ(hp->port, f.port) << f.text;
    }
  }
}

}  // namespace
}  // namespace talvor::netzadresse

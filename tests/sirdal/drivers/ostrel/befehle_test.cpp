// The module bus's configuration and maintenance commands: what goes on the wire, how the
// answers read, the checks that send nothing; the name over TCP against the fake station.
#include <gmock/gmock.h>

#include "hilfe.h"
#include "sirdal/dravobus/client.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using dravobus::Client;
using dravobus::Endpoint;

// A client whose request function records what it was asked and answers from a script.
struct Mitschnitt {
  // The payload is an owned copy, and host, port and timeout are not kept.
  struct Anfrage {
    std::string transport;
    uint8_t cmd = 0;
    Bytes payload;
  };
  // Grows with every request, so tests that reuse one client look at back().
  std::vector<Anfrage> anfragen;
  // Sent as the answer to every request until the test assigns another; the client reads it at
  // call time, so it may change between calls.
  Bytes antwort;
  // Any value other than kACK lets a test check how a client method treats a wrong packet type.
  uint8_t typ = dravo::kACK;
  // When set, each request is still recorded but then fails with this error.
  std::optional<base::Error> fehler;

  // The lambda holds a pointer to this object, so the Mitschnitt must outlive the client and must
  // not be moved while the client is in use.
  Client client() {
    return Client([this](const std::string&, int, const std::string& transport, uint8_t cmd,
                         std::span<const uint8_t> p,
                         base::Duration) -> base::Result<dravo::Packet> {
      // The span may point into a buffer that is gone after the call, hence the copy. Recording
      // comes before the error check so that failed requests count as sent too.
      anfragen.push_back({transport, cmd, Bytes(p.begin(), p.end())});
      if (fehler) return base::fail(*fehler);
      // The answer echoes the command it was asked with, as a matching reply would.
      return dravo::Packet{.Type = typ, .Cmd = cmd, .Payload = json::Bytes(antwort)};
    });
  }
};

const Endpoint kEp{"127.0.0.2", 15731, "udp"};

std::string text(const base::Error& e) { return e.message(); }
// Turns success into the text "<ok>", so a table row can compare one string whether the call
// passed or failed, and an unexpected success shows up as a readable mismatch.
template <class T>
std::string fehlerVon(const base::Result<T>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

// Each row runs one write command and compares command byte and payload exactly, so a swapped
// field or a missing guard byte fails here.
TEST(DravoBusBefehle, CommandsGoOnTheWireAsTheStationReadsThem) {
  struct Fall {
    const char* name;
    std::function<base::Result<void>(const Client&)> aufruf;
    uint8_t cmd;
    Bytes payload;
  };
  // Rows worth knowing: 871 in the gate settings is 0x0367 and goes high byte first as 0x03, 0x67.
  // Address assignment uses the guard bytes in the order 0x5C, 0xA7, while the configuration uses
  // 0xA7, 0x5C, so one command's payload cannot pass for the other's.
  const std::vector<Fall> faelle = {
      {"channels on/off",
       [](const Client& c) {
         return c.SetBoosterChannels(kEp, {62, 1, 0});
       },
       0x90,
       {62, 1, 0}},
      {"channels: any non-zero is on",
       [](const Client& c) {
         // Channel values are reduced to 0 or 1 before sending: 7 and -1 both become 1.
         return c.SetBoosterChannels(kEp, {5, 7, -1});
       },
       0x90,
       {5, 1, 1}},
      {"config: start on, RailCom off",
       [](const Client& c) {
         // The automatic start is inverted on the wire, on is 0 and off is 1, while RailCom is
         // sent straight. Without a current limit the payload ends after seven bytes.
         return c.SetBoosterConfig(kEp, {.Address = 5,
                                         .Sensitivity = 30,
                                         .ShutdownSeconds = 4,
                                         .AutomaticStart = true,
                                         .RailCom = false});
       },
       0x94,
       {0xA7, 0x5C, 5, 30, 4, 0, 0}},
      {"config: start off, RailCom on, limit",
       [](const Client& c) {
         // A set limit adds an eighth byte; 255 is the highest value accepted.
         return c.SetBoosterConfig(kEp, {.Address = 5,
                                         .Sensitivity = 10,
                                         .ShutdownSeconds = 15,
                                         .AutomaticStart = false,
                                         .RailCom = true,
                                         .MaxCurrentRaw = 255});
       },
       0x94,
       {0xA7, 0x5C, 5, 10, 15, 1, 1, 255}},
      {"track protocols",
       [](const Client& c) { return c.SetBoosterTrackProtConfig(kEp, 10, 0x07, 0x11); },
       0x97,
       {10, 0x07, 0x11}},
      {"power profile",
       [](const Client& c) { return c.SetBoosterPowerConfig(kEp, 10, 2, 150); },
       0x98,
       {10, 2, 150}},
      {"gate settings",
       [](const Client& c) { return c.SetTachrinSettings(kEp, 4, 871, 2, true, false); },
       0x9B,
       {4, 0x03, 0x67, 2, 1, 0}},
      {"gate measuring",
       [](const Client& c) { return c.SetTachrinActive(kEp, 4, true); },
       0x9C,
       {4, 1}},
      {"address: guard the other way round",
       [](const Client& c) { return c.AssignModuleAddress(kEp, 63); },
       0x95,
       {0x5C, 0xA7, 63}},
  };
  for (const Fall& f : faelle) {
    // A fresh recorder per row makes the size check mean one request for this command alone.
    Mitschnitt m;
    const Client c = m.client();
    EXPECT_EQ(fehlerText(f.aufruf(c)), "<ok>") << f.name;
    ASSERT_EQ(m.anfragen.size(), 1u) << f.name;
    EXPECT_EQ(m.anfragen[0].cmd, f.cmd) << f.name;
    EXPECT_EQ(m.anfragen[0].payload, f.payload) << f.name;
    EXPECT_EQ(m.anfragen[0].transport, "udp") << f.name;
  }
}

// Every row must fail with its own text and leave the recorder empty, which shows that the checks
// run before the request function is called.
TEST(DravoBusBefehle, RefusedBeforeAnythingIsSent) {
  // Valid in every field, so each row below fails only because of what it changes.
  const dravobus::BoosterConfigCommand gut{.Address = 5, .Sensitivity = 30, .ShutdownSeconds = 4};
  struct Fall {
    std::function<std::string(const Client&)> aufruf;
    const char* fehler;
  };
  // Builds a row from the valid command plus one change. Both are captured by value because the
  // row is called after konfig has returned, and each call edits its own copy.
  auto konfig = [&](auto aendern) {
    return [gut, aendern](const Client& c) {
      dravobus::BoosterConfigCommand k = gut;
      aendern(k);
      return fehlerVon(c.SetBoosterConfig(kEp, k));
    };
  };
  const std::vector<Fall> faelle = {
      {konfig([](auto& k) { k.Sensitivity = 25; }),
       "Empfindlichkeit muss 10, 20, 30, 40 oder 50 sein"},
      // The sensitivity is checked before the shutdown time.
      {konfig([](auto& k) {
         // Both fields are wrong here, so the text shows which check comes first.
         k.Sensitivity = 0;
         k.ShutdownSeconds = 99;
       }),
       "Empfindlichkeit muss 10, 20, 30, 40 oder 50 sein"},
      {konfig([](auto& k) { k.ShutdownSeconds = 16; }),
       "Abschaltzeit muss zwischen 0 und 15 Sekunden liegen"},
      {konfig([](auto& k) { k.ShutdownSeconds = -1; }),
       "Abschaltzeit muss zwischen 0 und 15 Sekunden liegen"},
      {konfig([](auto& k) { k.MaxCurrentRaw = 256; }),
       "Maximalstrom muss zwischen 0 und 255 liegen"},
      {konfig([](auto& k) { k.MaxCurrentRaw = -1; }),
       "Maximalstrom muss zwischen 0 und 255 liegen"},
      {konfig([](auto& k) { k.Address = 64; }), "ungültige Dravo-Bus-Adresse 64"},
      {[](const Client& c) {
         // Valid addresses run from 1 to 63; 0 and 64 are the nearest values outside.
         return fehlerVon(c.SetBoosterChannels(kEp, {0, 1, 1}));
       },
       "ungültige Dravo-Bus-Adresse 0"},
      {[](const Client& c) { return fehlerVon(c.AssignModuleAddress(kEp, 64)); },
       "ungültige Dravo-Bus-Adresse 64"},
      {[](const Client& c) {
         // Seventeen bytes, one over the limit.
         return fehlerVon(c.SetModuleName(kEp, {.Address = 3, .Name = "12345678901234567"}));
       },
       "Modulname darf höchstens 16 Bytes lang sein"},
      // Nine two-byte characters are 18 bytes.
      {[](const Client& c) {
         return fehlerVon(c.SetModuleName(kEp, {.Address = 3, .Name = "ääääääääää"}));
       },
       "Modulname darf höchstens 16 Bytes lang sein"},
      {[](const Client& c) {
         // 0xFF never occurs in UTF-8. The name is only three bytes long, so the length check
         // cannot be what refuses it.
         return fehlerVon(c.SetModuleName(kEp, {.Address = 3, .Name = "ab\xff"}));
       },
       "Modulname ist kein gültiger UTF-8-Text"},
  };
  for (const Fall& f : faelle) {
    Mitschnitt m;
    EXPECT_EQ(f.aufruf(m.client()), f.fehler);
    // Nothing recorded means nothing would have reached the bus.
    EXPECT_TRUE(m.anfragen.empty()) << f.fehler;
  }
}

TEST(DravoBusBefehle, AnswersReadAsTheModuleMeantThem) {
  // The configuration: the inverted start byte, the optional current limit.
  base::Result<dravobus::BoosterConfig> k = dravobus::ParseBoosterConfig(Bytes{5, 30, 4, 0, 1}, 5);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Sensitivity, 30);
  EXPECT_EQ(k->ShutdownSeconds, 4);
  // Byte 3 is 0, which means on; byte 4, RailCom, is not inverted.
  EXPECT_TRUE(k->AutomaticStart);
  EXPECT_TRUE(k->RailCom);
  // A five-byte answer has no limit. Both fields stay empty instead of 0, because 0 is itself a
  // raw value that can be set.
  EXPECT_FALSE(k->MaxCurrentRaw);
  EXPECT_FALSE(k->MaxCurrentA);
  k = dravobus::ParseBoosterConfig(Bytes{5, 30, 4, 1, 0, 60}, 5);
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->AutomaticStart);
  EXPECT_FALSE(k->RailCom);
  EXPECT_EQ(k->MaxCurrentRaw, 60);
  // One raw step is 0.05 A, so 60 gives 3.0 A, and 41 further down gives 2.05 A.
  EXPECT_EQ(k->MaxCurrentA, 3.0);
  EXPECT_EQ(text(dravobus::ParseBoosterConfig(Bytes{5, 30, 4, 0}, 5).error()),
            "Booster-Konfiguration ist zu kurz");
  // The first byte must name the module that was asked, otherwise another booster's settings would
  // be taken for this one's.
  EXPECT_EQ(text(dravobus::ParseBoosterConfig(Bytes{6, 30, 4, 0, 0}, 5).error()),
            "Booster-Konfiguration gehört zu Adresse 6");

  Mitschnitt m;
  const Client c = m.client();
  m.antwort = {5, 20, 3, 0, 0, 41};
  base::Result<dravobus::BoosterConfig> gelesen = c.ReadBoosterConfig(kEp, 5);
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(m.anfragen.back().cmd, 0x93);
  EXPECT_EQ(m.anfragen.back().payload, Bytes{5});
  EXPECT_EQ(gelesen->MaxCurrentA, 2.05);
  // Eight characters, the length of a time written as 12:00:00.
  EXPECT_EQ(gelesen->Updated.size(), 8u);

  // One booster's outputs out of the status of all, whatever its type.
  m.antwort = {2, 3, 1, 0, 7, 2, 1};
  base::Result<std::pair<int64_t, int64_t>> kanaele = c.BoosterKanaele(kEp, 7);
  ASSERT_TRUE(kanaele);
  // The request asks for all boosters; picking out address 7 happens on the client's side.
  EXPECT_EQ(m.anfragen.back().payload, (Bytes{0xFF, 0x00}));
  EXPECT_EQ(*kanaele, (std::pair<int64_t, int64_t>{2, 1}));
  EXPECT_EQ(text(c.BoosterKanaele(kEp, 9).error()), "Booster 9 fehlt in der Statusantwort");

  // The two bytes after the address of the protocol and power reads.
  m.antwort = {10, 0x05, 0x12, 0xEE};
  EXPECT_EQ(c.BoosterTrackProtConfig(kEp, 10).value(), (std::pair<uint8_t, uint8_t>{5, 0x12}));
  EXPECT_EQ(m.anfragen.back().cmd, 0x97);
  EXPECT_EQ(c.BoosterPowerConfig(kEp, 10).value(), (std::pair<uint8_t, uint8_t>{5, 0x12}));
  m.antwort = {10, 1};
  EXPECT_EQ(text(c.BoosterTrackProtConfig(kEp, 10).error()),
            "TrackProtConfig-Antwort zu kurz (2 Bytes)");
  EXPECT_EQ(text(c.BoosterPowerConfig(kEp, 10).error()), "PowerConfig-Antwort zu kurz (2 Bytes)");

  // The application proof.
  m.antwort = {12, 0, 0};
  EXPECT_TRUE(c.AnwendungsBeweis(kEp, 12).value());
  EXPECT_EQ(m.anfragen.back().cmd, 0x98);
  m.antwort = {13, 0, 0};
  EXPECT_EQ(text(c.AnwendungsBeweis(kEp, 12).error()), "Antwort gehört zu Adresse 13");
  m.antwort = {12, 0};
  EXPECT_EQ(text(c.AnwendungsBeweis(kEp, 12).error()), "Antwort mit 2 statt 3 Bytes");
  m.typ = dravo::kBUSY;
  // The payload is still wrong in length, yet the packet type is what gets reported, so the type
  // is checked first.
  EXPECT_EQ(text(c.AnwendungsBeweis(kEp, 12).error()), "Antwort 0x23/0x98 statt ACK auf 0x98");
  // Needed because the calibration below uses the same recorder and expects an acknowledgement.
  m.typ = dravo::kACK;

  // The temperature calibration: a short acknowledgement reports nothing.
  m.antwort = {3, 1};
  base::Result<dravobus::TempCalResult> t = c.CalibrateBoosterTemperature(kEp, 3);
  ASSERT_TRUE(t);
  EXPECT_EQ(m.anfragen.back().payload, (Bytes{0xA7, 0x5C, 3}));
  EXPECT_FALSE(t->Gemeldet || t->WarAnA || t->WarAnB);
  // Byte 1 is output A, byte 2 output B, and any non-zero value counts as on: 0 gives false, 4
  // gives true.
  m.antwort = {3, 0, 4};
  t = c.CalibrateBoosterTemperature(kEp, 3);
  EXPECT_TRUE(t->Gemeldet);
  EXPECT_FALSE(t->WarAnA);
  EXPECT_TRUE(t->WarAnB);
}

// Maintenance commands put their own context before the request's error; the plain writes return
// it unchanged.
TEST(DravoBusBefehle, RequestErrorsAreWrappedOrPassedOn) {
  Mitschnitt m;
  const Client c = m.client();
  m.fehler = base::Error("keine Antwort");
  // The calls run while the table is being built, so fehler has to be set before it. Their
  // arguments must be valid, for example sensitivity 10, or the local checks would answer before
  // the request does.
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {text(c.ReadBoosterConfig(kEp, 5).error()),
       "Booster-Konfiguration konnte nicht gelesen werden: keine Antwort"},
      {text(c.SetBoosterConfig(kEp, {.Address = 5, .Sensitivity = 10}).error()),
       "Booster-Konfiguration konnte nicht gespeichert werden: keine Antwort"},
      {text(c.SetModuleName(kEp, {.Address = 5, .Name = "x"}).error()),
       "Modulname konnte nicht gespeichert werden: keine Antwort"},
      {text(c.CalibrateBoosterTemperature(kEp, 5).error()),
       "Kalibrierung ohne Bestätigung: keine Antwort"},
      {text(c.AssignModuleAddress(kEp, 5).error()),
       "Adressvergabe ohne Bestätigung: keine Antwort"},
      // The plain writes pass the request's error on as it is.
      {fehlerText(c.SetBoosterChannels(kEp, {5, 1, 1})), "keine Antwort"},
      {fehlerText(c.SetTachrinActive(kEp, 5, false)), "keine Antwort"},
  };
  for (const auto& [ist, soll] : faelle) EXPECT_EQ(ist, soll);
}

TEST_F(OstrelSim, TheModuleNameGoesOverTcpTrimmed) {
  fake.skript(0xA2, {.payload = {3}});
  // The endpoint says udp on purpose: the name is sent over TCP regardless, as the transport check
  // below shows.
  const Endpoint ep{"127.0.0.2", fake.port(), "udp"};
  base::Result<std::string> n =
      treiber->BusClient()->SetModuleName(ep, {.Address = 3, .Name = "  Keller Nord 16B \t"});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, "Keller Nord 16B");
  // Sixteen bytes after trimming still go; an empty name goes with length 0.
  ASSERT_TRUE(
      treiber->BusClient()->SetModuleName(ep, {.Address = 3, .Name = " 0123456789abcdef "}));
  // Only blanks, which trims to an empty name; that is allowed and not an error.
  ASSERT_TRUE(treiber->BusClient()->SetModuleName(ep, {.Address = 3, .Name = "   "}));
  std::vector<fakes::DravoEmpfang> a2 = anfragen(0xA2);
  ASSERT_EQ(a2.size(), 3u);
  for (const fakes::DravoEmpfang& e : a2) EXPECT_EQ(e.transport, "tcp");
  // Address 3, then the length 15, then the characters without a terminating zero.
  Bytes erst{3, 15};
  for (char ch : std::string("Keller Nord 16B")) erst.push_back(static_cast<uint8_t>(ch));
  EXPECT_EQ(fakes::nutzlast(a2[0]), erst);
  // Address and length byte plus sixteen characters.
  EXPECT_EQ(fakes::nutzlast(a2[1]).size(), 18u);
  EXPECT_EQ(fakes::nutzlast(a2[2]), (Bytes{3, 0}));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test

// The driver's identity and counters, its module-bus request, and the module-bus client's
// records, parsers and reads against the fake station.
#include <gmock/gmock.h>

#include "hilfe.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/drivers/ostrel/tabellen.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using dravobus::Module;

// Needs no station: the driver is built with a null argument and only local state and lookup
// tables are read.
TEST(OstrelTreiber, IdentityCountersAndTables) {
  std::shared_ptr<Driver> d = New(nullptr);
  EXPECT_EQ(d->ID(), "ostrel");
  // The product id decides, not the transport: id 3 is accepted below with every transport listed,
  // the empty one included.
  for (int64_t typ : {0, 9}) EXPECT_FALSE(d->Supports({.ProductID = typ})) << typ;
  for (const char* t : {"udp", "tcp", "", "sim"})
    EXPECT_TRUE(d->Supports({.ProductID = 3, .Transport = t})) << t;
  EXPECT_NE(d->BusClient(), nullptr);
  EXPECT_EQ(d->BusClient()->timeout(), 900ms);

  EXPECT_TRUE(d->UnknownEvents().empty());
  d->countStummeWiederholung(false);
  d->countStummeWiederholung(false);
  d->countStummeWiederholung(true);
  // The first number counts every call, the second only those made with true: three calls, one of
  // them true.
  EXPECT_EQ(d->StummeWiederholungen(), (std::pair<int64_t, int64_t>{3, 1}));

  // 0x11 has bits 0 and 4 set. In group 0x81 bits 0 to 3 are functions 1 to 4 and bit 4 is
  // function 0, which is why 0 comes last and is on.
  EXPECT_EQ(gruppenFunktionen(0x81, 0x11),
            (std::vector<std::pair<int, bool>>{
                {1, true}, {2, false}, {3, false}, {4, false}, {0, true}}));
  // Group 0x89 covers eight functions, 53 to 60; the next code is no group and gives an empty
  // list.
  EXPECT_EQ(functionGroup(0x89).front(), 53);
  EXPECT_EQ(functionGroup(0x89).back(), 60);
  EXPECT_TRUE(functionGroup(0x8A).empty());
  EXPECT_EQ(progResultText(7), "Decoder-UID dem Programmer (noch) nicht bekannt");
  EXPECT_EQ(mfxLeseFehlerText(255), "interner Fehler");
  EXPECT_EQ(mfxSchreibFehlerText(4), "Booster/Fahrstrom ist aus");
  // A code without an entry gives no text, so the caller has to handle the empty case.
  EXPECT_FALSE(mfxSchreibFehlerText(11));
  // Surrounding white space is ignored, but what remains must be exactly "1"; other spellings of
  // yes leave it off.
  for (const char* w : {" 1 ", "1", "\t1\n"}) EXPECT_TRUE(mfxSniffAn(w)) << w;
  for (const char* w : {"true", "11", "0", ""}) EXPECT_FALSE(mfxSniffAn(w)) << w;
}

// The same request is made twice, before and after a connection is held, and the sender's port
// tells which path it took.
TEST_F(OstrelSim, TheBusRequestGoesOneShotOrOverTheHeldConnection) {
  fake.skript(0xA3, {.payload = {3, 'A', 'b', 'c'}});
  const Bytes adr{7};
  base::Result<dravo::Packet> p =
      treiber->busRequest("127.0.0.2", fake.port(), "udp", 0xA3, adr, 900ms);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Type, 0x21);
  EXPECT_EQ(p->Cmd, 0xA3);
  EXPECT_EQ(p->Pno, 0);
  EXPECT_EQ(Bytes(p->Payload.begin(), p->Payload.end()), (Bytes{3, 'A', 'b', 'c'}));

  // From here on a held connection to the station exists, and requests to it go through that one.
  halten();
  ASSERT_TRUE(treiber->busRequest("127.0.0.2", fake.port(), "udp", 0xA3, adr, 900ms));
  // 0x9A was sent on the held connection, so its source port identifies that connection.
  std::vector<fakes::DravoEmpfang> a3 = anfragen(0xA3), abo = anfragen(0x9A);
  ASSERT_EQ(a3.size(), 2u);
  // The first request used a socket of its own; the second shares the held one's port.
  EXPECT_NE(a3[0].vonPort, abo[0].vonPort);
  EXPECT_EQ(a3[1].vonPort, abo[0].vonPort);
  EXPECT_EQ(fakes::nutzlast(a3[1]), adr);
}

TEST_F(OstrelSim, TheInventoryReadsModulesDetailsAndBoosters) {
  // The first byte is the slot count, then one byte per slot counted from 0. Slot 0 is empty. Slot
  // 1 is 0x83: type 3 with the top bit for "waiting for an address". Slot 2 is 0x4A: type 10 with
  // 0x40 for "in the bootloader".
  fake.skript(0xA0, {.payload = {0x03, 0x00, 0x83, 0x4A}});
  // A length byte of 8, then eight characters; the padding blanks are trimmed away to "Prog".
  fake.skript(0xA3, {.payload = {8, ' ', 'P', 'r', 'o', 'g', ' ', ' ', ' '}});
  // Address 2, the bootloader mark 0x7F, then the version in two half bytes: 0x12 is v1.2.
  fake.skript(0x8F, {.payload = {2, 0x7F, 0x12}});
  // A count, then address, output A and output B for each booster.
  fake.skript(0x91, {.payload = {2, 1, 1, 2, 2, 0, 1}});
  // A count, then address, voltage, current A, current B and temperature. The temperature is
  // offset by 82, so a raw 82 reads as 0.0.
  fake.skript(0x92, {.payload = {1, 1, 146, 127, 0, 82}});
  const dravobus::Endpoint ep{"127.0.0.2", fake.port(), "udp"};
  base::Result<dravobus::State> st = treiber->BusClient()->LoadInventory(ep, "ost");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->InterfaceID, "ost");
  EXPECT_EQ(st->Error, "");
  EXPECT_FALSE(st->KanaeleUngelesen);
  ASSERT_EQ(st->Modules.size(), 2u);

  const Module& b = st->Modules[0];
  EXPECT_EQ(b.Address, 1);
  EXPECT_EQ(b.TypeName, "Dravo-Booster");
  EXPECT_TRUE(b.WaitingForAddress);
  // Name and firmware stay empty because a module still waiting for its address is not asked for
  // them.
  EXPECT_EQ(b.Name, "");
  EXPECT_EQ(b.Firmware, "");
  ASSERT_TRUE(b.Booster);
  EXPECT_EQ(b.Booster->MaxCurrentA, 2.3);
  EXPECT_EQ(b.Booster->ChannelA, 1);
  EXPECT_EQ(b.Booster->VoltageV, 17.0);
  EXPECT_EQ(b.Booster->CurrentA, 2.5);
  EXPECT_EQ(b.Booster->Temperature, 0.0);
  EXPECT_EQ(b.Booster->Updated.size(), 8u);

  const Module& g = st->Modules[1];
  EXPECT_EQ(g.Address, 2);
  EXPECT_EQ(g.Kind, "prograv");
  EXPECT_TRUE(g.Bootloader);
  EXPECT_EQ(g.Name, "Prog");
  EXPECT_EQ(g.Firmware, "Bootloader v1.2");
  EXPECT_EQ(b.Booster->ChannelB, 2);
  EXPECT_EQ(g.Booster->ChannelA, 0);
  EXPECT_EQ(g.Booster->ChannelB, 1);
  // Only the module with an address had its details read.
  std::vector<fakes::DravoEmpfang> a3 = anfragen(0xA3);
  // A second 0xA3 request would mean that the waiting module had been asked as well.
  ASSERT_EQ(a3.size(), 1u);
  EXPECT_EQ(fakes::nutzlast(a3[0]), Bytes{2});
  // Outputs and measurements are each read with one request for all boosters, not one per module.
  EXPECT_EQ(fakes::nutzlast(anfragen(0x91)[0]), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(fakes::nutzlast(anfragen(0x92)[0]), Bytes{0xFF});
}

// A failed detail marks its own module and the inventory still succeeds, so one bad module does
// not hide the rest.
TEST_F(OstrelSim, ModuleErrorsStayWithTheirModule) {
  // Slot 3: a booster whose version answer names another module; slot 4: a gate of old make.
  fake.skript(0xA0, {.payload = {0x05, 0x00, 0x00, 0x00, 0x03, 0x05}});
  fake.skript(0xA3, {.payload = {1, 'X'}});
  // The script answers both modules alike, so address 7 is wrong for slot 3 and for slot 4.
  fake.skript(0x8F, {.payload = {7, 4, 2}});
  fake.skript(0x9E, {.payload = {0, 0, 87, 1, 1}});
  fake.skript(0x91, {.payload = {1, 3, 1, 1}});
  fake.nack(0x92, {});
  const dravobus::Endpoint ep{"127.0.0.2", fake.port(), "udp"};
  base::Result<dravobus::State> st = treiber->BusClient()->LoadInventory(ep, "ost");
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(st->Modules.size(), 2u);
  EXPECT_EQ(st->Modules[0].Error, "Firmware: Firmware-Antwort gehört zu Adresse 7");
  EXPECT_EQ(st->Modules[0].Firmware, "");
  // The name is kept even though the version read failed.
  EXPECT_EQ(st->Modules[0].Name, "X");
  // The gate keeps its earlier firmware error; the settings are not stored.
  EXPECT_EQ(st->Modules[1].Error, "Firmware: Firmware-Antwort gehört zu Adresse 7");
  EXPECT_FALSE(st->Modules[1].Tachrin);
  // Outputs read, measurements refused: only the measurement text.
  EXPECT_FALSE(st->KanaeleUngelesen);
  EXPECT_EQ(st->Error, "Messwerte: NACK für Kommando 0x92: vom Gerät abgelehnt (NACK)");

  // Asked directly, the same short answer gives its own error, which the inventory above did not
  // show.
  base::Result<std::optional<dravobus::TachrinData>> t =
      treiber->BusClient()->ReadTachrinConfig(ep, 4);
  ASSERT_FALSE(t);
  EXPECT_EQ(
      t.error().message(),
      "Tachrin-Konfiguration (Adresse 4): unerwartete Antwortlänge 5 (alter Vantre-Sparlin?)");
  // One byte more and the answer is accepted. Its first byte is 0 although address 4 was asked, so
  // that byte is not compared with the address.
  fake.skript(0x9E, {.payload = {0, 0, 87, 1, 1, 0}});
  t = treiber->BusClient()->ReadTachrinConfig(ep, 4);
  // Two levels: the result may hold an error, and a successful one may still hold no settings.
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->ScaleX10, 87);
  EXPECT_FALSE((*t)->TolActive);
  EXPECT_TRUE((*t)->LenActive);

  fake.nack(0x91, {});
  dravobus::State leer;
  // Measurements are requested even after the status was refused, and both errors are joined with
  // a semicolon.
  base::Result<void> r = treiber->BusClient()->RefreshBoosters(ep, &leer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Status: NACK für Kommando 0x91: vom Gerät abgelehnt (NACK); Messwerte: NACK für "
            "Kommando 0x92: vom Gerät abgelehnt (NACK)");
  EXPECT_EQ(treiber->BusClient()->RefreshBoosters(ep, nullptr).error().message(),
            "Dravo-Bus-Zustand fehlt");

  // Taken before the loop to show that a bad address is refused without any packet reaching the
  // station.
  const size_t vorher = empfangenAnzahl();
  for (int64_t a : {0, 64}) {
    t = treiber->BusClient()->ReadTachrinConfig(ep, a);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), base::sprintf("ungültige Dravo-Bus-Adresse %d", a));
  }
  EXPECT_EQ(empfangenAnzahl(), vorher);

  // While this flag is set the whole inventory fails, unlike the single read errors above, which
  // only leave a note in the state.
  treiber->fwBusy = true;
  base::Result<dravobus::State> gesperrt = treiber->BusClient()->LoadInventory(ep, "ost");
  ASSERT_FALSE(gesperrt);
  EXPECT_EQ(gesperrt.error().message(),
            "Dravo-Bus-Modulbestand konnte nicht abgefragt werden: Firmware-Update läuft — der "
            "Dravo-Bus ist gesperrt");
}

TEST(DravoBus, ParsersAndRules) {
  // The count byte claims five slots but three bytes follow; a short list is refused whole, not
  // read in part.
  base::Result<std::vector<Module>> m = dravobus::ParseModules(Bytes{5, 0, 0x83, 0x4A});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "Dravo-Bus meldet 5 Slots, liefert aber nur 3");
  EXPECT_EQ(dravobus::ParseModules(Bytes{}).error().message(), "Dravo-Bus-Antwort ist leer");
  // Slot 0 is not empty: 0x80 has the waiting bit with type 0, so it is listed as an unknown
  // device without booster data. Slot 1 is 0 and is skipped.
  m = dravobus::ParseModules(Bytes{2, 0x80, 0x00});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].Kind, "unknown");
  EXPECT_EQ((*m)[0].TypeName, "Unbekanntes Dravo-Bus-Gerät");
  EXPECT_FALSE((*m)[0].Booster);

  struct Version {
    Bytes payload;
    std::string text;
    bool bootloader;
  };
  // A second byte of 0x7F or 0x80 marks a bootloader, whose version is split into half bytes (0x34
  // is v3.4). Otherwise the two bytes are major and minor, padded to two digits. Every row is
  // parsed as the answer of module 5.
  for (const Version& v :
       std::vector<Version>{{{5, 0x7F, 0x12}, "Bootloader v1.2", true},
                            {{5, 0x80, 0x34}, "Bootloader v3.4", true},
                            {{5, 4, 2}, "v04.02", false},
                            {{7, 4, 2}, "Firmware-Antwort gehört zu Adresse 7", false},
                            {{5, 4}, "Firmware-Antwort ist zu kurz", false}}) {
    base::Result<dravobus::Version> r = dravobus::ParseModuleVersion(v.payload, 5);
    EXPECT_EQ(r ? r->text : r.error().message(), v.text);
    if (r) {
      EXPECT_EQ(r->bootloader, v.bootloader);
    }
  }
  // The length byte promises four characters and only two follow.
  EXPECT_EQ(dravobus::ParseModuleName(Bytes{4, 'a', 'b'}).error().message(),
            "Modulname-Länge 4 ist ungültig");
  EXPECT_EQ(dravobus::ParseModuleName(Bytes{}).error().message(), "Modulname-Antwort ist leer");

  struct Kal {
    int typ;
    std::string fw;
    bool boot;
    bool ja;
  };
  // Supported means type 3, version v04.02 or later, and not in the bootloader. The last row has a
  // bootloader text without the flag, and that text does not count as a version either.
  for (const Kal& k : std::vector<Kal>{{3, "v04.01", false, false},
                                       {3, "v04.02", false, true},
                                       {3, "v05.00", false, true},
                                       {3, "v04.02", true, false},
                                       {6, "v05.00", false, false},
                                       {3, "Bootloader v1.2", false, false}})
    EXPECT_EQ(dravobus::TempCalSupported({.Type = k.typ, .Firmware = k.fw, .Bootloader = k.boot}),
              k.ja)
        << k.typ << " " << k.fw;

  struct Mess {
    int typ;
    uint8_t roh;
    double strom;
  };
  // The raw current is scaled by module type: 127 is 6.35 A for type 6 (0.05 A a step) and 12.7 A
  // for type 7 (0.1 A a step).
  for (const Mess& x : std::vector<Mess>{{3, 127, 2.5}, {6, 127, 6.35}, {7, 127, 12.7}}) {
    // The booster data has to be present beforehand, since the parser fills in existing data.
    std::vector<Module> mods{{.Address = 9, .Type = x.typ, .Booster = dravobus::BoosterData{}}};
    ASSERT_TRUE(dravobus::ApplyBoosterDiagnostics(mods, Bytes{1, 9, 146, x.roh, 0, 0}, "12:00:00"));
    EXPECT_EQ(mods[0].Booster->CurrentA, x.strom) << x.typ;
    EXPECT_EQ(mods[0].Booster->CurrentB, 0.0);
    EXPECT_EQ(mods[0].Booster->VoltageV, 17.0);
    // Raw 0 minus the offset of 82.
    EXPECT_EQ(mods[0].Booster->Temperature, -82.0);
  }
  std::vector<Module> mods{{.Address = 1, .Booster = dravobus::BoosterData{}}, {.Address = 2}};
  // Two records are announced, but the bytes cover only one of five.
  EXPECT_EQ(dravobus::ApplyBoosterDiagnostics(mods, Bytes{2, 1, 0, 0, 0, 0}, "").error().message(),
            "Booster-Diagnose ist unvollständig");
  // Three records, two of them for address 1: first 1 and 0, then 2 and 2. The record for address
  // 2 is passed over and creates no booster data there.
  ASSERT_TRUE(dravobus::ApplyBoosterStatus(mods, Bytes{3, 1, 1, 0, 2, 1, 1, 1, 2, 2}));
  EXPECT_EQ(mods[0].Booster->ChannelA, 2);  // the later record wins
  EXPECT_FALSE(mods[1].Booster);
  EXPECT_EQ(dravobus::ApplyBoosterStatus(mods, Bytes{}).error().message(),
            "Booster-Status ist leer");

  for (int64_t a : {0, 64})
    EXPECT_EQ(dravobus::validateAddress(a).error().message(),
              base::sprintf("ungültige Dravo-Bus-Adresse %d", a));
  EXPECT_TRUE(dravobus::validateAddress(63));
  EXPECT_EQ(dravobus::BoosterChannelLabel(2), "KURZSCHLUSS");
  EXPECT_EQ(dravobus::BoosterChannelLabel(7), "unbekannt(7)");
  dravobus::Definition d = dravobus::DefinitionFor(3);
  // Changing the returned definition must not reach the table behind it; the next lookup still
  // finds four entries.
  d.Capabilities.push_back("x");
  EXPECT_EQ(dravobus::DefinitionFor(3).Capabilities.size(), 4u);
  // Halves round away from zero. Both inputs are exact in binary, so they are true ties; rounding
  // to even would give 0.12 and -0.2.
  EXPECT_EQ(dravobus::round(2, 0.125), 0.13);
  EXPECT_EQ(dravobus::round(1, -0.25), -0.3);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test

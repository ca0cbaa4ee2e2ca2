/*
 * Checks the text side of the ECoS protocol without any network. Lines go through a BlockLeser by
 * way of lies, and the finished blocks are compared field by field or handed on to ParseInfo,
 * ParseStatus and ParseLoks. The reader keeps its open block from line to line, so the order of
 * the lines in a case is part of what is checked. The remaining tests call the pure helpers
 * directly: building and checking commands, describing a raw line, and converting protocol names
 * and speed steps.
 */
#include "sirdal/drivers/ecos/protokoll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sirdal/drivers/ecos/lok.h"

namespace talvor::sirdal::drivers::ecos {
namespace {

// Feeds the lines and returns the completed blocks and every error text.
struct Gelesen {
  std::vector<Block> bloecke;
  std::vector<std::string> fehler;
};
Gelesen lies(const std::vector<std::string>& zeilen) {
  BlockLeser l;
  Gelesen g;
  for (const std::string& z : zeilen) {
    auto r = l.Zeile(z);
    // Zeile has three outcomes: an error, success without a block, and success with a finished
    // block. An error does not end the loop, so later lines still meet the same reader and its
    // open block.
    if (!r)
      g.fehler.push_back(r.error().message());
    else if (*r)
      g.bloecke.push_back(std::move(**r));
  }
  return g;
}

// The object ID comes first and further arguments follow after a comma and a blank. CR LF ends the
// command.
TEST(EcosProtokoll, BuildCmd) {
  EXPECT_EQ(BuildCmd("queryObjects", 27), "queryObjects(27)\r\n");
  EXPECT_EQ(BuildCmd("request", 1000, {"control", "force"}), "request(1000, control, force)\r\n");
  EXPECT_EQ(BuildCmd("set", 11, {"switch[DCC12g]"}), "set(11, switch[DCC12g])\r\n");
}

TEST(EcosProtokoll, LineBreaksInACommandAreRefused) {
  EXPECT_TRUE(befehlPruefen("get", {"status"}));
  // A line break ends a command, so the first pair would put a second one, set(1, stop), on the
  // wire. The verb is checked as well as the arguments, and a lone CR or LF is enough for a
  // refusal.
  for (auto [verb, arg] : std::vector<std::pair<std::string, std::string>>{
           {"get", "status\r\nset(1, stop)"}, {"get\n", "status"}, {"set", "go\r"}}) {
    auto r = befehlPruefen(verb, {arg});
    ASSERT_FALSE(r) << verb << arg;
    EXPECT_TRUE(r.error().is(ErrBefehlUngueltig));
  }
}

TEST(EcosProtokoll, ReplyHeaders) {
  struct Fall {
    std::string kopf;
    std::string verb;
    int64_t id;
    std::string echo;
  };
  // Odd headers still open a block instead of failing. An ID that is no number, or a header
  // without a verb, gives ID 0, and the closing bracket may be missing. Blanks around the ID are
  // skipped for the number, yet Echo keeps the text exactly as it came, without the trailing CR
  // and ">".
  for (const Fall& f : std::vector<Fall>{
           {"<REPLY queryObjects(26)>", "queryObjects", 26, "queryObjects(26)"},
           {"<REPLY get(1, status)>\r", "get", 1, "get(1, status)"},
           {"<REPLY get( 1005 ,dir)>", "get", 1005, "get( 1005 ,dir)"},
           {"<REPLY (1, status)>", "", 0, "(1, status)"},
           {"<REPLY get(x)>", "get", 0, "get(x)"},
           {"<REPLY get(7", "get", 7, "get(7"},
       }) {
    // A block is only handed out at its END line, so the header alone would return nothing.
    Gelesen g = lies({f.kopf, "<END 0 (OK)>"});
    ASSERT_EQ(g.bloecke.size(), 1u) << f.kopf;
    const Block& b = g.bloecke[0];
    EXPECT_FALSE(b.Event);
    EXPECT_EQ(b.Verb, f.verb) << f.kopf;
    EXPECT_EQ(b.ObjektID, f.id) << f.kopf;
    EXPECT_EQ(b.Echo, f.echo) << f.kopf;
  }
}

TEST(EcosProtokoll, EndLines) {
  struct Fall {
    std::string ende;
    int64_t code;
    std::string text;
  };
  // EndText is what stands between the parentheses and stays empty when there are none. Code 0
  // alone counts as OK.
  for (const Fall& f :
       std::vector<Fall>{{"<END 0 (OK)>", 0, "OK"},
                         {"<END 15 (belegt)>", 15, "belegt"},
                         {"<END 7>", 7, ""},
                         {"<END 25 (unknown option at 7)>", 25, "unknown option at 7"}}) {
    Gelesen g = lies({"<EVENT 1>", f.ende});
    ASSERT_EQ(g.bloecke.size(), 1u) << f.ende;
    EXPECT_EQ(g.bloecke[0].EndCode, f.code);
    EXPECT_EQ(g.bloecke[0].EndText, f.text);
    EXPECT_EQ(g.bloecke[0].OK(), f.code == 0);
  }
}

TEST(EcosProtokoll, ReaderKeepsItsBlockThroughBadLines) {
  // The second REPLY replaces the open block, so "verloren" never comes out. After that the
  // unclosed addr[3, the EVENT without an ID and the END without a code each give one error and
  // leave the open block as it is. The empty line is passed over silently, and 1001 addr[4] still
  // lands in the block that the last END completes.
  Gelesen g = lies({"<END 0 (OK)>",  // nothing open: ignored
                    "<REPLY get(1, info)>", "1 name[\"verloren\"]",
                    "<REPLY queryObjects(10, addr)>",  // drops the first block
                    "1000 addr[3", "<EVENT x>", "<END x>", "", "1001 addr[4]", "<END 0 (OK)>"});
  ASSERT_EQ(g.bloecke.size(), 1u);
  const Block& b = g.bloecke[0];
  EXPECT_EQ(b.Verb, "queryObjects");
  ASSERT_EQ(b.Zeilen.size(), 1u);
  EXPECT_EQ(b.Zeilen[0].ObjektID, 1001);
  // Errors arrive in the order of the lines, each quoting the line it is about. Lines ignored
  // while no block is open add nothing here.
  EXPECT_EQ(g.fehler, (std::vector<std::string>{
                          R"(Option "addr" in "1000 addr[3": schließende Klammer fehlt)",
                          R"(EVENT ohne Objekt-ID: "<EVENT x>")", R"(END ohne Code: "<END x>")"}));
}

TEST(EcosProtokoll, EventBlocks) {
  Gelesen g = lies({"<EVENT 1005>", "1005 speedstep[14]", "1005 func[3,1]", "<END 0 (OK)>",
                    "1005 speedstep[15]"});  // no block open: ignored
  ASSERT_EQ(g.bloecke.size(), 1u);
  EXPECT_TRUE(g.bloecke[0].Event);
  EXPECT_EQ(g.bloecke[0].ObjektID, 1005);
  ASSERT_EQ(g.bloecke[0].Zeilen.size(), 2u);
  // Wert returns the raw text between the brackets; splitting "3,1" into function and state is
  // left to the caller.
  EXPECT_EQ(g.bloecke[0].Zeilen[1].Wert("func"), "3,1");
  EXPECT_TRUE(g.fehler.empty());
}

TEST(EcosProtokoll, DataLines) {
  struct Fall {
    std::string zeile;
    int64_t id;
    std::vector<Option> optionen;
  };
  // Text without brackets becomes one option with an empty value, blanks included, as in "ECoS
  // 50210". Quotes protect a bracket inside them and the outer pair is removed, while doubled
  // quotes inside stay doubled. Unquoted values keep their blanks, so addr[ 3 ] gives " 3 " and
  // whoever reads the number has to trim it. A repeated option is kept twice, in order.
  for (const Fall& f : std::vector<Fall>{
           {"1 ECoS", 1, {{"ECoS", ""}}},
           {"1 ECoS 50210", 1, {{"ECoS 50210", ""}}},
           {"1000 name[\"BR ]86\"]", 1000, {{"name", "BR ]86"}}},
           {"1000 addr[3] protocol[DCC28]", 1000, {{"addr", "3"}, {"protocol", "DCC28"}}},
           {"  1000   addr[ 3 ]  addr[4] ", 1000, {{"addr", " 3 "}, {"addr", "4"}}},
           {"1000 name[\"a\"\"b\"]", 1000, {{"name", "a\"\"b"}}},
           {"1000 name[] ECoS", 1000, {{"name", ""}, {"ECoS", ""}}},
           {"5", 5, {}},
       }) {
    auto z = ParseZeile(f.zeile);
    ASSERT_TRUE(z) << f.zeile << ": " << z.error().message();
    EXPECT_EQ(z->ObjektID, f.id) << f.zeile;
    EXPECT_EQ(z->Optionen, f.optionen) << f.zeile;
  }
  // The message quotes the line without its leading blank.
  auto ohneID = ParseZeile(" x name[1]");
  ASSERT_FALSE(ohneID);
  EXPECT_EQ(ohneID.error().message(), R"(Datenzeile ohne Objekt-ID: "x name[1]")");
  // The bracket stands inside the quotes and so closes nothing, and no other one follows.
  EXPECT_FALSE(ParseZeile("1000 name[\"]\""));
}

// Puts a REPLY header before the lines and returns the single block they form. The caller must
// include the END line, otherwise no block is completed. ASSERT macros need a void function, so
// the check is an EXPECT and the empty case returns a default Block instead of reading element 0.
Block antwort(std::vector<std::string> zeilen) {
  zeilen.insert(zeilen.begin(), "<REPLY get(1, info)>");
  Gelesen g = lies(zeilen);
  EXPECT_EQ(g.bloecke.size(), 1u);
  return g.bloecke.empty() ? Block{} : g.bloecke[0];
}

TEST(EcosProtokoll, StationIdentity) {
  // The line of object 2 must not replace the device name that object 1 gave.
  auto info = ParseInfo(antwort({"1 ECoS", "1 ProtocolVersion[0.5]", "1 ApplicationVersion[4.2.13]",
                                 "1 HardwareVersion[2.1]", "2 ECoS2", "<END 0 (OK)>"}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Geraet, "ECoS");
  EXPECT_EQ(info->Protokoll, "0.5");
  EXPECT_EQ(info->Firmware, "4.2.13");
  EXPECT_EQ(info->Hardware, "2.1");
  EXPECT_TRUE(IstECoS(*info));

  // A firmware version alone is enough for a result, but the device name stays empty and so it is
  // no ECoS. A non-zero end code, or a protocol version with nothing else, gives no result at all.
  auto nurFirmware = ParseInfo(antwort({"1 ApplicationVersion[1.0]", "<END 0 (OK)>"}));
  ASSERT_TRUE(nurFirmware);
  EXPECT_FALSE(IstECoS(*nurFirmware));
  EXPECT_FALSE(ParseInfo(antwort({"1 ECoS", "<END 5 (nein)>"})));
  EXPECT_FALSE(ParseInfo(antwort({"1 ProtocolVersion[0.5]", "<END 0 (OK)>"})));

  // Case does not matter and the name may go on after "ecos", with or without a blank.
  for (auto [name, ja] : std::vector<std::pair<std::string, bool>>{
           {"ecos", true}, {"ECoS 50210", true}, {"ECOS2", true}, {"", false}, {"Zentrale", false}})
    EXPECT_EQ(IstECoS(Info{.Geraet = name}), ja) << name;
}

TEST(EcosProtokoll, StationStatus) {
  struct Fall {
    std::vector<std::string> zeilen;
    std::optional<bool> an;
  };
  // No value means the state is unknown, which callers must keep apart from off. In the case with
  // three lines HALB is skipped as unknown, GO belongs to object 2 and does not count, and STOP
  // decides. A non-zero end code makes even GO worthless.
  for (const Fall& f : std::vector<Fall>{
           {{"1 status[GO]", "<END 0 (OK)>"}, true},
           {{"1 status[ go ]", "<END 0 (OK)>"}, true},
           {{"1 status[SHUTDOWN]", "<END 0 (OK)>"}, false},
           {{"1 status[STOP]", "<END 0 (OK)>"}, false},
           {{"1 status[GO]", "<END 3 (nein)>"}, std::nullopt},
           {{"1 status[HALB]", "2 status[GO]", "1 status[STOP]", "<END 0 (OK)>"}, false},
           {{"1 info[x]", "<END 0 (OK)>"}, std::nullopt},
       })
    EXPECT_EQ(ParseStatus(antwort(f.zeilen)), f.an) << f.zeilen[0];
}

TEST(EcosProtokoll, LineDescriptions) {
  // 11 bytes before the x's, 39 of them and 10 after make 60, well over the 48 that a summary
  // keeps.
  const std::string lang = "1005 name[\"" + std::string(39, 'x') + "\"] addr[3]";
  ASSERT_EQ(lang.size(), 60u);
  struct Fall {
    std::string roh;
    std::string summary;
    std::string detail;
  };
  // The summary drops angle brackets and the line ending, and is cut after 48 bytes with an
  // ellipsis added. The detail is filled only when something was cut, and then holds the whole
  // text. In the last case 8 bytes of prefix and 40 a's make up the 48, so the cut falls before
  // the two-byte ä.
  for (const Fall& f : std::vector<Fall>{
           {"<END 0 (OK)>", "END 0 (OK)", ""},
           {"get(1, status)\r\n", "get(1, status)", ""},
           {"<", "<", ""},
           {lang, lang.substr(0, 48) + "…", lang},
           {std::string(50, 'a'), std::string(48, 'a') + "…", std::string(50, 'a')},
           {"1 name[\"" + std::string(41, 'a') + "ä\"]", "1 name[\"" + std::string(40, 'a') + "…",
            "1 name[\"" + std::string(41, 'a') + "ä\"]"},
       }) {
    Deutung d = ZeileDeuten(f.roh);
    EXPECT_EQ(d.summary, f.summary) << f.roh;
    EXPECT_EQ(d.detail, f.detail) << f.roh;
  }
}

TEST(EcosLoks, ParseLoksAndLocodesc) {
  // Objects 10 and 10000 are not locomotives and drop out even though 10000 has an address. For
  // 1005 the first addr counts, trimmed to 3, and not the later 9. An address that is no number
  // becomes 0 and the locomotive stays in the list.
  Gelesen g = lies({"<REPLY queryObjects(10, addr, protocol)>", "10 objectclass[lok]",
                    "1005 name[\"BR 86\"] addr[ 3 ] protocol[DCC28] addr[9]",
                    "1006 addr[x] protocol[MFX] locodesc[LOCO_TYPE_DIESEL, IMAGE_TYPE_INT, 5]",
                    "10000 addr[1]", "<END 0 (OK)>"});
  ASSERT_EQ(g.bloecke.size(), 1u);
  std::vector<Lok> loks = ParseLoks(g.bloecke[0]);
  ASSERT_EQ(loks.size(), 2u);
  EXPECT_EQ(loks[0].ObjektID, 1005);
  EXPECT_EQ(loks[0].Name, "BR 86");
  EXPECT_EQ(loks[0].Addr, 3);
  EXPECT_EQ(loks[0].Protokoll, "DCC28");
  EXPECT_EQ(loks[1].Addr, 0);
  EXPECT_EQ(loks[1].Bauart, "DIESEL");
  EXPECT_EQ(loks[1].BildArt, "internal");
  EXPECT_EQ(loks[1].BildNr, 5);
  // The copy still has all its lines; the end code alone makes the result empty.
  Block abgelehnt = g.bloecke[0];
  abgelehnt.EndCode = 1;
  EXPECT_TRUE(ParseLoks(abgelehnt).empty());

  struct Fall {
    std::string wert;
    Locodesc d;
  };
  // A picture needs both a known image type and a positive number, otherwise kind and number both
  // stay empty. That is why IMAGE_TYPE_INT without a number, or with -1, gives "" and 0. An empty
  // LOCO_TYPE_ is passed over and the next one is taken.
  for (const Fall& f : std::vector<Fall>{
           {"LOCO_TYPE_DIESEL, IMAGE_TYPE_INT", {"DIESEL", "", 0}},
           {"LOCO_TYPE_E, IMAGE_TYPE_USER, 12", {"E", "user", 12}},
           {"LOCO_TYPE_, LOCO_TYPE_STEAM, IMAGE_TYPE_INT, -1", {"STEAM", "", 0}},
           {"LOCO_TYPE_DIESEL, x, 5", {"DIESEL", "", 0}},
           {"", {"", "", 0}},
       }) {
    Locodesc d = parseLocodesc(f.wert);
    EXPECT_EQ(d.Bauart, f.d.Bauart) << f.wert;
    EXPECT_EQ(d.BildArt, f.d.BildArt) << f.wert;
    EXPECT_EQ(d.BildNr, f.d.BildNr) << f.wert;
  }
}

TEST(EcosLoks, ProtocolTablesAndSteps) {
  struct Proto {
    std::string name;
    std::string proto;
    int64_t stufen;
    int64_t ecos;
  };
  // DCC128 and MFX have 128 steps on the Sirdal side but 126 on the ECoS side, so the two tables
  // must not be mixed up. An unknown name gives ok false, yet ecosStufen still answers 126.
  for (const Proto& p : std::vector<Proto>{{"DCC14", "dcc", 14, 14},
                                           {" dcc28 ", "dcc", 28, 28},
                                           {"DCC128", "dcc", 128, 126},
                                           {"MM14", "motorola", 14, 14},
                                           {"MM27", "motorola", 27, 27},
                                           {"MM28", "motorola", 28, 28},
                                           {"MFX", "mfx", 128, 126},
                                           {"mfx+", "mfx", 128, 126},
                                           {"SX32", "", 0, 126}}) {
    SirdalProto s = SirdalProtokoll(p.name);
    EXPECT_EQ(s.protokoll, p.proto) << p.name;
    EXPECT_EQ(s.stufen, p.stufen) << p.name;
    EXPECT_EQ(s.ok, !p.proto.empty()) << p.name;
    EXPECT_EQ(ecosStufen(p.name), p.ecos) << p.name;
  }
  EXPECT_EQ(normProto(""), "dcc");
  EXPECT_EQ(normProto(" M3 "), "mfx");
  EXPECT_EQ(normProto("Motorola"), "motorola");

  struct Stufe {
    int64_t s, n, e, raus;
  };
  // Converts step s of n to a scale of e steps: 63 of 126 on 28 is 63 * 28 / 126 = 14. Step 1 of
  // 126 on 14 would be 0.11 but comes out as 1, so the slowest step does not turn into a stop.
  // Negative steps give 0, results are capped at e, and a zero n or e is allowed.
  for (const Stufe& f : std::vector<Stufe>{{1, 126, 14, 1},
                                           {63, 126, 28, 14},
                                           {127, 128, 126, 126},
                                           {20, 28, 28, 20},
                                           {0, 28, 28, 0},
                                           {-3, 28, 28, 0},
                                           {5, 28, 0, 0},
                                           {200, 0, 14, 14},
                                           {63, 0, 126, 63}})
    EXPECT_EQ(ecosStufe(f.s, f.n, f.e), f.raus) << f.s << "/" << f.n << " auf " << f.e;
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos

/*
 * Checks the mfx catalogue code without a server: hand-made cells go in, and the blocks, values,
 * named rows and texts read from them are compared with fixed expectations. The helpers cv, wurzel
 * and block build the cells for the block parser, which finds the blocks through a table and then
 * their entries by group and position. The staged read runs against a Decoder that answers from
 * such cells and records its calls, so a test can see which CVs were asked for. The rest covers
 * the named view, the write session and the read job.
 */
#include "server/mfxkonfig/katalog.h"
#include "server/mfxkonfig/mfxkonfig.h"

#include <gtest/gtest.h>

#include <set>

#include "base/json_codec.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Cells of one CV from its bytes by position (std::nullopt leaves a position out).
void cv(std::vector<mfxZelle>& z, int64_t c, std::vector<std::optional<int64_t>> bytes) {
  // Position p is stored under index 4 * p, so in {16, 0, 0, 0, 151} the 151 gets index 16. A
  // position left out leaves a gap; the bytes after it keep their own index.
  for (size_t p = 0; p < bytes.size(); ++p)
    if (bytes[p]) z.push_back(mfxZelle{c, int64_t(4 * p), *bytes[p]});
}

// Root block (id 5, one group of `eintraege`) with the table at CV 2.
std::vector<mfxZelle> wurzel(std::vector<std::optional<int64_t>> tabelle, int64_t eintraege = 3,
                             int64_t id = 5) {
  // The table sits at CV 2 whatever `eintraege` says, so a test can describe a root whose entries
  // stop short of it.
  std::vector<mfxZelle> z;
  cv(z, 0, {1, id, 1, 0, 1, eintraege});
  // 23 is the type byte in position 0, so callers pass just the block references: {10} becomes
  // {23, 10}, and a reference r stands for the block at CV 4 * r, here CV 40.
  tabelle.insert(tabelle.begin(), 23);
  cv(z, 2, tabelle);
  return z;
}

// Writes the header cells only. The entries follow at start + 1 up to start + gruppen * pro and
// come from separate cv() calls: two groups of three at CV 100 occupy CVs 101 to 106.
void block(std::vector<mfxZelle>& z, int64_t start, int64_t id, int64_t gruppen, int64_t pro,
           int64_t version = 1) {
  cv(z, start, {1, id, version, 0, gruppen, pro});
}

// Keeps the order of the blocks, so a comparison with its result checks the sequence as well as
// the set.
std::vector<int64_t> startsVon(const std::vector<mfxSelbstBlock>& b) {
  std::vector<int64_t> s;
  for (const auto& x : b) s.push_back(x.StartCV);
  return s;
}

TEST(MfxSelbstbeschreibung, TableCases) {
  struct Fall {
    const char* name;
    std::vector<mfxZelle> zellen;
    // std::nullopt expects no self-description at all, which is a different outcome from a list
    // that holds just the root.
    std::optional<std::vector<int64_t>> starts;
  };
  std::vector<Fall> faelle;
  {
    auto z = wurzel({10});
    block(z, 40, 1, 1, 2);
    faelle.push_back({"root and one block at CV 40", z, std::vector<int64_t>{0, 40}});
  }
  {
    // The block at CV 48 is built in full, so its absence from the result shows that the reference
    // 12 behind the 0 is not followed.
    auto z = wurzel({10, std::nullopt, 0, 12});
    block(z, 40, 1, 1, 2);
    block(z, 48, 5, 1, 2);
    faelle.push_back({"0 ends the table", z, std::vector<int64_t>{0, 40}});
  }
  {
    auto z = wurzel({10, 10});
    block(z, 40, 1, 1, 2);
    faelle.push_back({"equal values listed once", z, std::vector<int64_t>{0, 40}});
  }
  {
    // No header at CV 0 here: the list then starts with the named block and does not contain the
    // root.
    std::vector<mfxZelle> z;
    cv(z, 4, {23, 10});
    block(z, 40, 1, 1, 2);
    faelle.push_back({"CV 4 serves as table", z, std::vector<int64_t>{40}});
  }
  {
    auto z = wurzel({0});
    faelle.push_back({"table 0: root only", z, std::vector<int64_t>{0}});
  }
  {
    // The table refers to CV 40, but no cell of that block exists. The reference is dropped
    // without making the root unreadable.
    std::vector<mfxZelle> z;
    cv(z, 0, {1, 5, 1, 0, 1, 3});
    cv(z, 2, {23, 10});
    faelle.push_back({"named block absent", z, std::vector<int64_t>{0}});
  }
  {
    // The same dangling reference without a root header leaves no valid block, and the result is
    // std::nullopt instead of an empty list.
    std::vector<mfxZelle> z;
    cv(z, 4, {23, 10});
    faelle.push_back({"table names nothing valid", z, std::nullopt});
  }
  faelle.push_back({"no table", {}, std::nullopt});
  for (const Fall& f : faelle) {
    auto b = mfxSelbstbeschreibungLesen(mfxZellen::aus(f.zellen));
    // Must be an ASSERT: the comparison below dereferences both optionals and relies on them
    // agreeing.
    ASSERT_EQ(b.has_value(), f.starts.has_value()) << f.name;
    if (b) {
      EXPECT_EQ(startsVon(*b), *f.starts) << f.name;
    }
  }
}

TEST(MfxSelbstbeschreibung, BlockHeaderLimitsAndGroups) {
  struct Fall {
    std::vector<std::optional<int64_t>> kopf;
    bool gueltig;
  };
  // The size limit is on the product: 16 * 32 = 512 entries pass, 19 * 27 = 513 do not. The first
  // byte must be 1, while id, groups and entries per group must not be 0; a version of 0 is
  // accepted. A header with a byte left out is refused, whether at its end or in its middle.
  const std::vector<Fall> faelle{{{1, 5, 0, 0, 16, 32}, true},   {{1, 5, 0, 0, 19, 27}, false},
                                 {{2, 5, 0, 0, 1, 1}, false},    {{1, 0, 0, 0, 1, 1}, false},
                                 {{1, 5, 0, 0, 0, 1}, false},    {{1, 5, 0, 0, 1, 0}, false},
                                 {{1, 5, 0, 0, 1}, false},       {{1, 5, std::nullopt, 0, 1, 1}, false}};
  for (const Fall& f : faelle) {
    std::vector<mfxZelle> z;
    // No entry cells are added, so a valid header alone is enough for a block.
    cv(z, 100, f.kopf);
    EXPECT_EQ(blockAb(mfxZellen::aus(z), 100).has_value(), f.gueltig);
  }

  // Two groups of three: the entry at CV 100 + i gets Pos i - 1, and its group is Pos / 3 + 1. CV
  // 104 therefore has Pos 3 and opens group 2.
  std::vector<mfxZelle> z;
  block(z, 100, 4, 2, 3);
  for (int64_t i = 1; i <= 6; ++i)
    if (i != 2) cv(z, 100 + i, {16, i});
  cv(z, 102, {std::nullopt, 9});  // no type: no entry, the next keeps its position
  auto b = blockAb(mfxZellen::aus(z), 100);
  ASSERT_TRUE(b);
  std::vector<std::pair<int64_t, int64_t>> posGruppe;
  for (const mfxCA& ca : b->CAs) posGruppe.emplace_back(ca.Pos, ca.Gruppe);
  // Pos 1 is absent, yet CV 103 still has Pos 2 and group 1. If positions were counted over the
  // readable entries, everything behind a gap would slip towards the wrong group.
  EXPECT_EQ(posGruppe, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}}));
  // Werte is keyed by byte position, not by cell index, and leaves out the type byte: {16, 1}
  // becomes 1 -> 1.
  EXPECT_EQ(b->CAs[0].Werte, (std::map<int64_t, int64_t>{{1, 1}}));

  // With one group the entries carry group 0 instead of 1. mfxGruppenName turns 0 into an empty
  // name, so rows of such blocks get no group prefix.
  std::vector<mfxZelle> eins;
  block(eins, 100, 5, 1, 2);
  cv(eins, 101, {16});
  cv(eins, 102, {16});
  std::optional<mfxSelbstBlock> b1 = blockAb(mfxZellen::aus(eins), 100);
  ASSERT_TRUE(b1);
  for (const mfxCA& ca : b1->CAs) EXPECT_EQ(ca.Gruppe, 0);
}

TEST(MfxSelbstbeschreibung, UsedCVsSortedWithoutRepeats) {
  // The input is out of order and overlaps on purpose: the first block covers CVs 40 to 42, the
  // second 0 to 3 and the third 41 and 42 again.
  std::vector<mfxSelbstBlock> b{{40, 1, 0, 0, 1, 2, {}}, {0, 5, 0, 0, 1, 3, {}}, {41, 2, 0, 0, 1, 1, {}}};
  EXPECT_EQ(mfxGebrauchteCVs(b), (std::vector<int64_t>{0, 1, 2, 3, 40, 41, 42}));
}

// A decoder answering ReadMfxConfig from its cells, recording every call.
struct Decoder {
  std::vector<mfxZelle> zellen;
  std::vector<std::vector<int64_t>> rufe;
  std::optional<base::Error> fehler;
  // The returned function holds a pointer to this Decoder, so the Decoder must outlive it and must
  // not be moved meanwhile.
  mfxLeser leser() {
    return [this](std::vector<int64_t> cvs) -> base::Result<std::vector<mfxZelle>> {
      // Recorded before the error check, so that a failed call counts too;
      // ReaderErrorPassedOnUnchanged expects one.
      rufe.push_back(cvs);
      if (fehler) return base::fail(*fehler);
      // CVs without cells are simply absent from the answer and cause no error. The cells come
      // back in the order of `zellen`, not in that of the request.
      std::set<int64_t> w(cvs.begin(), cvs.end());
      std::vector<mfxZelle> out;
      for (const mfxZelle& c : zellen)
        if (w.contains(c.CV)) out.push_back(c);
      return out;
    };
  }
};

TEST(MfxStagedRead, ThreeCallsForRootTableAndTwoBlocks) {
  Decoder d;
  // The root has two entries, CV 1 and the table at CV 2, so both already lie within the first
  // request.
  d.zellen = wurzel({10, 12}, 2, 1);
  cv(d.zellen, 1, {16, 1});
  block(d.zellen, 40, 1, 1, 2);
  cv(d.zellen, 41, {24, 'A', 'B'});
  cv(d.zellen, 42, {16, 0, 0, 0, 151});
  block(d.zellen, 48, 5, 1, 1);
  cv(d.zellen, 49, {19, 7, 9});
  std::vector<std::string> log;
  auto r = mfxReadMitRueckfall(d.leser(), 5, [&](std::string s) { log.push_back(s); });
  ASSERT_TRUE(r) << r.error().message();
  // The calls build on each other: CVs 0 to 15 for the root and its table, then one header per
  // table reference, then the entries those headers announce.
  ASSERT_EQ(d.rufe.size(), 3u);
  EXPECT_EQ(d.rufe[0].size(), 16u);
  EXPECT_EQ(d.rufe[0].front(), 0);
  EXPECT_EQ(d.rufe[0].back(), 15);
  EXPECT_EQ(d.rufe[1], (std::vector<int64_t>{40, 48}));
  // Block 40 announces two entries and block 48 one. The root's own entries are not requested
  // again.
  EXPECT_EQ(d.rufe[2], (std::vector<int64_t>{41, 42, 49}));
  EXPECT_TRUE(log.empty());
  // Header cells come twice when the root stage read them too; here they did not.
  EXPECT_EQ(mfxSetupAusKatalog(*r), (std::map<std::string, int64_t>{{"mfxAcc", 7}, {"mfxDec", 9}}));
}

TEST(MfxStagedRead, EmptyRootFallsBackToTheFixedList) {
  Decoder d;
  // CV 78 lies outside the first request for CVs 0 to 15, so the root stage gets an empty answer.
  // The three cells can only arrive through the fixed list.
  cv(d.zellen, 78, {0, 4, 5});
  std::vector<std::string> log;
  auto r = mfxReadMitRueckfall(d.leser(), 5, [&](std::string s) { log.push_back(s); });
  ASSERT_TRUE(r);
  ASSERT_EQ(d.rufe.size(), 2u);
  EXPECT_EQ(d.rufe[1], mfxBlockCVs());
  EXPECT_EQ(d.rufe[1].size(), 15u);
  EXPECT_EQ(r->size(), 3u);
  // The fallback must leave a trace in the log, because labels from the fixed list may not fit
  // this decoder.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "mfx-Konfig-Read: Decoder (SID 5) liefert keine Selbstbeschreibung — lese die feste "
            "CV-Liste. Werte koennen falsch beschriftet sein.");
}

TEST(MfxStagedRead, ReaderErrorPassedOnUnchanged) {
  Decoder d;
  // A reader error is not taken for a decoder without self-description: there is no second call,
  // and the message arrives unaltered.
  d.fehler = base::Error("CV 300 ausserhalb 0..255");
  auto r = mfxReadMitRueckfall(d.leser(), 5, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CV 300 ausserhalb 0..255");
  EXPECT_EQ(d.rufe.size(), 1u);
}

// --- Named view ---

TEST(MfxSymbole, CatalogueAndLabels) {
  const auto& k = mfxSymbolKatalogListe();
  EXPECT_EQ(k.size(), 159u);
  // As many distinct keys as entries means that no key repeats. Labels may repeat, as the two
  // \"Lüfter\" entries show, so a label does not identify a symbol.
  std::set<std::string> keys;
  int luefter = 0, blank = 0;
  for (const auto& [key, label] : k) {
    keys.insert(key);
    luefter += label == "Lüfter";
    blank += label.ends_with(' ');
  }
  EXPECT_EQ(keys.size(), 159u);
  EXPECT_EQ(luefter, 2);
  EXPECT_EQ(blank, 3);  // two door announcements and the cutting grinder
  EXPECT_EQ(k.front().first, "000000");
  EXPECT_EQ(k.back().first, "072E06");

  struct Fall {
    int64_t b1, b2, b3;
    std::string text;
  };
  // The rows cover a first byte of 0x83 that reads as 0x03 plus \"Impuls\", a variant with its own
  // label, an unknown variant that keeps the base label and names the byte C1, a plain symbol, and
  // an unknown one. The last gives an empty text, which the named view replaces by \"unbekanntes
  // Symbol 7F 7F 00\".
  const std::vector<Fall> faelle{{0x83, 0x03, 0x00, "Spitzenbeleuchtung · Impuls"},
                                 {0x03, 0x03, 0x40, "Licht Führerstand hinten aus"},
                                 {0x05, 0x05, 0xC1,
                                  "Außenbeleuchtung/Schlusslicht · vorne · hinten · Variante C1 unbekannt"},
                                 {0x04, 0x04, 0x00, "Innenbeleuchtung"},
                                 {0x7F, 0x7F, 0x00, ""}};
  for (const Fall& f : faelle)
    EXPECT_EQ(mfxSymbolBeschriftung(mfxSymbolDeuten(f.b1, f.b2, f.b3)), f.text) << f.text;
  // The key is the three bytes as two upper-case hex digits each, in the form the catalogue uses.
  EXPECT_EQ(mfxSymbolSchluessel(0x05, 0x05, 0x80), "050580");
}

// Returns the first match in block order, or nullptr if there is none. The pointer leads into `b`
// and is valid only as long as `b` is alive and unchanged.
const mfxNamedRow* zeile(const std::vector<mfxNamedBlock>& b, std::string_view label) {
  for (const auto& nb : b)
    for (const auto& r : nb.Rows)
      if (r.Label == label) return &r;
  return nullptr;
}

TEST(MfxNamedView, FromSelfDescription) {
  // The references 10 to 18 lead to the blocks at CVs 40, 48, 56, 64 and 72. The titles come out
  // in this order, not sorted by block id.
  std::vector<mfxZelle> z = wurzel({10, 12, 14, 16, 18}, 3, 1);
  block(z, 40, 1, 1, 3);
  cv(z, 41, {16, 0, 0, 0, 151, 0, 0, 12, 34});
  // The leading blank and the zeros at the end do not belong to the name; \"Lok\" is left.
  cv(z, 42, {24, ' ', 'L', 'o', 'k', 0, 0});
  cv(z, 43, {19, 1, 2, 0});  // firmware with the fourth byte missing
  block(z, 48, 4, 1, 5, 1);
  cv(z, 49, {16, 0x03, 0x03, 0x00});
  cv(z, 50, {16, 0, 0, 0});
  cv(z, 51, {16, 0x04, 0x04, 0x00});
  cv(z, 52, {16, 0x7F, 0x7F, 0x00});
  cv(z, 53, {23, 5});
  // Two groups of two: CVs 57 and 58 belong to group 1, CVs 59 and 60 to group 2. CV 60 stays
  // without cells.
  block(z, 56, 5, 2, 2);
  cv(z, 57, {19, 7});  // deceleration not read
  // Bytes 1 and 2 are the lowest and highest speed, and the curve starts at byte 3, hence
  // CurveFrom 12. The four zeros at the end are not counted, which leaves 16 points.
  cv(z, 58, {23, 3, 200, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0});
  // The curve stops at the gap: 5 and 6 count, the 8 behind it does not, so 2 points.
  cv(z, 59, {23, 4, 210, 5, 6, std::nullopt, 8});
  block(z, 64, 6, 1, 1);
  cv(z, 65, {30, 1, 2});
  block(z, 72, 2, 1, 1);
  cv(z, 73, {17, 1});

  auto [named, herkunft] = mfxNamedBlocksMitHerkunft(z);
  EXPECT_EQ(herkunft, "decoder");
  std::vector<std::string> titel;
  for (const auto& b : named) titel.push_back(b.Title);
  // The root block holds only the table: no rows, left out.
  EXPECT_EQ(titel, (std::vector<std::string>{"Stammdaten", "Funktionen", "Fahrwerte", "Block 6",
                                             "Funktions-Verzeichnis"}));

  const auto& stamm = named[0].Rows;
  ASSERT_GE(stamm.size(), 4u);
  EXPECT_EQ(stamm[0].Label, "Decoder-Hersteller-ID");
  EXPECT_EQ(stamm[0].Display, "0.0.0.151");
  EXPECT_EQ(stamm[0].Index, 4);
  EXPECT_EQ(stamm[1].Label, "NMRA Hersteller-ID");
  EXPECT_EQ(stamm[1].Value, 151);
  EXPECT_EQ(stamm[1].Index, 16);
  EXPECT_EQ(stamm[2].Label, "Decoder-Teilenummer");
  EXPECT_EQ(stamm[2].Value, 3106);
  EXPECT_EQ(stamm[2].Index, 24);
  EXPECT_EQ(zeile(named, "Decodername")->Display, "Lok");
  // An incomplete version keeps its row but shows neither text nor value, so that no half-read
  // version is displayed.
  const mfxNamedRow* fw = zeile(named, "Firmware-Version");
  EXPECT_TRUE(fw->Display.empty());
  EXPECT_FALSE(fw->Value);

  const auto& fn = named[1].Rows;
  ASSERT_EQ(fn.size(), 5u);
  EXPECT_EQ(fn[0].Label, "F0");
  EXPECT_EQ(fn[0].Display, "Spitzenbeleuchtung");
  EXPECT_EQ(fn[1].Label, "F1");
  EXPECT_EQ(fn[1].Display, "keine Funktion");
  EXPECT_FALSE(fn[1].Roh);
  EXPECT_EQ(fn[2].Label, "F2");
  EXPECT_EQ(fn[2].Display, "Innenbeleuchtung");
  EXPECT_EQ(fn[3].Label, "F3");
  EXPECT_EQ(fn[3].Display, "unbekanntes Symbol 7F 7F 00");
  EXPECT_FALSE(fn[3].Roh);
  // An entry type without a name of its own in this block is labelled by its type in hex: 23 is
  // 0x17.
  EXPECT_EQ(fn[4].Label, "Typ 0x17");

  const mfxNamedRow* anf = zeile(named, "Gruppe 1 · Anfahrverzögerung");
  ASSERT_TRUE(anf);
  EXPECT_EQ(anf->Value, 7);
  // The entry at CV 57 exists, only its byte 2 was not read. The row therefore stays writable and
  // knows its place, index 4 * 2 = 8, while its value is empty instead of 0.
  const mfxNamedRow* brems = zeile(named, "Gruppe 1 · Bremsverzögerung");
  ASSERT_TRUE(brems);
  EXPECT_FALSE(brems->Value);
  EXPECT_TRUE(brems->Writable);
  EXPECT_EQ(brems->OptKey, "mfxDec");
  EXPECT_EQ(brems->Max, 255);
  EXPECT_EQ(brems->Index, 8);
  const mfxNamedRow* kurve = zeile(named, "Gruppe 1 · Geschwindigkeitstabelle");
  EXPECT_EQ(kurve->Display, "16 Punkte");
  EXPECT_EQ(kurve->CurveFrom, 12);
  EXPECT_EQ(zeile(named, "Gruppe 2 · Geschwindigkeitstabelle")->Display, "2 Punkte");
  EXPECT_EQ(zeile(named, "Gruppe 2 · Mindestgeschwindigkeit")->Value, 4);

  // Two setup entries: the location of the first, the value of the last.
  EXPECT_EQ(mfxOrtAusSnapshot(z, {5, 23, 1}), (mfxOrt{58, 4}));
  // mfxDec is absent because its byte was not read; it must not appear as 0. Lowest and highest
  // speed come from group 2, 4 and 210 instead of 3 and 200.
  auto werte = mfxSetupAusKatalog(z);
  EXPECT_EQ(werte, (std::map<std::string, int64_t>{
                       {"mfxAcc", 7}, {"mfxVmin", 4}, {"mfxVmax", 210}}));
  EXPECT_EQ(mfxKurveOrt(z), (mfxOrt{58, 12}));
  // A location needs only the entry, not a value that was read, so mfxDec has one here although it
  // is absent from the values above.
  EXPECT_EQ(mfxSetupOrte(z).at("mfxDec"), (mfxOrt{57, 8}));
  // These cells describe no volume entry, and CV 117 occurs nowhere in them, so this location does
  // not come from the decoder's description.
  EXPECT_EQ(mfxSetupOrte(z).at("mfxVolume"), (mfxOrt{117, 4}));

  // JSON: "value" present even when 0, the rest left out when empty.
  EXPECT_EQ(json::marshal(*zeile(named, "Gruppe 1 · Anfahrverzögerung")).value(),
            R"({"label":"Gruppe 1 · Anfahrverzögerung","value":7,"cv":57,"index":4,"writable":true,"optKey":"mfxAcc","max":255})");
  mfxNamedRow null;
  null.Value = 0;
  EXPECT_EQ(json::marshal(null).value(), R"({"label":"","value":0,"cv":0})");
  EXPECT_EQ(json::marshal(*zeile(named, "Decoder-Hersteller-ID")).value(),
            R"({"label":"Decoder-Hersteller-ID","display":"0.0.0.151","cv":41,"index":4})");
}

TEST(MfxNamedView, DirectoryTitlesFollowTheFunctionBlockVersion) {
  // A block with id 4 in version 2. The same ids are titled as directories only beside version 1,
  // so a title depends on the other blocks of the decoder.
  std::vector<mfxSelbstBlock> v2{{0, 4, 2, 0, 1, 1, {}}};
  EXPECT_EQ(mfxBlockNameImKontext(2, v2), "Block 2");
  EXPECT_EQ(mfxBlockNameImKontext(3, v2), "Block 3");
  std::vector<mfxSelbstBlock> v1{{0, 4, 1, 0, 1, 1, {}}};
  EXPECT_EQ(mfxBlockNameImKontext(2, v1), "Funktions-Verzeichnis");
  EXPECT_EQ(mfxBlockNameImKontext(6, v1), "Block 6");
  // The word depends on the block id: 4 gives \"Funktion\", 7 \"Format\", and 5 the general
  // \"Gruppe\". Group 0 gives an empty name for blocks that have a single group.
  EXPECT_EQ(mfxGruppenName(4, 3), "Funktion 3");
  EXPECT_EQ(mfxGruppenName(7, 2), "Format 2");
  EXPECT_EQ(mfxGruppenName(5, 1), "Gruppe 1");
  EXPECT_EQ(mfxGruppenName(5, 0), "");
}

TEST(MfxNamedView, FixedTableWithoutSelfDescription) {
  // No cell at CV 0 means no root header, so the labels come from the fixed table. Byte 0 is the
  // type position here too; the values start at byte 1.
  std::vector<mfxZelle> z;
  cv(z, 2, {0, 0, 0, 0, 0, 0, 0, 0x12, 0x34});
  cv(z, 3, {' ', 'B', 'R', '1', '1', '0', 'X', 0, 0});
  cv(z, 11, {0, 1, 2, 0});
  cv(z, 78, {0, 12, 30});
  auto [named, herkunft] = mfxNamedBlocksMitHerkunft(z);
  EXPECT_EQ(herkunft, "tabelle");
  ASSERT_EQ(named.size(), 4u);
  EXPECT_EQ(named[0].Title, "Root-Info");
  EXPECT_EQ(named[3].Title, "Formate");
  // The last two bytes form the number: 0x1234 is 4660.
  EXPECT_EQ(zeile(named, "Artikelnummer")->Value, 4660);
  EXPECT_EQ(zeile(named, "Decodername")->Display, "BR110X");
  EXPECT_TRUE(zeile(named, "Firmware-Version")->Display.empty());
  EXPECT_EQ(zeile(named, "Anfahrverzögerung")->Value, 12);
  EXPECT_TRUE(zeile(named, "Lautstärke")->Writable);
  // Volume and curve have no cells at all, yet the fixed table still gives them rows, so that they
  // can be written.
  EXPECT_FALSE(zeile(named, "Lautstärke")->Value);
  EXPECT_EQ(zeile(named, "Geschwindigkeitstabelle")->Display, "0 Punkte");

  // Acceleration 12 is displayed above but not accepted as a setup value: without a
  // self-description the meaning of a cell is only assumed.
  EXPECT_FALSE(mfxSetupAusKatalog(z));
  EXPECT_EQ(mfxKurveOrt(z), (mfxOrt{79, 12}));
  auto orte = mfxSetupOrte(z);
  EXPECT_EQ(orte.size(), 5u);
  for (const auto& [k, o] : mfxSetupOrteVorgabe()) EXPECT_EQ(orte.at(k), o) << k;

  // Readable self-description without any named row: labelled from the table.
  std::vector<mfxZelle> leer = wurzel({0}, 1);
  EXPECT_EQ(mfxNamedBlocksMitHerkunft(leer).second, "tabelle");
}

TEST(MfxRegisterView, TextValueAndBytes) {
  std::vector<mfxZelle> z;
  cv(z, 3, {0x4C, 0x6F, 0x6B, 0x00});
  // 65 would be a printable letter, but a single byte is shown as a number, not as text.
  cv(z, 8, {65});
  // 200 is no plain text character, so the row shows the first byte, 3, as its value and leaves
  // the text empty.
  cv(z, 9, {3, 200});
  auto b = mfxGroupCells(z);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Title, "Decoder-Register");
  ASSERT_EQ(b[0].Rows.size(), 3u);
  EXPECT_EQ(b[0].Rows[0].Label, "Decodername");
  EXPECT_EQ(b[0].Rows[0].Text, "Lok");
  EXPECT_EQ(b[0].Rows[0].Bytes, (json::List<int64_t>{0x4C, 0x6F, 0x6B, 0}));
  EXPECT_EQ(b[0].Rows[1].Value, 65);
  EXPECT_TRUE(b[0].Rows[1].Text.empty());
  EXPECT_EQ(b[0].Rows[2].Value, 3);
  EXPECT_TRUE(b[0].Rows[2].Text.empty());
}

// --- Stores ---

TEST(MfxStores, SessionBudgetAndAge) {
  const base::Time t0 = base::Time::fromUnix(1'700'000'000);
  const mfxSchreibZiel ziel{"l1", "cs", "0x12ab", 5, 62};
  mfxWriteSession s{"l1", "cs", "0x12ab", 5, 62, 7, t0, 110};
  // The limit is 120 operations per session: 110 used plus 10 fit, plus 11 do not.
  EXPECT_TRUE(usableFor(s, ziel, 10, t0));
  EXPECT_FALSE(usableFor(s, ziel, 11, t0));
  s.opsUsed = 0;
  // By count alone 14 operations would fit now. They are refused because of the session's age: 500
  // s after t0 there is time left for 13.
  EXPECT_TRUE(usableFor(s, ziel, 13, t0.add(500s)));
  EXPECT_FALSE(usableFor(s, ziel, 14, t0.add(500s)));
  mfxSchreibZiel andere = ziel;
  // One digit of the UID differs. A single operation fits any budget here, so the refusal comes
  // from the identity alone.
  andere.uidStr = "0x12ac";
  EXPECT_FALSE(usableFor(s, andere, 1, t0));
  EXPECT_FALSE(usableFor(std::nullopt, ziel, 1, t0));
}

TEST(MfxStores, ConfirmedPairsAndShortText) {
  sirdal::driver::MfxLogicalField f;
  f.Kind = 2;
  EXPECT_TRUE(mfxBestaetigtPaare(f).empty());
  // Bit 0 marks the acceleration and bit 4 the volume. Without a set bit a field's number is not
  // taken as confirmed, so a 0 cannot slip in as a value.
  f.ValidMask = 1 | 16;
  f.Acc = 5;
  f.Volume = 3;
  EXPECT_EQ(mfxBestaetigtPaare(f), (std::map<std::string, int64_t>{{"mfxAcc", 5}, {"mfxVolume", 3}}));
  // The mask and values stay as they were; the other kind alone makes the result empty.
  f.Kind = 1;
  EXPECT_TRUE(mfxBestaetigtPaare(f).empty());
  EXPECT_EQ(mfxWerteKurz(std::map<std::string, int64_t>{{"mfxVolume", 3}, {"mfxAcc", 5}}),
            "Anfahren 5, Lautstaerke 3");
  EXPECT_EQ(mfxWerteKurz(std::nullopt), "keine");
  EXPECT_EQ(mfxOptionenText({{"mfxDec", 30}, {"mfxAcc", 12}}), "map[mfxAcc:12 mfxDec:30]");
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

TEST(MfxCfgReadJob, ReaderReportsMapOntoTheProgressRecord) {
  mfxCfgReadJob job("mfxcfg-1", "br86", base::withCancel(base::Context::background()).cancel,
                    base::realClock());
  // The second part of the snapshot counts changes: 1 at the start, 3 after two reports. A stream
  // can tell from it whether there is something new to send.
  auto [m0, s0] = job.snapshot();
  EXPECT_EQ(s0, 1);
  EXPECT_EQ(m0.state, "queued");
  EXPECT_EQ(m0.status, "Auftrag wird gestartet …");
  sirdal::driver::MfxConfigProgress p;
  p.State = 2;
  p.Phase = 2;
  p.CurrentValid = true;
  p.CurrentCV = 7;
  p.CurrentIndex = 8;
  job.bericht(p);
  p.State = 9;  // unknown: running
  p.Phase = 9;  // unknown: no name, the status stays
  // The 99 set next must be ignored while this is false, so the record keeps CV 7 and index 8.
  p.CurrentValid = false;
  p.CurrentCV = 99;
  job.bericht(p);
  auto [m, s] = job.snapshot();
  EXPECT_EQ(s, 3);
  EXPECT_EQ(m.state, "running");
  EXPECT_EQ(m.phase, "");
  EXPECT_EQ(m.status, "Lese Wurzelblock …");
  EXPECT_EQ(m.currentCV, 7);
  EXPECT_EQ(m.currentIndex, 8);
  EXPECT_FALSE(m.done);
  EXPECT_TRUE(job.active());
  job.finish(0, base::Error("CRC des Datensatzes passt nicht"));
  auto [f, sf] = job.snapshot();
  EXPECT_TRUE(f.done);
  EXPECT_EQ(f.state, "failed");
  EXPECT_EQ(f.err, "CRC des Datensatzes passt nicht");
  EXPECT_FALSE(job.active());
  // A count of 0 cells is left out of the JSON.
  EXPECT_EQ(json::marshal(f).value().find("cells"), std::string::npos);
}

}  // namespace
}  // namespace talvor::server

/*
 * Checks how a contact address typed as text is parsed into two numbers, reduced to one key and
 * turned into display text. One table runs Lies, Norm, Schluessel and ZeigeText on the same input,
 * so the four must agree; a second test feeds Zeige numbers at the range edges.
 */
#include "sirdal/melderadresse/melderadresse.h"

#include <gtest/gtest.h>

namespace talvor::sirdal::melderadresse {
namespace {

struct Fall {
  std::string text;
  bool ok;
  // Compared only when ok is true; rejected rows hold 0 as filler.
  int64_t modul, kontakt;
  std::string schluessel, zeige;
};

TEST(Melderadresse, Notations) {
  const std::string nb = "\xc2\xa0";
  // LocoNet n becomes module 10000 + n, contact 1, for n from 1 to 4096; CAN m.k becomes 20000 +
  // m, contact k. So 10012.1 is shown as LocoNet 12, while 10012.2 stays plain.
  const Fall faelle[] = {
      {"3.5", true, 3, 5, "3.5", "3.5"},
      {" 03 . 05 ", true, 3, 5, "3.5", "3.5"},
      {"\t03\t.\t05\t", true, 3, 5, "3.5", "3.5"},
      {nb + "03" + nb + "." + nb + "05" + nb, true, 3, 5, "3.5", "3.5"},
      {"0.1", true, 0, 1, "0.1", "0.1"},
      {"3.0", false, 0, 0, "3.0", "3.0"},
      {"LocoNet 12", true, 10012, 1, "10012.1", "LocoNet 12"},
      {"ln4096", true, 14096, 1, "14096.1", "LocoNet 4096"},
      {"LN5", true, 10005, 1, "10005.1", "LocoNet 5"},
      {"L 4097", false, 0, 0, "L 4097", "L 4097"},
      {"l 0", false, 0, 0, "l 0", "l 0"},
      {"10012.1", true, 10012, 1, "10012.1", "LocoNet 12"},
      {"10012.2", true, 10012, 2, "10012.2", "10012.2"},
      {"CAN 3.2", true, 20003, 2, "20003.2", "CAN 3.2"},
      {"c 255.8", true, 20255, 8, "20255.8", "CAN 255.8"},
      {" can 256.1 ", false, 0, 0, "can 256.1", "can 256.1"},
      {"can 3.9", false, 0, 0, "can 3.9", "can 3.9"},
      {"1234567890.1", false, 0, 0, "1234567890.1", "1234567890.1"},
      {"123456789.1", true, 123456789, 1, "123456789.1", "123456789.1"},
      {"  Block A ", false, 0, 0, "Block A", "Block A"},
      {"3.5x", false, 0, 0, "3.5x", "3.5x"},
      {"", false, 0, 0, "", ""},
      {"3 .", false, 0, 0, "3 .", "3 ."},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.text);
    auto a = Lies(f.text);
    ASSERT_EQ(a.has_value(), f.ok);
    if (a) {
      EXPECT_EQ(a->Modul, f.modul);
      EXPECT_EQ(a->Kontakt, f.kontakt);
      EXPECT_EQ(Norm(f.text), f.schluessel);
    } else {
      // Rejected text has no Norm, yet Schluessel and ZeigeText still return it, trimmed at both
      // ends.
      EXPECT_FALSE(Norm(f.text));
    }
    EXPECT_EQ(Schluessel(f.text), f.schluessel);
    EXPECT_EQ(ZeigeText(f.text), f.zeige);
  }
}

TEST(Melderadresse, DisplayRanges) {
  EXPECT_EQ(Zeige(10000, 1), "10000.1");
  EXPECT_EQ(Zeige(20000, 1), "20000.1");
  EXPECT_EQ(Zeige(14096, 1), "LocoNet 4096");
  EXPECT_EQ(Zeige(14097, 1), "14097.1");
  EXPECT_EQ(Zeige(20255, 8), "CAN 255.8");
  // Contact 9 is outside CAN's 1 to 8, so the plain form is used.
  EXPECT_EQ(Zeige(20003, 9), "20003.9");
}

}  // namespace
}  // namespace talvor::sirdal::melderadresse

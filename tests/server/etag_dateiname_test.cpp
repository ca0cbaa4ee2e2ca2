/*
 * Pins the exact strings of the entity tag helpers and the file name cleaner, which are called
 * directly without a server. The If-None-Match and file name rules are tables of input and
 * expected result, and each failure prints the input of its row.
 */
#include <gtest/gtest.h>

#include "server/dateiname.h"
#include "server/etag.h"

namespace talvor::server {
namespace {

TEST(ETag, ContentTagIsTheDigestPrefixInQuotes) {
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(inhaltsETag("abc"), "\"ba7816bf8f01cfea\"");
  EXPECT_EQ(inhaltsETag("{\"a\":1}"), inhaltsETag("{\"a\":1}"));
  EXPECT_NE(inhaltsETag("{\"a\":1}"), inhaltsETag("{\"a\":2}"));
  // Sixteen hex digits and two quotes make 18, even for an empty body.
  EXPECT_EQ(inhaltsETag("").size(), 18u);
}

TEST(ETag, IfNoneMatchRule) {
  const std::string tag = "\"ba7816bf8f01cfea\"";
  struct Fall {
    std::string header;
    bool passt;
  };
  // A star counts only when alone, a list matches if one entry does, and the weak prefix must be a
  // capital W.
  for (const Fall& f : {
           Fall{"", false},
           Fall{"   ", false},
           Fall{"*", true},
           Fall{" * ", true},
           Fall{tag, true},
           Fall{" " + tag + " ", true},
           Fall{"W/" + tag, true},
           Fall{"\"0000000000000000\", W/" + tag, true},
           Fall{"\"0000000000000000\"", false},
           Fall{"ba7816bf8f01cfea", false},
           Fall{"w/" + tag, false},
           Fall{"*, \"x\"", false},
           Fall{",", false},
       }) {
    EXPECT_EQ(etagPasst(f.header, tag), f.passt) << f.header;
  }
}

TEST(ETag, RevisionTagHoldsTheStartTime) {
  base::Time start = base::Time::fromUnix(1766300000, 123456789);
  EXPECT_EQ(revisionsETag("pins", start, 7), "\"pins-1766300000123456789-7\"");
  // The revision stays 7, so the start time alone must keep a tag from an earlier run from
  // matching.
  base::Time neustart = start.add(std::chrono::seconds(1));
  EXPECT_NE(revisionsETag("pins", neustart, 7), revisionsETag("pins", start, 7));
}

TEST(Dateiname, SafeFileName) {
  struct Fall {
    std::string name, sicher;
  };
  // Each forbidden character becomes its own underscore, so six give six; blank, "." and ".." fall
  // back to the default name.
  for (const Fall& f : {
           Fall{"  Meine Anlage  ", "Meine Anlage"},
           Fall{"a/b:c?d", "a_b_c_d"},
           Fall{"\\*\"<>|", "______"},
           Fall{"Anlage v1.2.Final", "Anlage v1.2.Final"},
           Fall{"   ", "Dravo-TALVOR-Projekt"},
           Fall{"", "Dravo-TALVOR-Projekt"},
           Fall{"..", "Dravo-TALVOR-Projekt"},
           Fall{" . ", "Dravo-TALVOR-Projekt"},
           Fall{"...x", "...x"},
       }) {
    EXPECT_EQ(safeFileName(f.name), f.sicher) << f.name;
  }
}

}  // namespace
}  // namespace talvor::server

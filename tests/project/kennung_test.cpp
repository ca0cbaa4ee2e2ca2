/*
 * Checks the identifier computed from a project and its path: sixteen lower-case hex digits, the
 * same for the same input. A renamed locomotive leaves it alone, while another path, locomotive
 * count or project name changes it.
 */
#include "project/kennung.h"

#include <gtest/gtest.h>

#include "project/fixtures.h"

namespace talvor::project {
namespace {

using namespace testing;

TEST(ProjektKennung, ChangesWithTheOutlineOnly) {
  File f;
  f.SchemaVersion = 15;
  f.Project.Name = "Anlage";
  f.Project.Created = "2024-05-31";
  f.Locos = {lok("l1", "alt")};
  const std::string k = projektKennungFuer(&f, "/p/a");
  ASSERT_EQ(k.size(), 16u);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(projektKennungFuer(&f, "/p/a"), k);

  f.Locos[0].Name = "neu";
  EXPECT_EQ(projektKennungFuer(&f, "/p/a"), k);
  EXPECT_NE(projektKennungFuer(&f, "/p/b"), k);

  // Each variant is a copy of f, so it differs from the base of k in one point only.
  File mehr = f;
  mehr.Locos.push_back(lok("l2"));
  EXPECT_NE(projektKennungFuer(&mehr, "/p/a"), k);
  File umbenannt = f;
  umbenannt.Project.Name = "Andere";
  EXPECT_NE(projektKennungFuer(&umbenannt, "/p/a"), k);

  EXPECT_EQ(projektKennungFuer(nullptr, "/p/a"), "");
}

}  // namespace
}  // namespace talvor::project

/*
 * Checks which layout objects the blocks of a set of plans refer to, how those references are
 * listed and found by object, and how one is written as JSON. Plans are built by small helpers,
 * and the results are flattened to strings so that content and order are compared together.
 */
#include "ablauf/bindungen.h"

#include <gtest/gtest.h>

namespace talvor::ablauf {
namespace {

Baustein bs(std::string id, std::string art, std::string objekt = "", std::string detail = "",
            std::map<std::string, std::string> werte = {}) {
  Baustein b;
  b.ID = std::move(id);
  b.Art = std::move(art);
  b.Objekt = std::move(objekt);
  b.Detail = std::move(detail);
  b.Werte = std::move(werte);
  return b;
}

Plan plan(std::string id, std::string name, std::vector<Baustein> b) {
  Plan p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.Aktiv = true;
  p.Bausteine = std::move(b);
  return p;
}

// One line per binding, as plan name/block/field=object. The plan name comes from the binding, so
// a replacement name shows up here too.
std::vector<std::string> objekte(const std::vector<Bindung>& bs) {
  std::vector<std::string> aus;
  for (const Bindung& b : bs)
    aus.push_back(b.PlanName + "/" + b.Baustein + "/" + b.Feld + "=" + b.Objekt);
  return aus;
}

TEST(Bindungen, ObjectDetailAndListValuesSortedByPlanName) {
  // Given in reverse order to show the sorting. Plan "a" yields nothing: one block has an unknown
  // kind, the other an empty object. Objects are trimmed, and the list "zug:1,, zug:2 " gives two
  // bindings, its empty entry being dropped.
  const std::vector<Plan> plaene = {
      plan("z", "Zeta", {bs("f", "lokfunktion", " lok:7 ", "F2")}),
      // No name: sorted by "Ablauf p7", between "Ablauf a" and "Zeta".
      plan("p7", "  ", {bs("b", "block", "block:B1", "", {{"zug", "zug:1,, zug:2 "}})}),
      plan("a", "Ablauf a", {bs("x", "gibtsnicht", "lok:7"), bs("m", "melder", "")}),
  };
  const std::vector<Bindung> alle = Bindungen(plaene);
  EXPECT_EQ(objekte(alle), (std::vector<std::string>{
                               "Ablauf p7/b/objekt=block:B1",
                               "Ablauf p7/b/zug=zug:1",
                               "Ablauf p7/b/zug=zug:2",
                               "Zeta/f/objekt=lok:7",
                               "Zeta/f/detail=F2",
                           }));
  EXPECT_EQ(alle[0].Art, "block");
  EXPECT_EQ(alle[0].PlanID, "p7");
  EXPECT_EQ(alle[1].FeldName, "nur diese Züge");
  EXPECT_EQ(alle[3].FeldName, "Lok");
  EXPECT_EQ(alle[3].Rolle, "aktor");
  // The detail is a binding of its own with its own kind, beside that of the locomotive.
  EXPECT_EQ(alle[4].Art, "funktion");

  // One object, found without regard to letter case; a blank object finds nothing.
  EXPECT_EQ(objekte(BindungenFuer(plaene, " LOK:7 ")),
            (std::vector<std::string>{"Zeta/f/objekt=lok:7"}));
  EXPECT_TRUE(BindungenFuer(plaene, "  ").empty());
}

TEST(Bindungen, JsonKeysAllSent) {
  Bindung b;
  b.Objekt = "lok:7";
  // Empty strings and false are written out too, and the exact text also fixes the order of the
  // keys.
  EXPECT_EQ(*json::marshal(b),
            R"({"objekt":"lok:7","art":"","feld":"","feldName":"","rolle":"","planId":"",)"
            R"("planName":"","planAktiv":false,"baustein":"","bausteinName":""})");
}

}  // namespace
}  // namespace talvor::ablauf

// The access password, its lock-outs, and "access.json".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/zugriff/fixture.h"
#include "base/json.h"
#include "safefile/safefile.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// A file that cannot be read gives an empty string, the same as an empty file. Where absence
// matters, the tests ask the file system instead.
std::string lesen(const std::string& pfad) {
  base::Result<std::string> b = safefile::ReadFile(pfad);
  return b ? *b : std::string();
}

// Three browsers face the same password: a remote observer, a remote administrator and a local
// one. The password grants edit, which raises the first and leaves the other two at admin.
TEST_F(RegistryFixture, PasswordRaisesARemoteRoleButNeverLowersOne) {
  auto reg = neu();
  std::string beob = neueSitzung(*reg, true);
  std::string verw = neueSitzung(*reg, true);
  std::string lokal = neueSitzung(*reg, false);
  ASSERT_TRUE(reg->setRole(verw, "admin"));
  // Seven characters, one short of the minimum. The refused call leaves no password behind, as the
  // next check shows.
  EXPECT_THAT(reg->setAccessPassword("1234567", "edit").error().message(),
              HasSubstr("mindestens 8 Zeichen"));
  EXPECT_EQ(reg->unlockWithPassword(beob, "192.168.1.77", "x").error().message(),
            "es ist kein Zugriffs-Passwort gesetzt");
  // Blanks around a new password are cut off, so "geheim123" is what counts. At unlock the input
  // is taken as typed, which is why the same text with its blanks is wrong there.
  ASSERT_TRUE(reg->setAccessPassword("  geheim123  ", "edit"));
  EXPECT_EQ(reg->accessPolicy().passwordRole, "edit");

  EXPECT_EQ(reg->unlockWithPassword(beob, "192.168.1.77", "  geheim123  ").error().message(),
            "Passwort falsch")
      << "blanks typed at unlock count";
  base::Result<BrowserSession> s = reg->unlockWithPassword(beob, "192.168.1.77", "geheim123");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->role, "edit");
  EXPECT_EQ(reg->unlockWithPassword(verw, "192.168.1.78", "geheim123")->role, "admin");
  EXPECT_EQ(reg->unlockWithPassword(lokal, "127.0.0.1", "geheim123")->role, "admin");
  // The right password does not help an id that the registry does not know.
  EXPECT_EQ(reg->unlockWithPassword("unbekannt1234567", "1.2.3.4", "geheim123").error().message(),
            "Browser-Sitzung nicht gefunden");

  // "observe" or an unknown role grants "operate"; blanks only remove the password.
  ASSERT_TRUE(reg->setAccessPassword("geheim123", "chef"));
  EXPECT_EQ(reg->accessPolicy().passwordRole, "operate");
  ASSERT_TRUE(reg->setAccessPassword("   ", "edit"));
  EXPECT_FALSE(reg->accessPolicy().passwordSet);
  // Without a password the role it would grant is left out of the JSON, not written as an empty
  // string.
  EXPECT_EQ(*json::marshal(reg->accessPolicy()),
            R"({"editingMode":"host_only","passwordSet":false})");
}

TEST_F(RegistryFixture, WrongPasswordsLockOutByTheTable) {
  auto reg = neu();
  std::string id = neueSitzung(*reg, true);
  ASSERT_TRUE(reg->setAccessPassword("geheim123", "operate"));
  // Makes one wrong attempt from the given address and returns the message. The session stays the
  // same throughout, so differences come from the address and the clock.
  auto versuch = [&](std::string_view wer) {
    base::Result<BrowserSession> r = reg->unlockWithPassword(id, wer, "falsch!!");
    return r ? std::string("ok") : r.error().message();
  };
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(versuch("10.0.0.1"), "Passwort falsch") << i;
  // The fifth failure is still answered as a wrong password, but it starts the lock of 30 s that
  // the next attempt meets.
  EXPECT_EQ(versuch("10.0.0.1"), "Passwort falsch");
  EXPECT_EQ(versuch("10.0.0.1"), "zu viele Fehlversuche — bitte 30 s warten");
  // The fixture's clock is moved by hand. After 10 of the 30 seconds, 20 are left, which is also
  // the first wait in the loop below.
  uhr.sleep(10s);
  EXPECT_EQ(versuch("10.0.0.1"), "zu viele Fehlversuche — bitte 20 s warten");
  EXPECT_EQ(versuch("10.0.0.2"), "Passwort falsch") << "other addresses are not held";
  // 6th to 10th failure: 60, 120, 240, 480 and then 600 s.
  int vorher = 20;
  // Each round waits out the previous lock, fails once and reads the new lock from a further
  // attempt. Locks double up to 480 and then stay at 600. Attempts refused during a lock do not
  // count as failures, or the steps would be skipped. In all there are 5 + 1 + 6 = 12 counted
  // failures, below the 20 that would hold the whole network.
  for (int sperre : {60, 120, 240, 480, 600, 600}) {
    // Waiting exactly the announced time is enough; the lock is over at its last second.
    uhr.sleep(std::chrono::seconds(vorher));
    vorher = sperre;
    ASSERT_EQ(versuch("10.0.0.1"), "Passwort falsch");
    EXPECT_EQ(versuch("10.0.0.1"),
              "zu viele Fehlversuche — bitte " + std::to_string(sperre) + " s warten");
  }
}

TEST_F(RegistryFixture, TwentyFailuresAnywhereHoldTheWholeNetwork) {
  auto reg = neu();
  std::string id = neueSitzung(*reg, true);
  ASSERT_TRUE(reg->setAccessPassword("geheim123", "operate"));
  // Each failure comes from a different address, so no single address reaches its own lock at
  // five. The twentieth is still answered as a plain wrong password.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(
        reg->unlockWithPassword(id, "10.0.1." + std::to_string(i), "falsch").error().message(),
        "Passwort falsch");
  // A new address with the right password is held as well, so the hold is decided before the
  // password is looked at.
  EXPECT_EQ(reg->unlockWithPassword(id, "10.0.2.1", "geheim123").error().message(),
            "zu viele Fehlversuche im Netz — bitte 60 s warten");
  uhr.sleep(60s);
  EXPECT_TRUE(reg->unlockWithPassword(id, "10.0.2.1", "geheim123"));
}

TEST_F(RegistryFixture, LockOutsLiveInMemoryOnly) {
  std::string id;
  {
    auto reg = neu();
    id = neueSitzung(*reg, true);
    ASSERT_TRUE(reg->setAccessPassword("geheim123", "edit"));
    for (int i = 0; i < 5; ++i) (void)reg->unlockWithPassword(id, "10.0.0.1", "falsch");
    // Even the right password is refused while the address is locked.
    EXPECT_THAT(reg->unlockWithPassword(id, "10.0.0.1", "geheim123").error().message(),
                HasSubstr("bitte 30 s warten"));
  }
  // A second registry reads the same file after the first has ended. The clock has not moved, so
  // the unlock succeeds because the lock was not stored and not because it ran out; the password
  // itself was.
  auto reg = neu();
  beruehren(*reg, id, true);
  base::Result<BrowserSession> s = reg->unlockWithPassword(id, "10.0.0.1", "geheim123");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->role, "edit");
}

TEST_F(RegistryFixture, AChangeDuringTheCheckRefusesIt) {
  auto reg = neu();
  std::string id = neueSitzung(*reg, true);
  ASSERT_TRUE(reg->setAccessPassword("geheim123", "edit"));
  browserSessionRegistry* r = reg.get();
  bool einmal = false;
  // The hook calls back into the registry in the middle of a check. That works only because no
  // lock is held during the derivation.
  reg->setSchluesselAbleitung([&](std::string_view pw, std::string_view salt, uint64_t, uint32_t,
                                  uint32_t) -> base::Result<std::string> {
    if (!einmal) {
      // Set before the nested call, because setting a password derives its key through this same
      // hook; otherwise the hook would call itself without end.
      einmal = true;
      // A new password while the old one is being checked.
      EXPECT_TRUE(r->setAccessPassword("anderes123", "edit"));
    }
    std::string k = std::string(pw) + "|" + std::string(salt);
    // Brings the cheap key to a fixed 32 characters, cutting or filling up with '#' as needed.
    k.resize(32, '#');
    return k;
  });
  // The password was right when the check began, yet the answer is neither success nor a wrong
  // password: the result belongs to a password that is no longer set.
  EXPECT_EQ(reg->unlockWithPassword(id, "10.0.0.1", "geheim123").error().message(),
            "das Zugriffs-Passwort wurde gerade geändert — bitte neu versuchen");
}

TEST_F(RegistryFixture, AccessFileKeepsRolesBlocksAndTheScryptKey) {
  std::string beob, gesperrt;
  {
    auto reg = neu();
    // The real derivation is used so that the stored key and its parameters belong together. The
    // registry that reads the file later needs the same one to accept the password.
    reg->setSchluesselAbleitung(scryptSchluessel);
    beob = neueSitzung(*reg, true);
    gesperrt = neueSitzung(*reg, true);
    ASSERT_TRUE(reg->setRole(beob, "operate"));
    ASSERT_TRUE(reg->kick(gesperrt));
    ASSERT_TRUE(reg->setAccessPassword("geheim123", "edit"));
    reg->setEditingMode("approved_live");
  }
  std::string datei = lesen(pfad());
  EXPECT_THAT(datei, Not(HasSubstr("geheim123")));
  EXPECT_NE(datei.back(), '\n');
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(pfad() + ".tmp"));
  json::Value v;
  ASSERT_TRUE(json::unmarshal(datei, v));
  const json::Value::Object& o = v.asObject();
  EXPECT_EQ(o.at("version").asNumber(), 2);
  EXPECT_EQ(o.at("editingMode").asString(), "approved_live");
  const json::Value::Object& pw = o.at("password").asObject();
  EXPECT_EQ(pw.at("n").asNumber(), 32768);
  EXPECT_EQ(pw.at("r").asNumber(), 8);
  EXPECT_EQ(pw.at("p").asNumber(), 1);
  // In padded Base64, 32 bytes make 44 characters: ten groups of three bytes, and a last group of
  // two that ends in a single '='.
  EXPECT_EQ(pw.at("hash").asString().size(), 44u);
  EXPECT_EQ(pw.at("salt").asString().size(), 24u);
  EXPECT_EQ(pw.at("hash").asString().back(), '=');
  EXPECT_EQ(o.at("clients").asObject().at(beob).asObject().at("role").asString(), "operate");
  EXPECT_EQ(o.at("blocked").asArray().at(0).asString(), gesperrt);
  // Only the owner may read and write the file. The mask limits the comparison to the permission
  // bits of owner, group and others.
  EXPECT_EQ(std::filesystem::status(pfad()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto reg = neu();
  reg->setSchluesselAbleitung(scryptSchluessel);
  EXPECT_EQ(beruehren(*reg, beob, true).role, "operate");
  EXPECT_TRUE(beruehren(*reg, gesperrt, true).blocked);
  EXPECT_EQ(reg->accessPolicy().editingMode, "approved_live");
  std::string neuId = neueSitzung(*reg, true);
  // One character short, to show that the key read back from the file really is compared.
  EXPECT_EQ(reg->unlockWithPassword(neuId, "10.0.0.9", "geheim12").error().message(),
            "Passwort falsch");
  EXPECT_EQ(reg->unlockWithPassword(neuId, "10.0.0.9", "geheim123")->role, "edit");

  // Unblocking and removing the password take their members out again.
  ASSERT_TRUE(reg->allow(gesperrt));
  ASSERT_TRUE(reg->setAccessPassword("", ""));
  datei = lesen(pfad());
  EXPECT_THAT(datei, Not(HasSubstr("\"blocked\"")));
  EXPECT_THAT(datei, Not(HasSubstr("\"password\"")));
}

TEST_F(RegistryFixture, AccessFileReadingRules) {
  // No registry has saved anything yet, so the folder has to be made by hand.
  std::filesystem::create_directories(std::filesystem::path(pfad()).parent_path());
  // The stream lives for this one statement only: it replaces the old content and is closed before
  // a registry reads the file.
  auto schreiben = [&](const std::string& text) { std::ofstream(pfad()) << text; };
  // Each oddity tests one reading rule: blanks around the mode are cut off, "Operate" is read as
  // operate, and the unknown role "chef" falls back to observe.
  schreiben(R"({"version":2,"editingMode":" approved_live ","clients":{
      "abcdefghijklmnop":{"role":"Operate"},"qrstuvwxyz123456":{"role":"chef"},
      "mit punkt.123456789":{"role":"admin"}},
      "password":{"hash":"AAAA","salt":"AAAA","n":0,"r":8,"p":1,"role":"edit"}})");
  {
    auto reg = neu();
    EXPECT_EQ(reg->accessPolicy().editingMode, "approved_live");
    EXPECT_FALSE(reg->accessPolicy().passwordSet) << "n 0 is no password";
    EXPECT_EQ(beruehren(*reg, "abcdefghijklmnop", true).role, "operate");
    EXPECT_EQ(beruehren(*reg, "qrstuvwxyz123456", true).role, "observe");
  }
  // Version, mode and clients are missing here and the password is still accepted. Its role
  // "observe" is read as operate, just as when a password is set.
  schreiben(R"({"password":{"hash":"AAAA","salt":"AAAA","n":2,"r":1,"p":1,"role":"observe"}})");
  EXPECT_EQ(neu()->accessPolicy().passwordRole, "operate");

  // A damaged file is set aside; the next change writes a new one.
  schreiben("kein json");
  // The output is captured around the construction because the file is read, and its damage
  // reported, at that point.
  testing::internal::CaptureStdout();
  auto reg = neu();
  std::string ausgabe = testing::internal::GetCapturedStdout();
  EXPECT_THAT(ausgabe, HasSubstr("ZUGRIFF: Zugriffsdatei " + pfad() + " ist beschädigt ("));
  EXPECT_THAT(ausgabe, HasSubstr("beiseitegelegt als .defekt"));
  EXPECT_EQ(lesen(pfad() + ".defekt"), "kein json");
  // The damaged file was moved and not copied, so nothing stands in its place until the next
  // change.
  EXPECT_FALSE(std::filesystem::exists(pfad()));
  reg->setEditingMode("host_only");
  // The 20 characters reach up to the indentation of the second member, which pins version as the
  // first one and two blanks per level.
  EXPECT_EQ(lesen(pfad()).substr(0, 20), "{\n  \"version\": 2,\n  ");
  // An empty client list is still written, unlike the blocked list and the password, which
  // disappear when there is nothing to store.
  EXPECT_THAT(lesen(pfad()), HasSubstr("\"clients\": {}"));
}

TEST_F(RegistryFixture, AFailedSaveIsReportedAndTheChangeStaysInMemory) {
  // The folder of the access file is a plain file, so nothing can be written.
  std::filesystem::create_directories(ordner.pfad());
  // A plain file in the folder's place makes saving fail for any user, even one whom permission
  // bits would not stop.
  std::ofstream(ordner.pfad() + "/Dravo-TALVOR") << "kein Ordner";
  auto reg = neu();
  std::string id = neueSitzung(*reg, true);
  // The error only says that the change was not saved; the role itself is in force, as the next
  // touch shows.
  base::Result<BrowserSession> r = reg->setRole(id, "operate");
  EXPECT_FALSE(r);
  EXPECT_EQ(beruehren(*reg, id, true).role, "operate");
  // The pair carries both outcomes: the policy now in force and the error from saving it.
  auto [policy, fehler] = reg->setEditingMode("approved_live");
  EXPECT_TRUE(fehler);
  EXPECT_EQ(policy.editingMode, "approved_live");
  // An unlock that cannot be saved takes its raise back.
  EXPECT_FALSE(reg->setAccessPassword("geheim123", "admin"));
  // The password set above counts although it could not be saved, so this unlock gets past the
  // check and fails only at saving. The role then falls back to observe, unlike the one given
  // through setRole.
  std::string zweite = neueSitzung(*reg, true);
  EXPECT_THAT(reg->unlockWithPassword(zweite, "10.0.0.1", "geheim123").error().message(),
              HasSubstr("Freischaltung konnte nicht gespeichert werden: "));
  EXPECT_EQ(beruehren(*reg, zweite, true).role, "observe");
  testing::internal::CaptureStdout();
  // A block reports success even when it is not saved; the failure appears only in the output, and
  // the browser is blocked all the same.
  EXPECT_TRUE(reg->kick(id));
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("ZUGRIFF: Browser-Sperre konnte nicht gespeichert werden: "));
  EXPECT_TRUE(beruehren(*reg, id, true).blocked);
}

}  // namespace
}  // namespace talvor::server

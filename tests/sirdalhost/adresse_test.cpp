#include "sirdalhost/adresse.h"

#include <gtest/gtest.h>

#include <map>

namespace talvor::sirdalhost {
namespace {

base::EnvLookup umgebung(std::map<std::string, std::string> werte) {
  // The map is moved into the closure, so the lookup outlives the argument. An unset name gives an
  // empty string, the same as a variable set to nothing.
  return [werte = std::move(werte)](std::string_view name) {
    auto it = werte.find(std::string(name));
    return it == werte.end() ? std::string() : it->second;
  };
}

struct Fall {
  const char* name;
  std::vector<std::string> argumente;
  std::map<std::string, std::string> env;
  std::string adresse;
  std::string warnung;
};

const std::string kUnter1024 = "unter 1024 — dafür bräuchte der Sirdal Sonderrechte";
// Starts with the parenthesis that closes the reason opened in each expected warning.
const std::string kStandard = ") — es gilt der Standard 0.0.0.0:7061";

TEST(AdresseWaehlen, Quellen) {
  // The first usable option in argument order wins: --port=8081 before --addr gives 8081. An empty
  // or missing value is passed over without a warning; an unusable one warns and the search goes
  // on, so --port 80 still lets 9001 from the environment through. A later unusable value replaces
  // the earlier warning.
  const std::vector<Fall> faelle = {
      {"nichts", {}, {}, "0.0.0.0:7061", ""},
      {"port getrennt", {"--port", "8080"}, {}, "0.0.0.0:8080", ""},
      {"port verbunden", {"--port=8080"}, {}, "0.0.0.0:8080", ""},
      {"addr einfach", {"-addr", "127.0.0.1:9000"}, {}, "127.0.0.1:9000", ""},
      {"port null", {"-port=0"}, {}, "0.0.0.0:0", ""},
      {"port 80",
       {"--port", "80"},
       {},
       "0.0.0.0:7061",
       "--port 80 ist unbrauchbar (" + kUnter1024 + kStandard},
      {"port 80 dann env",
       {"--port", "80"},
       {{"DRAVO_SIRDAL_PORT", "9001"}},
       "0.0.0.0:9001",
       "--port 80 ist unbrauchbar (" + kUnter1024 + kStandard},
      {"addr ohne doppelpunkt",
       {"--addr", "localhost"},
       {},
       "0.0.0.0:7061",
       "--addr localhost ist unbrauchbar (kein Doppelpunkt — erwartet wird etwa 0.0.0.0:7061" +
           kStandard},
      {"erste option gewinnt", {"--port=8081", "--addr=127.0.0.1:9000"}, {}, "0.0.0.0:8081", ""},
      {"leerer wert zählt nicht", {"--addr=", "--port", "8082"}, {}, "0.0.0.0:8082", ""},
      {"name am ende ohne wert", {"--port"}, {{"DRAVO_SIRDAL_PORT", "9002"}}, "0.0.0.0:9002", ""},
      {"port mit blanks", {"--port", " 8083 "}, {}, "0.0.0.0:8083", ""},
      {"env addr", {}, {{"DRAVO_SIRDAL_ADDR", " 127.0.0.1:9100 "}}, "127.0.0.1:9100", ""},
      {"env addr vor env port",
       {},
       {{"DRAVO_SIRDAL_ADDR", "127.0.0.1:9100"}, {"DRAVO_SIRDAL_PORT", "9200"}},
       "127.0.0.1:9100",
       ""},
      {"env addr kaputt, env port",
       {},
       {{"DRAVO_SIRDAL_ADDR", "x:abc"}, {"DRAVO_SIRDAL_PORT", "9000"}},
       "0.0.0.0:9000",
       "DRAVO_SIRDAL_ADDR=x:abc ist unbrauchbar (keine Zahl" + kStandard},
      {"env port kaputt ersetzt frühere warnung",
       {},
       {{"DRAVO_SIRDAL_ADDR", "x:abc"}, {"DRAVO_SIRDAL_PORT", "70000"}},
       "0.0.0.0:7061",
       "DRAVO_SIRDAL_PORT=70000 ist unbrauchbar (über 65535" + kStandard},
  };
  for (const Fall& f : faelle) {
    Adressvorschlag v = adresseWaehlen(f.argumente, umgebung(f.env));
    EXPECT_EQ(v.adresse, f.adresse) << f.name;
    EXPECT_EQ(v.warnung, f.warnung) << f.name;
  }
}

TEST(AdresseWaehlen, PortGruende) {
  // Port 0 is accepted although it is below 1024. One sign is allowed, so -5 is a number that is
  // too small, while --5 is none. The twenty-digit value exceeds 64 bits and counts as no number,
  // not as over 65535.
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"0", ""},
      {"1024", ""},
      {"65535", ""},
      {" 7061 ", ""},
      {"+8080", ""},
      {"1023", kUnter1024},
      {"-5", kUnter1024},
      {"65536", "über 65535"},
      {"70000", "über 65535"},
      {"abc", "keine Zahl"},
      {"", "keine Zahl"},
      {"80x", "keine Zahl"},
      {"99999999999999999999", "keine Zahl"},
      {"--5", "keine Zahl"},
      {"+-5", "keine Zahl"},
  };
  for (const auto& [port, grund] : faelle) EXPECT_EQ(pruefePort(port), grund) << port;
  // The port follows the last colon; splitting at the first would cut into the bracketed IPv6
  // host.
  EXPECT_EQ(pruefeAdresse("[::1]:8080"), "");
  EXPECT_EQ(pruefeAdresse(":abc"), "keine Zahl");
}

TEST(AdresseWaehlen, KurzlebigerBereich) {
  EXPECT_TRUE(KurzlebigerBereich("40000"));
  // 32768 is the first port inside the range; the leading blank is ignored.
  EXPECT_TRUE(KurzlebigerBereich(" 32768"));
  EXPECT_FALSE(KurzlebigerBereich("32767"));
  EXPECT_FALSE(KurzlebigerBereich("7061"));
  EXPECT_FALSE(KurzlebigerBereich("x"));
}

}  // namespace
}  // namespace talvor::sirdalhost

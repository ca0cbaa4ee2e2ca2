// Signals set by hand on the running engine over real HTTP: the route stores a setting in the
// layout, writes its logbook entry, and the next tick shows and sends it; bad requests change
// nothing; a reload takes the stored settings back.
#include <gtest/gtest.h>

#include "einheit/einheit.h"
#include "server/projekt/lauf.h"
#include "server/signale/signal_sim.h"
#include "server/signale/signale.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A → B → C in line; s2 (combined, no name) at B end 1 on the simulated station, "Ost" a main
// signal at A end 1, s5 a shunting signal at C end 0.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[]]}],
 "signals":[
  {"id":"s2","block":"B","endIdx":1,"art":"kombi","itf":"s","proto":"dcc",
   "basic":{"halt / vrDunkel":[{"a":20,"p":0}],"fahrt / vrHalt":[{"a":20,"p":1}]}},
  {"id":"s4","block":"A","endIdx":1,"art":"haupt","name":"Ost"},
  {"id":"s5","block":"C","endIdx":0,"art":"sperr"}]})";

// Fixture for the three tests: each starts the simulated engine with kKarte, sends settings
// through the route with hand(), and reads the result back from the layout section, the logbook
// and the log lines. abschnitt() and stell() take s->mu themselves, so tests call them without
// holding it.
class SignalHandSim : public SignalSimBasis {
 protected:
  void SetUp() override {
    starten(kKarte);
    uhr.sleep(1s);
  }
  void TearDown() override {
    // The unit switch is a free function outside the server, so it outlives a test. An ASSERT that
    // fails while miles are on leaves the test early, and without this line the next test would
    // read mph.
    einheit::Setzen(false);
    SimEngine::TearDown();
  }
  Antwort hand(const std::string& methode, const std::string& body) {
    return rufen(methode, "/api/signal/hand", body);
  }
  // The stored settings as raw JSON text. A missing section and a failed read both give an empty
  // string.
  std::string abschnitt() {
    base::MutexLock lock(s->mu);
    json::Raw raw;
    base::Result<bool> da = s->project.ReadSection("signalHand/v1", raw);
    return da && *da ? raw.text() : "";
  }
  // The "stell" entries as "subject|level|text".
  std::vector<std::string> stell() {
    base::MutexLock lock(s->mu);
    std::vector<std::string> aus;
    for (const json::Value& e : s->project.Logbuch) {
      const json::Value* k = e.find("kind");
      // Entries of another kind, or without a readable one, are skipped, so whatever else the
      // running engine logs cannot shift the counts the tests compare.
      if (!k || !k->isString() || k->asString() != "stell") continue;
      // Strings come back bare and other values as JSON text, so a numeric level 1 reads "1"; a
      // missing field gives an empty part between the bars.
      auto feld = [&](const char* n) {
        const json::Value* v = e.find(n);
        return v ? (v->isString() ? v->asString() : json::marshal(*v).value_or("")) : "";
      };
      aus.push_back(feld("name") + "|" + feld("sev") + "|" + feld("msg"));
    }
    return aus;
  }
  // A fragment is enough, and it may match any line returned, not just the newest.
  bool zeile(std::string_view z) {
    for (const std::string& l : prozessZeilen())
      if (l.find(z) != std::string::npos) return true;
    return false;
  }
};

TEST_F(SignalHandSim, ASettingIsStoredLoggedShownAndSent) {
  // The id is sent with blanks around it and without "vor". The answer and the stored key show it
  // trimmed, and the stored record has "vrHalt" filled in.
  Antwort a = hand("POST", R"({"id":" s2 ","haupt":"fahrt"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"ok":true,"id":"s2","handSignale":1})"
                    "\n");
  EXPECT_EQ(abschnitt(), R"({"s2":{"id":"s2","haupt":"fahrt","vor":"vrHalt"}})");
  EXPECT_EQ(stell(), std::vector<std::string>{
                         "s2|1|von Hand gestellt: Fahrt frei + Halt erwarten — die Fahrstraße steuert dieses "
                         "Signal nicht mehr."});
  // The next tick shows the setting as it is, without a reason, and sends its picture.
  uhr.sleep(1s);
  std::optional<json::Value> f;
  // Frames are read until one carries exactly this record. The whole JSON is compared, so a record
  // with an extra field such as a reason does not match. If the frames run out first, f ends up
  // empty and the ASSERT below fails.
  while ((f = naechster(*strom, "signale")))
    if (const json::Value* r = f->find("signale")->find("s2");
        r && json::marshal(*r).value_or("") == R"({"haupt":"fahrt","id":"s2","vor":"vrHalt"})")
      break;
  ASSERT_TRUE(f);
  ASSERT_TRUE(warten([&] {
    for (const auto& [b, t] : pult->befehle())
      if (b == "20 1 true") return true;
    return false;
  }));

  struct Fall {
    const char* body;
    const char* text;
  };
  // The cases run in order on one engine and their settings add up. With "halt" the text calls the
  // distant part dark although "vrFahrt" was sent. "rangier" adds a sentence about trains at the
  // main signal s4 but none at the shunting signal s5. A speed of 600 is accepted, but the text
  // leaves the number out.
  const Fall faelle[] = {
      {R"({"id":"s2","haupt":"halt","vor":"vrFahrt"})",
       "s2|1|von Hand gestellt: Halt + Vorsignal dunkel — die Fahrstraße steuert dieses Signal nicht mehr. "
       "Züge halten davor."},
      {R"({"id":"s2","haupt":"langsam","kmh":40,"vor":"vrHalt"})",
       "s2|1|von Hand gestellt: Langsamfahrt 40 km/h + Halt erwarten — die Fahrstraße steuert dieses Signal "
       "nicht mehr. Züge fahren dahinter höchstens Langsamfahrt."},
      {R"({"id":"s4","haupt":"rangier"})",
       "Ost|1|von Hand gestellt: Rangierfahrt — die Fahrstraße steuert dieses Signal nicht mehr. "
       "Zugfahrten halten davor, Rangierfahrten dürfen vorbei."},
      {R"({"id":"s5","haupt":"rangier"})",
       "s5|1|von Hand gestellt: Rangierfahrt — die Fahrstraße steuert dieses Signal nicht mehr."},
      {R"({"id":"s4","haupt":"langsam","kmh":600})",
       "Ost|1|von Hand gestellt: Langsamfahrt — die Fahrstraße steuert dieses Signal nicht mehr. Züge "
       "fahren dahinter höchstens Langsamfahrt."},
      {R"({"id":"s4","auto":true})", "Ost|1|wieder Automatik — die Fahrstraße steuert."},
  };
  for (const Fall& fall : faelle) {
    const size_t vorher = stell().size();
    ASSERT_EQ(hand("POST", fall.body).status, 200) << fall.body;
    const std::vector<std::string> e = stell();
    // Exactly one new entry per request, so comparing the last one is enough.
    ASSERT_EQ(e.size(), vorher + 1) << fall.body;
    EXPECT_EQ(e.back(), fall.text);
  }
  // In miles the speed reads in mph.
  einheit::Setzen(true);
  // The request still carries km/h: 40 / 1.609 = 24.85, written as 24.9.
  ASSERT_EQ(hand("POST", R"({"id":"s2","haupt":"langsam","kmh":40})").status, 200);
  EXPECT_NE(stell().back().find("Langsamfahrt 24.9 mph + Halt erwarten"), std::string::npos);
  einheit::Setzen(false);

  // Giving back a signal without setting: answered and written, no entry.
  const size_t eintraege = stell().size();
  // No signal s5x exists in the layout, yet giving it back succeeds, whereas setting an unknown id
  // is refused in the next test. The count is 2 because s2 and s5 are still set and s4 went back
  // to automatic.
  a = hand("POST", R"({"id":"s5x","auto":true})");
  EXPECT_EQ(a.body, R"({"ok":true,"id":"s5x","handSignale":2})"
                    "\n");
  EXPECT_EQ(stell().size(), eintraege);
}

TEST_F(SignalHandSim, BadRequestsChangeNothing) {
  // One valid setting comes first. Without it the section would be empty before and after, and a
  // bad request that wiped it would go unnoticed.
  ASSERT_EQ(hand("POST", R"({"id":"s2","haupt":"fahrt"})").status, 200);
  const std::string vorher = abschnitt();
  const size_t eintraege = stell().size();
  struct Fall {
    const char* methode;
    std::string body;
    int status;
    std::string text;
  };
  // Each text is only the start of the answer, since some go on with details. Each POST case has a
  // single fault: the id of blanks trims to nothing, x9 comes with a valid aspect, and the long
  // body is well-formed JSON, so only its size is refused.
  const Fall faelle[] = {
      {"GET", "", 405, "Methode nicht erlaubt"},
      {"POST", "{", 400, "ungültige Anfrage: "},
      {"POST", R"({"id":"  ","haupt":"halt"})", 400, "kein Signal genannt"},
      {"POST", R"({"id":"s2","haupt":"gruen"})", 400, "unbekannter Signalbegriff"},
      {"POST", R"({"id":"s2","vor":"vrRot"})", 400, "unbekannter Signalbegriff"},
      {"POST", R"({"id":"x9","haupt":"halt"})", 400, "unbekanntes Signal"},
      {"POST", R"({"id":"s2","haupt":"halt","x":")" + std::string(5000, 'x') + "\"}", 413,
       "Anfrage zu groß: "},
  };
  for (const Fall& f : faelle) {
    const Antwort a = hand(f.methode, f.body);
    EXPECT_EQ(a.status, f.status) << f.body.substr(0, 40);
    EXPECT_TRUE(a.body.starts_with(f.text)) << a.body;
  }
  // Compared once after all the cases, so a failure here does not tell which request made the
  // change.
  EXPECT_EQ(abschnitt(), vorher);
  EXPECT_EQ(stell().size(), eintraege);
}

TEST_F(SignalHandSim, AReloadTakesTheStoredSettingsBackAndASwitchDropsThem) {
  ASSERT_EQ(hand("POST", R"({"id":"s2","haupt":"halt"})").status, 200);
  s->signale().loadSignaleHand();
  // s2 was already in memory before the reload, so finding it there proves little; this line with
  // its count shows that the layout was read.
  EXPECT_TRUE(zeile("Signale: 1 von Hand gestellte(s) Signal(e) aus der Anlage übernommen."));
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->signale().signaleHandLocked().at("s2").Haupt, "halt");
    // A JSON string is valid as a section, so storing it succeeds; it is the load that fails,
    // because it needs an object by signal id.
    ASSERT_TRUE(s->project.PutSection("signalHand/v1", json::Value("kaputt")));
  }
  s->signale().loadSignaleHand();
  EXPECT_TRUE(zeile("Signale: gespeicherte Hand-Stellungen unlesbar ("));
  // The two fragments enclose the error text, which the test leaves open.
  EXPECT_TRUE(zeile(") — alle auf Automatik."));
  {
    base::MutexLock lock(s->mu);
    // The unreadable section also clears s2, which the earlier load had taken over, so the setting
    // is posted again before the switch below.
    EXPECT_TRUE(s->signale().signaleHandLocked().empty());
  }
  // A switch of layouts drops what the previous one had set.
  ASSERT_EQ(hand("POST", R"({"id":"s2","haupt":"halt"})").status, 200);
  s->projektLauf().projektWechselAufraeumen("Test");
  EXPECT_TRUE(
      zeile("Signale: 1 Hand-Stellung(en) der vorigen Anlage abgelegt — sie bleiben dort "
            "gespeichert (Test)."));
  base::MutexLock lock(s->mu);
  EXPECT_TRUE(s->signale().signaleHandLocked().empty());
}

}  // namespace
}  // namespace talvor::server

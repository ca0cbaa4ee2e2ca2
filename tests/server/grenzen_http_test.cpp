// Bad input on the newer routes over real HTTP on 127.0.0.1: bodies over a route's limit and
// text after the JSON value, block locks for blocks the plan lacks, replacing the logbook or the
// pins from a stale state, interface hosts that are no address, and the probe of a host that
// takes connections but never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "base/net/conn.h"
#include "project/container.h"
#include "server/log_ring.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/zustand/http_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string and no error.
std::string datei(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls every 50 ms for about 10 s and then looks one last time. The condition can run some two
// hundred times, so it must have no side effects, and it takes any lock it needs by itself.
bool bisWahr(const std::function<bool()>& bedingung) {
  for (int i = 0; i < 200; ++i) {
    if (bedingung()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return bedingung();
}

// Drives the server through raw HTTP requests and looks at its state directly, taking the server's
// mutex for whatever belongs to the project. The helpers return plain copies, so no reference
// outlives the lock.
class GrenzenHttp : public StateHttp {
 protected:
  // A request with the administrator's key and a body; `extra` are more header lines.
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "",
                 std::string_view extra = "") {
    // The request is put together by hand so that a test controls each header. The text in extra
    // goes in unchanged, so each of its lines must bring its own line end.
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dravo-Sirdal-Admin: token\r\n" +
                    std::string(extra);
    // A chunked body carries its own framing, and HTTP forbids a sender to add a length to it. The
    // search is case-sensitive, so extra must spell the header exactly like this.
    if (extra.find("Transfer-Encoding") == std::string_view::npos)
      k += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    k += "Connection: close\r\n\r\n" + std::string(body);
    // Text without the blank line after the headers comes back from zerlegen with status 0, so a
    // failed exchange shows up in the status checks of the tests.
    return zerlegen(anfrage(k));
  }
  // The plan of blocks A, B and C; waits for its driving map.
  void planSetzen(const std::string& model) {
    // Counted before the request, because the map may be finished before the answer arrives; a
    // count taken later could already include it, and the wait would then run out. The assertions
    // here only leave this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const size_t vorher = karten();
    Antwort a = senden("PUT", "/api/trackplan", R"({"trackPlan":{"model":)" + model + "}}");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(bisWahr([&] { return karten() > vorher; }));
  }
  // Finished maps are recognised by their line in the log. Changing that wording on the server
  // makes planSetzen time out.
  size_t karten() {
    size_t n = 0;
    for (const std::string& z : server->logRing().zeilen())
      if (z.find("Fahr-Landkarte aus dem Plan gerechnet") != std::string::npos) ++n;
    return n;
  }
  // The stored text of the lock section, or "" both when the section does not exist and when
  // reading it fails.
  std::string sperren() {
    base::MutexLock lock(server->mu);
    json::Raw raw;
    base::Result<bool> da = server->project.ReadSection("blockLocks/v1", raw);
    return da && *da ? raw.text() : "";
  }
  size_t interfaces() {
    base::MutexLock lock(server->mu);
    return server->project.Interfaces.size();
  }
  // Returns -1 for a missing field or one that is no number, a value that no count or seq expected
  // here has.
  static int64_t zahl(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    return f && f->isNumber() ? static_cast<int64_t>(f->asNumber()) : -1;
  }
  const std::string abc = datei(std::string(TALVOR_KARTEN_DIR) + "/abc.plan.json");
};

TEST_F(GrenzenHttp, BodiesOverTheLimitAre413AndTextAfterTheValueIs400) {
  ASSERT_NO_FATAL_FAILURE(planSetzen(abc));
  // Told by the length before anything is read: only the head and a little of the body go out.
  auto nurKopf = [&](std::string_view pfad, size_t laenge) {
    // The head announces the full length, but only the five bytes {"a": follow. A server that
    // waited for the rest before judging the size would not answer.
    return zerlegen(anfrage("POST " + std::string(pfad) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dravo-Sirdal-Admin: token\r\n"
                            "Content-Length: " +
                            std::to_string(laenge) + "\r\n\r\n{\"a\":"));
  };
  struct Fall {
    const char* pfad;
    size_t laenge;
    const char* text;
  };
  // Five of the six lengths lie one byte past a power of two, such as 65537 against the 65536
  // named in the answer. The status is the same for all routes, but each keeps its own error text.
  for (const Fall& f : {Fall{"/api/ablauf", 10'000'000, "Anfrage zu groß: höchstens 4194304 Bytes"},
                        Fall{"/api/pins", (1u << 20) + 1, R"(erwarte {"pins": [...]})"},
                        Fall{"/api/logbuch", (1u << 20) + 1, "erwarte {\"append\":[…]}"},
                        Fall{"/api/ui/sprache", 1025, "kaputtes JSON"},
                        Fall{"/api/block/lock", 64 * 1024 + 1, "Anfrage zu groß: höchstens 65536"},
                        Fall{"/api/projekt/bild", 8'388'609, "bild_zu_gross"}}) {
    Antwort a = nurKopf(f.pfad, f.laenge);
    EXPECT_EQ(a.status, 413) << f.pfad << " " << a.body;
    EXPECT_THAT(a.body, HasSubstr(f.text)) << f.pfad;
  }

  // The value, then blanks and more text past the limit: nothing of it is taken.
  const std::string lang = R"({"block":"A","locked":true})" + std::string(64 * 1024, ' ') + "x";
  // The JSON value is complete after 27 bytes, and the whole body has 27 + 65536 + 1 = 65564. A
  // handler that stopped reading at the closing brace would accept it.
  Antwort zuLang = senden("POST", "/api/block/lock", lang);
  EXPECT_EQ(zuLang.status, 413) << zuLang.body;
  // The same without a length: counted while reading.
  std::string chunks;
  // Chunk sizes are hexadecimal: 4000 is 16384 bytes. Four chunks make exactly 65536, and the
  // fifth goes past the limit.
  for (size_t i = 0; i < 5; ++i) chunks += "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
  chunks += "1\r\nx\r\n0\r\n\r\n";
  Antwort gestueckelt = senden("POST", "/api/block/lock", chunks, "Transfer-Encoding: chunked\r\n");
  EXPECT_EQ(gestueckelt.status, 413) << gestueckelt.body;

  // Within the limit: text after the value is refused, white space is not.
  Antwort dahinter = senden("POST", "/api/block/lock", R"({"block":"A","locked":true} x)");
  EXPECT_EQ(dahinter.status, 400) << dahinter.body;
  Antwort zweiWerte = senden("POST", "/api/block/lock", R"({"block":"A"}{"block":"B"})");
  EXPECT_EQ(zweiWerte.status, 400) << zweiWerte.body;
  // Every request so far held a valid lock for A or began with blanks, so an empty section proves
  // that none of them was applied in part.
  EXPECT_EQ(sperren(), "");
  Antwort leerzeichen =
      senden("POST", "/api/block/lock", "{\"block\":\"A\",\"locked\":true} \r\n\t");
  EXPECT_EQ(leerzeichen.status, 200) << leerzeichen.body;
  EXPECT_EQ(sperren(), R"({"A":true})");
}

TEST_F(GrenzenHttp, BlockLocksAreOnlyForBlocksOfThePlan) {
  ASSERT_NO_FATAL_FAILURE(planSetzen(abc));
  // The last name differs from block A only in case, so ids are compared exactly.
  for (std::string_view block : {"nirgends", "con", "a"}) {
    Antwort a = senden("POST", "/api/block/lock",
                       R"({"block":")" + std::string(block) + R"(","locked":true})");
    EXPECT_EQ(a.status, 404) << block;
    EXPECT_THAT(a.body, HasSubstr(" gibt es im Gleisplan nicht")) << block;
  }
  // A control character makes no block id (the project save refuses it the same way).
  Antwort nul = senden("POST", "/api/block/lock", R"({"block":"A\u0000","locked":true})");
  // The escape is valid JSON and becomes a control character only when decoded. The answer is 400
  // and not 404, so the form of the id is checked before the plan is searched; the same holds for
  // the overlong id below.
  EXPECT_EQ(nul.status, 400);
  EXPECT_EQ(nul.body, "Block-ID enthält Steuerzeichen\n");
  EXPECT_THAT(senden("POST", "/api/block/lock", R"({"block":"nirgends","locked":true})").body,
              HasSubstr("\"nirgends\""));
  Antwort lang = senden("POST", "/api/block/lock",
                        R"({"block":")" + std::string(3000, 'x') + R"(","locked":true})");
  EXPECT_EQ(lang.status, 400);
  EXPECT_EQ(lang.body, "Block-ID zu lang (höchstens 200 Zeichen)\n");
  EXPECT_EQ(sperren(), "");

  ASSERT_EQ(senden("POST", "/api/block/lock", R"({"block":"A","locked":true})").status, 200);
  // Unlocking stores false instead of removing the entry. That gives B an entry of its own, whose
  // removal can be seen further down.
  ASSERT_EQ(senden("POST", "/api/block/lock", R"({"block":"B","locked":false})").status, 200);
  EXPECT_EQ(sperren(), R"({"A":true,"B":false})");

  // B leaves the plan: its lock goes with the next map, and the saved project holds only A.
  json::Value model;
  ASSERT_TRUE(json::unmarshal(abc, model));
  json::Value::Array& bloecke = model["blocks"].asArray();
  // Each block of the plan must have an id, since the result of find is used without a check.
  std::erase_if(bloecke, [](const json::Value& b) { return b.find("id")->asString() == "B"; });
  ASSERT_NO_FATAL_FAILURE(planSetzen(json::marshal(model).value()));
  // The lock section is polled as well, because the log line that planSetzen waits for need not
  // mean that the locks are already cleared.
  EXPECT_TRUE(bisWahr([&] { return sperren() == R"({"A":true})"; })) << sperren();
  // Writes the pending save at once, so the file can be loaded without waiting for the delay.
  server->projektLauf().FlushFollowerSaveNow();
  std::string pfad;
  {
    base::MutexLock lock(server->mu);
    pfad = server->projectPath;
  }
  base::Result<project::File> gespeichert = project::Load(pfad);
  ASSERT_TRUE(gespeichert) << gespeichert.error().message();
  json::Raw raw;
  // An error and a missing section both end as false here and stop the test before raw is parsed.
  ASSERT_TRUE(gespeichert->ReadSection("blockLocks/v1", raw).value_or(false));
  json::Value abschnitt;
  ASSERT_TRUE(json::unmarshal(raw.text(), abschnitt));
  // Parsed and written again, so spacing in the saved file does not matter.
  EXPECT_EQ(json::marshal(abschnitt).value(), R"({"A":true})");
}

TEST_F(GrenzenHttp, AReplaceOfTheLogbookOrThePinsNamesTheStateItRead) {
  Antwort dazu = senden("POST", "/api/logbuch",
                        R"({"append":[{"id":"n1","msg":"eins"},{"id":"n2","msg":"zwei"}]})");
  ASSERT_EQ(dazu.status, 200) << dazu.body;
  const int64_t gelesen = zahl(senden("GET", "/api/logbuch").json(), "seq");
  // The server writes an entry after the window read: its replace would wipe it.
  server->logbuch().logbuchAppendServer("system", "Test", "danach", 1);
  // The stale replace is an empty list, the case that would do the most damage. The one entry
  // appended by the server moved the state on by one, hence gelesen + 1 in the message.
  Antwort alt =
      senden("POST", "/api/logbuch", R"({"logbuch":[],"seq":)" + std::to_string(gelesen) + "}");
  EXPECT_EQ(alt.status, 409);
  EXPECT_EQ(alt.body, base::sprintf("Das Logbuch wurde inzwischen geändert (Stand %d, gelesen %d) "
                                    "— bitte neu laden und erneut versuchen.\n",
                                    gelesen + 1, gelesen));
  // Appending needs no state: it wipes nothing.
  ASSERT_EQ(senden("POST", "/api/logbuch", R"({"append":[{"id":"n3"}],"seq":1})").status, 200);
  Antwort liste = senden("GET", "/api/logbuch");
  // The four are n1, n2, the server's own entry and n3, so the refused replace removed nothing.
  EXPECT_EQ(liste.json().find("logbuch")->asArray().size(), 4u);
  const int64_t jetzt = zahl(liste.json(), "seq");
  Antwort leeren =
      senden("POST", "/api/logbuch", R"({"logbuch":[],"seq":)" + std::to_string(jetzt) + "}");
  ASSERT_EQ(leeren.status, 200) << leeren.body;
  EXPECT_EQ(zahl(leeren.json(), "count"), 0);

  Antwort eine = senden("POST", "/api/pins", R"({"pins":[{"id":"p1"}],"seq":0})");
  ASSERT_EQ(eine.status, 200) << eine.body;
  EXPECT_EQ(zahl(eine.json(), "seq"), 1);
  // The same seq of 0 that was accepted a moment ago is now stale, because the first write raised
  // the state to 1.
  Antwort alt2 = senden("POST", "/api/pins", R"({"pins":[],"seq":0})");
  EXPECT_EQ(alt2.status, 409);
  EXPECT_THAT(alt2.body,
              HasSubstr("Die Pinnadeln wurden inzwischen geändert (Stand 1, gelesen 0)"));
  EXPECT_EQ(senden("GET", "/api/pins").json().find("pins")->asArray().size(), 1u);
  // Clearing is allowed once the current state is named. It counts as a write too, which is why
  // the next refusal speaks of state 2.
  Antwort keine = senden("POST", "/api/pins", R"({"pins":[],"seq":1})");
  ASSERT_EQ(keine.status, 200) << keine.body;
  EXPECT_EQ(zahl(keine.json(), "count"), 0);
  // A replace that names no state is refused as a stale one: no old window and no other
  // client wipes the pins or the logbook.
  Antwort ohne = senden("POST", "/api/pins", R"({"pins":[]})");
  EXPECT_EQ(ohne.status, 409);
  EXPECT_EQ(ohne.body,
            "Die Pinnadeln wurden inzwischen geändert (Stand 2, kein gelesener Stand "
            "angegeben) — bitte neu laden und erneut versuchen.\n");
  ASSERT_EQ(senden("POST", "/api/pins", R"({"pins":[{"id":"p2"}],"seq":2})").status, 200);
  ASSERT_EQ(senden("POST", "/api/logbuch", R"({"append":[{"id":"n4"}]})").status, 200);
  // The log has just received n4, so a replace without a state would have something to wipe. The
  // expected number is fetched after the refusal, which works because a refused replace does not
  // move the counter.
  Antwort ohneLog = senden("POST", "/api/logbuch", R"({"logbuch":[]})");
  EXPECT_EQ(ohneLog.status, 409);
  EXPECT_THAT(ohneLog.body,
              HasSubstr("Das Logbuch wurde inzwischen geändert (Stand " +
                        std::to_string(zahl(senden("GET", "/api/logbuch").json(), "seq")) +
                        ", kein gelesener Stand angegeben)"));
  EXPECT_EQ(senden("GET", "/api/pins").json().find("pins")->asArray().size(), 1u);
  EXPECT_EQ(senden("GET", "/api/logbuch").json().find("logbuch")->asArray().size(), 1u);
}

TEST_F(GrenzenHttp, AnInterfaceHostIsAnAddressOrAName) {
  const size_t vorher = interfaces();
  struct Fall {
    const char* ip;
    int typ;
  };
  for (const Fall& f : {Fall{"127.0.0.1\\u0000x", 10}, Fall{"\xff\xfe", 10}, Fall{"../x", 10},
                        Fall{"a b", 3}, Fall{"1.2.3.4:80", 10}, Fall{"300.1.1.1", 122},
                        Fall{"[::1", 99}, Fall{"host/pfad", 99}, Fall{"fe80::1%eth0", 10}}) {
    Antwort a = senden("POST", "/api/interfaces/add",
                       base::sprintf(R"({"ip":"%s","deviceId":%d})", f.ip, f.typ));
    EXPECT_EQ(a.status, 400) << f.ip;
    EXPECT_THAT(a.body, HasSubstr("Ungültige Geräteadresse ")) << f.ip;
  }
  EXPECT_EQ(interfaces(), vorher);

  // Ids are limited to letters, digits and underscores, so dots, colons and brackets of a host
  // such as [fd00::6]:15731 cannot get into them.
  const std::regex sicher("^if_[a-z0-9]+_[A-Za-z0-9_]+$");
  for (const Fall& f :
       {Fall{"fd00::5", 10}, Fall{"[fd00::6]:15731", 99}, Fall{"zentrale.local", 122},
        Fall{"192.168.0.30:5550", 108}, Fall{"10.0.0.7", 3}}) {
    Antwort a = senden("POST", "/api/interfaces/add",
                       base::sprintf(R"({"ip":"%s","deviceId":%d})", f.ip, f.typ));
    ASSERT_EQ(a.status, 200) << f.ip << " " << a.body;
    // The parsed answer is kept in a variable because find returns a pointer into it.
    const json::Value antwort = a.json();
    const json::Value* itf = antwort.find("interface");
    ASSERT_NE(itf, nullptr);
    EXPECT_TRUE(std::regex_match(itf->find("id")->asString(), sicher))
        << itf->find("id")->asString();
    EXPECT_EQ(itf->find("host")->asString(), f.ip);
  }
  EXPECT_EQ(interfaces(), vorher + 5);
}

TEST_F(GrenzenHttp, AProbeOfAHostThatNeverAnswersEndsWithinFiveSeconds) {
  // Every make's port takes the connection and then says nothing.
  std::vector<net::ListenerPtr> stumm;
  for (int port : {11092, 15731, 15471, 5550}) {
    base::Result<net::ListenerPtr> l = net::listen("127.154.8.1:" + std::to_string(port));
    ASSERT_TRUE(l) << l.error().message();
    // The listeners must stay open during the probe. If they were closed, connections would be
    // refused at once and the test would no longer cover a silent host. Nothing accepts on them;
    // the system completes the connections by itself.
    stumm.push_back(*l);
  }
  const auto ab = std::chrono::steady_clock::now();
  Antwort a = senden("POST", "/api/probe", R"({"host":"127.154.8.1"})");
  const auto dauer = std::chrono::steady_clock::now() - ab;
  EXPECT_EQ(a.status, 504) << a.body;
  EXPECT_THAT(a.body, HasSubstr("Kein Gerät erreicht — Dravo: keine Antwort"));
  // The bound covers the whole request over all four ports, so waiting the full time for one port
  // after another would break it.
  EXPECT_LT(dauer, 5s);
  for (const net::ListenerPtr& l : stumm) (void)l->close();
}

}  // namespace
}  // namespace talvor::server

/*
 * Exercises the client that holds one connection per station and sends commands over it, with
 * replies matched to the oldest open command. The first two tests check pure helpers for addresses
 * and end reasons; the others run against the simulated station, where waits pass in simulated
 * time. A request opens the connection when none is live, so a test can break the connection and
 * carry on with the next request. When a connection ends, open commands fail with a general error,
 * and the precise reason is read back through leitung().satzFuer().
 */
#include "sirdal/drivers/ecos/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/net/errors.h"
#include "base/task_group.h"
#include "dravo/frame_tap.h"
#include "sirdal/drivers/ecos/hilfe.h"

namespace talvor::sirdal::drivers::ecos::test {
namespace {

// A bare IPv6 address has colons of its own, so it needs brackets before the default port can be
// added. An address that already names a port comes back unchanged.
TEST(EcosClient, HostWithPort) {
  EXPECT_EQ(hostMitPort("10.0.0.5"), "10.0.0.5:15471");
  EXPECT_EQ(hostMitPort("10.0.0.5:9000"), "10.0.0.5:9000");
  EXPECT_EQ(hostMitPort("fe80::1"), "[fe80::1]:15471");
  EXPECT_EQ(hostMitPort("[fe80::1]:9000"), "[fe80::1]:9000");
}

TEST(EcosClient, RequestErrorsToStreamEnds) {
  const base::Error plain("x");
  struct Fall {
    std::optional<base::Error> err;
    std::string weg;
  };
  // An empty result means the request error says nothing of its own about the end, as with a
  // connection that was already torn down; err must then be unset as well.
  for (const Fall& f : std::vector<Fall>{
           {std::nullopt, ""},
           {base::Error("a", kAbgerissen), ""},
           {base::Error("b", kKeineAntwort), "wache"},
           {base::Error("c", kSendefehler), "sendefehler"},
           {base::canceled(), "lokal"},
           {base::deadlineExceeded(), "lokal"},
           {plain, "lesefehler"},
       }) {
    Weg w = aboWegVomRequest(f.err ? &*f.err : nullptr);
    EXPECT_EQ(w.weg, f.weg) << (f.err ? f.err->message() : "none");
    EXPECT_EQ(w.err.has_value(), !f.weg.empty());
  }
  // The same kind of error reads differently by its source. A deadline hit while reading means the
  // station fell silent ("wache"), whereas in the table above a request's deadline is the caller's
  // own ("lokal").
  const base::Error frist("read pipe: i/o timeout", net::kTimeout);
  EXPECT_EQ(ecosWegVomLesefehler(&frist), "wache");
  EXPECT_EQ(ecosWegVomLesefehler(&base::deadlineExceeded()), "wache");
  EXPECT_EQ(ecosWegVomLesefehler(nullptr), "eof");
  EXPECT_EQ(ecosWegVomLesefehler(&plain), "lesefehler");
}

using EcosClientSim = EcosSim;

TEST_F(EcosClientSim, DevicesOfOneHostShareTheConnection) {
  driver::Device zweites = dev;
  zweites.ID = "f";
  // Clients are looked up by host and not by device ID, so both devices must get the very same
  // object.
  ASSERT_EQ(treiber->client(dev), treiber->client(zweites));
  ASSERT_TRUE(treiber->client(dev)->Request(ctx, "get", 1, {"status"}));
  auto b = treiber->client(zweites)->Request(ctx, "get", 1, {"info"});
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->Echo, "get(1, info)");
  EXPECT_EQ(fake->verbindungen(), 1u);
}

TEST_F(EcosClientSim, CommandsWithLineBreaksNeverReachTheWire) {
  // The embedded line break would put a second command on the wire. The check runs before the
  // connection is opened, hence zero connections and not just zero lines.
  auto r = treiber->client(dev)->Request(ctx, "get", 1, {"status\r\nset(1, stop)"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrBefehlUngueltig));
  EXPECT_TRUE(fake->zeilen().empty());
  EXPECT_EQ(fake->verbindungen(), 0u);
}

TEST_F(EcosClientSim, QueueFullThenNoAnswerBreaksEveryOpenCommand) {
  // Replies to get on object 1 are held back, while request(10, view) is still answered. That one
  // answer is the single received packet counted at the end.
  fake->zurueckhalten("get(1");
  std::shared_ptr<client> c = treiber->client(dev);
  // The sink may still be called by the read task when the connection ends at teardown, after
  // this body has returned: it owns its counter.
  auto abrisse = std::make_shared<std::atomic<int>>(0);
  c->setSink(senke{.abriss = [abrisse] { ++*abrisse; }});
  auto fehler = base::Chan<std::string>::make(kOffeneBriefe);
  base::TaskGroup g;
  ASSERT_TRUE(c->Request(ctx, "request", 10, {"view"}));  // connected before the burst
  g.go([&](base::Context) { fehler.send(c->Request(ctx, "get", 1, {"info"}).error().message()); });
  // Puts the info command one second ahead of the rest, so its 5 s limit runs out alone. The
  // commands sent later are then still waiting and fail because the connection breaks, not through
  // limits of their own.
  uhr.sleep(1s);
  // Starts at 1 because the info command already holds one place; together they fill the queue
  // exactly.
  for (size_t i = 1; i < kOffeneBriefe; ++i)
    g.go([&](base::Context) {
      fehler.send(c->Request(ctx, "get", 1, {"status"}).error().message());
    });
  ASSERT_TRUE(fake->warteAufZeilen(1 + kOffeneBriefe, 1s));
  // One command beyond the limit is refused at once and not written, so the line count stays at
  // the initial request plus kOffeneBriefe.
  auto voll = c->Request(ctx, "get", 1, {"status"});
  ASSERT_FALSE(voll);
  EXPECT_EQ(voll.error().message(), "ECoS 127.0.0.2: zu viele offene Kommandos");
  EXPECT_EQ(fake->zeilen().size(), 1 + kOffeneBriefe);

  std::vector<std::string> alle;
  for (size_t i = 0; i < kOffeneBriefe; ++i) alle.push_back(*naechstes(fehler, 10s));
  EXPECT_EQ(std::ranges::count(alle, "ECoS 127.0.0.2: keine Antwort auf get(1) binnen 5s"), 1);
  EXPECT_EQ(std::ranges::count(alle, "ECoS 127.0.0.2: Verbindung abgerissen"),
            static_cast<long>(kOffeneBriefe) - 1);
  ASSERT_TRUE(warte([&] { return *abrisse == 1; }));
  // With an empty way and no error, satzFuer gives the connection's own end. Its reason names the
  // command that timed out, and the refused command is missing from TxPakete.
  driver::StreamEnde e = c->leitung().satzFuer("", nullptr);
  EXPECT_EQ(e.Weg, "wache");
  EXPECT_EQ(e.Grund, "ECoS 127.0.0.2: keine Antwort auf get(1) binnen 5s");
  EXPECT_EQ(e.TxPakete, 1 + static_cast<int64_t>(kOffeneBriefe));
  EXPECT_EQ(e.RxPakete, 1);

  // No explicit reconnect is needed: the next request opens a fresh connection, and the hold on
  // get(1 does not match it.
  auto wieder = c->Request(ctx, "request", 10, {"view"});
  ASSERT_TRUE(wieder) << wieder.error().message();
  EXPECT_TRUE(wieder->OK());
}

TEST_F(EcosClientSim, AReplyThatDoesNotFitTheOldestCommandEndsTheConnection) {
  fake->fremdesEcho("set(1, go)", "get(1, status)");
  std::shared_ptr<client> c = treiber->client(dev);
  auto r = c->Request(ctx, "set", 1, {"go"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kAbgerissen));
  // Waits for the close first, because a connection that is still live would answer with the
  // "lokal" passed in below. Once it has ended by itself, its stored reason takes precedence.
  ASSERT_TRUE(warte([&] { return fake->verbindungen() == 0; }));
  driver::StreamEnde e = c->leitung().satzFuer("lokal", nullptr);
  EXPECT_EQ(e.Weg, "lesefehler");
  EXPECT_EQ(e.Grund, R"x(Leitung aus dem Tritt: Antwort "get(1, status)" passt nicht zu set(1))x");
}

TEST_F(EcosClientSim, StrayRepliesAndEventsInsideRepliesDoNotDisturbTheOrder) {
  std::shared_ptr<client> c = treiber->client(dev);
  auto events = base::Chan<Block>::make(4);
  c->setSink(senke{
      .fn = [events](const Block& b) mutable { (void)events.offer(b, base::Offer::dropNewest); }});
  ASSERT_TRUE(c->Request(ctx, "request", 1, {"view"}));
  fake->sende({"<REPLY get(1, status)>", "1 status[STOP]", "<END 0 (OK)>"});
  // The stray reply must be consumed before the next command goes out, since its echo is the same
  // as that command's. Counting it as the second received packet shows that it was read while
  // nothing was open.
  ASSERT_TRUE(warte([&] { return c->leitung().satzFuer("lokal", nullptr).RxPakete == 2; }));
  fake->eventVorAntwort({"<EVENT 1005>", "1005 speedstep[3]", "<END 0 (OK)>"});
  auto b = c->Request(ctx, "get", 1, {"status"});
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_EQ(b->Zeilen.size(), 1u);
  // GO comes from the real reply; STOP would mean the stray one had been handed to this request.
  EXPECT_EQ(b->Zeilen[0].Wert("status"), "GO");
  std::optional<Block> ev = naechstes(events);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->ObjektID, 1005);
  EXPECT_EQ(c->leitung().satzFuer("lokal", nullptr).Ereignisse, 1);
}

TEST_F(EcosClientSim, ACancelledRequestsLateReplyIsLost) {
  std::shared_ptr<client> c = treiber->client(dev);
  fake->verzoegern(2s);
  // The caller gives up after 1 s while the reply takes 2 s, so the reply arrives for a command
  // nobody waits for.
  base::WithCancel kurz = base::withTimeout(ctx, 1s, uhr);
  auto r = c->Request(kurz.ctx, "get", 1, {"info"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::kDeadlineExceeded));
  fake->verzoegern({});
  auto b = c->Request(ctx, "get", 1, {"status"});
  ASSERT_TRUE(b) << b.error().message();
  // Both commands are get on object 1, so only the option in the echo tells whether the late info
  // reply was wrongly passed to this request.
  EXPECT_EQ(b->Echo, "get(1, status)");
}

TEST_F(EcosClientSim, StreamEndsOfTheConnection) {
  std::shared_ptr<client> c = treiber->client(dev);
  ASSERT_TRUE(c->Request(ctx, "get", 1, {"status"}));
  // A loop that stops on a live connection gets a copy with its own reason.
  const base::Error abbruch = base::canceled();
  driver::StreamEnde lauf = c->leitung().satzFuer("lokal", &abbruch);
  EXPECT_EQ(lauf.Weg, "lokal");
  EXPECT_EQ(lauf.Grund, "context canceled");
  EXPECT_EQ(lauf.RxPakete, 1);
  EXPECT_EQ(fake->verbindungen(), 1u);

  // 90 s without a line.
  fake->stille(true);
  uhr.sleep(kLeseFrist + 1s);
  EXPECT_EQ(c->leitung().satzFuer("", nullptr).Weg, "wache");
  fake->stille(false);

  // The station closing: the connection's own reason wins over a later loop's.
  ASSERT_TRUE(c->Request(ctx, "get", 1, {"status"}));
  fake->schliessen();
  // Polls because the client notices the close in its own time; until then the record of a live
  // connection has no "eof".
  ASSERT_TRUE(warte([&] { return c->leitung().satzFuer("", nullptr).Weg == "eof"; }));
  EXPECT_EQ(c->leitung().satzFuer("lokal", &abbruch).Weg, "eof");

  // A line beyond the limit.
  ASSERT_TRUE(c->Request(ctx, "get", 1, {"status"}));
  fake->ueberlangeZeile(kZeileMax + 10);
  EXPECT_FALSE(c->Request(ctx, "get", 1, {"status"}));
  EXPECT_EQ(c->leitung().satzFuer("", nullptr).Weg, "lesefehler");
}

TEST_F(EcosClientSim, EveryLineGoesToTheTap) {
  auto frames = base::Chan<dravo::FrameEvent>::make(64);
  // The tap is set through a free function and not on the driver, so it is taken out again below,
  // before the frames are compared. The queue of 64 is far larger than the five frames expected,
  // so dropNewest loses none.
  dravo::SetFrameTap(
      [frames](dravo::FrameEvent f) { (void)frames.offer(f, base::Offer::dropNewest); });
  dravo::EnableFrameTap();
  fake->eventVorAntwort({"<EVENT x>"});
  ASSERT_TRUE(treiber->client(dev)->Request(ctx, "get", 1, {"status"}));
  dravo::SetFrameTap({});
  std::vector<std::string> gesehen;
  while (std::optional<dravo::FrameEvent> f = frames.tryRecv()) {
    EXPECT_EQ(f->Protokoll, "ecos");
    EXPECT_EQ(f->Host, "127.0.0.2");
    EXPECT_EQ(f->Port, 15471);
    EXPECT_EQ(f->Transport, "tcp");
    gesehen.push_back(f->Dir + " " + f->Raw + (f->Verworfen.empty() ? "" : " / " + f->Verworfen));
  }
  // Sent frames keep their line ending and received ones come without it. The unreadable event is
  // still reported, with the ground for dropping it, and does not disturb the reply that follows.
  EXPECT_EQ(gesehen, (std::vector<std::string>{"tx get(1, status)\r\n", "rx <EVENT x> / unreadable",
                                               "rx <REPLY get(1, status)>", "rx 1 status[GO]",
                                               "rx <END 0 (OK)>"}));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos::test

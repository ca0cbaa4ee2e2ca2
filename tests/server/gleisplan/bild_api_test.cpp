// "/api/projekt/bild": upload, limits of the plan's logos, serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/gleisplan/bild_fixture.h"
#include "server/gleisplan/api_fixture.h"
#include "project/bilder.h"

namespace talvor::server {
namespace {

// Puts `n` logo buildings with made-up picture ids of `groesse` stored bytes into the plan.
void logosImPlan(Server& s, int n, size_t groesse) {
  // Takes the lock itself, so call it without holding `mu`. A second call replaces the plan's
  // buildings but leaves earlier entries in `Bilder`: after 24 and then 3 logos, the plan uses 3
  // while the map still holds 24.
  base::MutexLock lock(s.mu);
  json::Value::Array gebaeude;
  for (int i = 0; i < n; ++i) {
    std::string id = base::sprintf("%016x", i + 1);
    gebaeude.push_back(json::Value::Object{{"kind", "logo"}, {"bild", id}});
    // The bytes are filler and no real picture; only their number matters to the limits.
    s.project.Bilder[id] = std::make_shared<const std::string>(groesse, 'p');
  }
  s.project.TrackPlan.Model.asObject()["buildings"] = std::move(gebaeude);
}

TEST_F(PlanApiFixture, LogoUploadIsScaledStoredAndServed) {
  http::Recorder w = lokal("POST", "/api/projekt/bild", jpeg(4000, 2000));
  ASSERT_EQ(w.status(), 200) << w.body();
  json::Value a = js(w.body());
  // Both sides shrink by the factor 5, from 4000 by 2000 to 800 by 400, so the proportions stay.
  EXPECT_EQ(a.find("breite")->asNumber(), 800);
  EXPECT_EQ(a.find("hoehe")->asNumber(), 400);
  const std::string id = a.find("id")->asString();

  http::Recorder bild = lokal("GET", "/api/projekt/bild?id=" + id);
  ASSERT_EQ(bild.status(), 200);
  // The id is computed from the stored PNG, not from the uploaded JPEG.
  EXPECT_EQ(project::BildKennung(bild.body()), id);
  EXPECT_EQ(static_cast<double>(bild.body().size()), a.find("bytes")->asNumber());
  const http::Header& k = bild.resultHeader();
  EXPECT_EQ(k.get("Content-Type"), "image/png");
  EXPECT_EQ(k.get("X-Content-Type-Options"), "nosniff");
  // An id follows from the picture's bytes, so what it names does not change and a browser may
  // keep it for a year (31536000 s) without asking again.
  EXPECT_EQ(k.get("Cache-Control"), "private, max-age=31536000, immutable");
  EXPECT_EQ(k.get("Content-Security-Policy"), "default-src 'none'; sandbox");
  base::Result<AufbereitetesBild> wieder = projektBildAufbereiten(bild.body());
  ASSERT_TRUE(wieder.has_value());
  EXPECT_EQ(wieder->breite, 800);
  EXPECT_EQ(wieder->hoehe, 400);

  // The same picture again gives the same id.
  EXPECT_EQ(js(lokal("POST", "/api/projekt/bild", jpeg(4000, 2000)).body()).find("id")->asString(),
            id);
}

TEST_F(PlanApiFixture, LogoLimits) {
  // 24 logos of 10 bytes are only 240 bytes, so it is the count that refuses the next one.
  logosImPlan(*s, 24, 10);
  http::Recorder w = lokal("POST", "/api/projekt/bild", kGif);
  EXPECT_EQ(w.status(), 409);
  EXPECT_EQ(w.body(),
            "{\"code\":\"bilder_zu_viele\",\"message\":\"Diese Anlage trägt schon 24 Logos — mehr "
            "nimmt der Sirdal nicht an.\",\"ok\":false}\n");

  // A logo the plan already uses is taken even then.
  std::string id = project::BildKennung(projektBildAufbereiten(kGif)->png);
  {
    base::MutexLock lock(s->mu);
    // The plan now names this id in its 25th logo, so uploading it adds no new one to the count.
    s->project.TrackPlan.Model.asObject()["buildings"].asArray().push_back(
        json::Value::Object{{"kind", "logo"}, {"bild", id}});
  }
  EXPECT_EQ(lokal("POST", "/api/projekt/bild", kGif).status(), 200);

  // All logos together at most 3 MiB.
  logosImPlan(*s, 3, 1u << 20);
  http::Recorder gross = lokal("POST", "/api/projekt/bild", jpeg(64, 64));
  EXPECT_EQ(gross.status(), 409);
  EXPECT_THAT(gross.body(), ::testing::HasSubstr("\"code\":\"bilder_zu_gross\""));
}

TEST_F(PlanApiFixture, LogoUploadRefusals) {
  struct Fall {
    std::string body;
    int status;
    std::string code;
  };
  std::string jpg = jpeg(64, 64);
  const Fall faelle[] = {
      {std::string(8u << 20, 'x'), 400, "bild_unlesbar"},  // exactly the limit is read
      {std::string((8u << 20) + 1, 'x'), 413, "bild_zu_gross"},
      {jpg.substr(0, jpg.size() / 2), 400, "bild_unlesbar"},
      {gifKopf(4001, 4000), 400, "bild_unlesbar"},
  };
  for (const Fall& f : faelle) {
    http::Recorder w = lokal("POST", "/api/projekt/bild", f.body);
    // The size identifies the case on failure; printing the body could put 8 MiB into the output.
    EXPECT_EQ(w.status(), f.status) << f.body.size();
    EXPECT_THAT(w.body(), ::testing::HasSubstr("\"code\":\"" + f.code + "\""));
  }
  base::MutexLock lock(s->mu);
  // Checked once after all four cases: no refused upload may leave a picture behind.
  EXPECT_TRUE(s->project.Bilder.empty());
}

TEST_F(PlanApiFixture, LogoServingRefusals) {
  // An id is 16 lowercase hex digits: empty, uppercase or 15 digits give 400, a well-formed but
  // unknown one 404. The spaces from %20 are trimmed first, or the last case would be 400 too.
  const std::pair<std::string, int> faelle[] = {
      {"", 400},
      {"ABCDEF0123456789", 400},
      {"abcdef012345678", 400},
      {"abcdef0123456789", 404},
      {"%20abcdef0123456789%20", 404},
  };
  for (const auto& [id, status] : faelle)
    EXPECT_EQ(lokal("GET", "/api/projekt/bild?id=" + id).status(), status) << id;
  EXPECT_EQ(lokal("DELETE", "/api/projekt/bild").status(), 405);
}

}  // namespace
}  // namespace talvor::server

/*
 * Fetches locomotive pictures from two kinds of station and hands them on as data texts that can
 * be stored directly in a locomotive. Both fetchers first reduce the locomotives to distinct
 * names, then share one bounded parallel fetch; a picture that fails is just missing from the
 * resulting map. Pictures of the second kind also have their background made transparent on the
 * way. The last two functions put a picture into a locomotive that has none and build the matching
 * change message.
 */
#include "server/fahrzeugimport/bilder.h"

#include <png.h>

#include <array>
#include <cstring>
#include <mutex>
#include <set>

#include "base/base64.h"
#include "base/context.h"
#include "base/task_group.h"
#include "base/text_trim.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/gleisplan/bild_aufbereiten.h"
#include "sirdal/drivers/ecos/lokliste.h"

namespace talvor::server {
namespace {

// Given to each single fetch, not to the whole batch: twelve pictures on six tasks may need two
// rounds, about 12 seconds.
constexpr auto kBildFrist = std::chrono::seconds(6);

// Runs every fetch on at most six tasks; each stores a picture under its name only when the
// bytes are a picture: an error page answered with status 200 is no picture of a locomotive.
std::map<std::string, std::string> parallelHolen(
    const std::vector<std::string>& namen,
    const std::function<base::Result<std::string>(const std::string&)>& holen) {
  std::map<std::string, std::string> bilder;
  std::mutex mu;
  // The tasks write into locals of this function by reference, so this call has to last until the
  // final one is done. `holen` runs on several tasks at once and must allow that.
  base::jedesMitHoechstens(namen.size(), kBildAbrufe, base::Context::background(),
                           [&](size_t i) {
                             base::Result<std::string> b = holen(namen[i]);
                             if (!b || b->empty() || !bildKopfBekannt(*b)) return;
                             // Encoded before the lock is taken, so the tasks wait for each other
                             // only while storing.
                             std::string text = bildText(*b);
                             std::lock_guard lock(mu);
                             bilder[namen[i]] = std::move(text);
                           });
  return bilder;
}

using farbe = std::array<uint32_t, 4>;

// A pixel as four 16-bit channels, colour premultiplied by alpha.
farbe farbeVon(const uint8_t* p) {
  // Multiplying by 0x101 stretches 0 to 255 evenly over 0 to 65535; the largest product, 0xffff
  // times 0xffff, still fits 32 bits. A fully transparent pixel becomes all zeros whatever its
  // colour, so two such pixels count as equal.
  const uint32_t a = p[3] * 0x101u;
  return {p[0] * 0x101u * a / 0xffff, p[1] * 0x101u * a / 0xffff, p[2] * 0x101u * a / 0xffff, a};
}

}  // namespace

std::string bildText(std::string_view bytes) {
  return "data:image/png;base64," + base::base64Std(bytes);
}

std::map<std::string, std::string> fetchCS3Images(
    const std::string& host, const std::vector<sirdal::drivers::cs3::Lok>& loks) {
  std::set<std::string> namen;
  // Trimming only decides whether there is a name; the untrimmed icon is stored, so the map's keys
  // match l.Icon exactly.
  for (const auto& l : loks)
    if (!base::trimSpace(l.Icon).empty()) namen.insert(l.Icon);
  return parallelHolen({namen.begin(), namen.end()}, [&host](const std::string& icon) {
    return sirdal::drivers::cs3::FetchLokImage(host, icon, kBildFrist);
  });
}

std::map<std::string, std::string> ecosBilderLaden(
    const std::string& basis, const std::vector<sirdal::drivers::ecos::Lok>& loks) {
  std::map<std::string, const sirdal::drivers::ecos::Lok*> jeSchluessel;
  // Locomotives sharing a picture lead to one fetch. The pointers reach into `loks`, which must
  // stay unchanged until the fetch is over.
  for (const auto& l : loks)
    if (std::string k = l.BildSchluessel(); !k.empty()) jeSchluessel[k] = &l;  // the last one
  std::vector<std::string> namen;
  for (const auto& [k, l] : jeSchluessel) namen.push_back(k);
  return parallelHolen(namen, [&](const std::string& k) -> base::Result<std::string> {
    // Uses at() because the tasks read this map at the same time, and operator[] could insert.
    const sirdal::drivers::ecos::Lok* l = jeSchluessel.at(k);
    base::Result<std::string> b =
        sirdal::drivers::ecos::FetchLokBild(basis, l->BildArt, l->BildNr, kBildFrist);
    if (!b) return b;
    return pngHintergrundDurchsichtig(*b);
  });
}

// Takes the top left pixel as background and clears what is connected to the border in exactly
// that colour. An area of the same colour enclosed by the locomotive stays. When decoding or
// encoding fails, the input comes back unchanged.
std::string pngHintergrundDurchsichtig(std::string_view bytes) {
  const std::string unveraendert(bytes);
  png_image bild;
  std::memset(&bild, 0, sizeof bild);
  bild.version = PNG_IMAGE_VERSION;
  // The header first: a small file may declare a huge picture, which is never decoded.
  if (png_image_begin_read_from_memory(&bild, bytes.data(), bytes.size()) == 0)
    return unveraendert;
  // 64 bits, because 65536 by 65536 pixels would already overflow a 32-bit product and slip past
  // the limit.
  const int64_t w = bild.width, h = bild.height;
  if (w == 0 || h == 0 || w * h > kDurchsichtigPunkte) {
    png_image_free(&bild);
    return unveraendert;
  }
  // The format must be set before the buffer is sized: RGBA takes 4 bytes a pixel, so 100 by 50
  // needs 20000.
  bild.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(bild), 0);
  if (png_image_finish_read(&bild, nullptr, px.data(), 0, nullptr) == 0) {
    png_image_free(&bild);
    return unveraendert;
  }
  const auto at = [&](int64_t x, int64_t y) { return px.data() + (y * w + x) * 4; };
  const farbe grund = farbeVon(at(0, 0));
  std::vector<uint8_t> mark(static_cast<size_t>(w * h), 0);
  std::vector<std::pair<int64_t, int64_t>> stapel;
  // Marks a pixel when it is pushed, not when it is popped, so each enters the stack at most once.
  // The range check lets the callers pass neighbours outside the picture.
  const auto versuchen = [&](int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t& m = mark[static_cast<size_t>(y * w + x)];
    if (m || farbeVon(at(x, y)) != grund) return;
    m = 1;
    stapel.emplace_back(x, y);
  };
  // Starting from all four edges also reaches background that the locomotive cuts into separate
  // parts.
  for (int64_t x = 0; x < w; ++x) {
    versuchen(x, 0);
    versuchen(x, h - 1);
  }
  for (int64_t y = 0; y < h; ++y) {
    versuchen(0, y);
    versuchen(w - 1, y);
  }
  // A stack of its own instead of recursion, whose depth could grow with the number of pixels.
  while (!stapel.empty()) {
    const auto [x, y] = stapel.back();
    stapel.pop_back();
    versuchen(x + 1, y);
    versuchen(x - 1, y);
    versuchen(x, y + 1);
    versuchen(x, y - 1);
  }
  for (size_t i = 0; i < mark.size(); ++i)
    if (mark[i]) std::memset(px.data() + i * 4, 0, 4);

  png_image aus;
  std::memset(&aus, 0, sizeof aus);
  aus.version = PNG_IMAGE_VERSION;
  aus.width = static_cast<png_uint_32>(w);
  aus.height = static_cast<png_uint_32>(h);
  aus.format = PNG_FORMAT_RGBA;
  png_alloc_size_t groesse = 0;
  // With no buffer this call only determines the size; the second one writes, and the text is then
  // cut to the size it reports.
  if (png_image_write_to_memory(&aus, nullptr, &groesse, 0, px.data(), 0, nullptr) == 0)
    return unveraendert;
  std::string png(groesse, '\0');
  if (png_image_write_to_memory(&aus, png.data(), &groesse, 0, px.data(), 0, nullptr) == 0)
    return unveraendert;
  png.resize(groesse);
  return png;
}

// Only fills a gap: an image of mere spaces counts as none, an existing one is kept. The result
// says whether the locomotive was changed. ID and owner are cleared so they do not point to an
// earlier picture.
bool cs3BildNachtragen(project::Loco* lok, const std::string& bild) {
  if (!lok || bild.empty() || !base::trimSpace(lok->Image).empty()) return false;
  lok->Image = bild;
  lok->ImageLocked = true;
  lok->ImageID = 0;
  lok->ImageOwner.clear();
  return true;
}

// Lists only the changed fields; the four image fields are the ones cs3BildNachtragen writes and
// must stay in step with it.
std::string cs3NachtragZuruf(const project::Loco& lok, int tastenAenderungen, bool bildGegeben) {
  std::set<std::string> felder;
  if (tastenAenderungen > 0) felder.insert("functions");
  if (bildGegeben) felder.insert({"image", "imageLocked", "imageId", "imageOwner"});
  return lokSyncZurufUi(lokSyncZuruf(lok.ID, &lok, nullptr, felder));
}

}  // namespace talvor::server

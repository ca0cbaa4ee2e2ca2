/*
 * Wraps libzip so that archives are read from and written to memory. Both classes hold their
 * libzip handles in an Impl whose destructor releases them. A reader is opened once and then
 * queried by entry index. A writer is created, takes its entries and is closed last: libzip
 * compresses and writes only in that close, and the finished bytes are then read back from the
 * target source. libzip failures become a base::Error through zipFehler.
 */
#include "project/zip_archiv.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace talvor::project {
namespace {

// The text is copied out of `e`, so callers run zip_error_fini after this, not before.
base::Error zipFehler(std::string_view was, zip_error_t* e) {
  return base::Error(std::string(was) + ": " + zip_error_strerror(e));
}

// Reads the archive's last error, so call it before another libzip call on `za` can replace that
// error.
base::Error zipFehler(std::string_view was, zip_t* za) { return zipFehler(was, zip_get_error(za)); }

// DOS date of 2020-01-01 (years since 1980, month, day) at 00:00:00.
constexpr zip_uint16_t kDosDatum2020 = ((2020 - 1980) << 9) | (1 << 5) | 1;
// The same date as kDosDatum2020, in Unix seconds; change both together, or the two stamps of one
// entry disagree.
constexpr zip_uint32_t kUnix2020 = 1577836800;

}  // namespace

struct ZipLeser::Impl {
  zip_t* za = nullptr;
  ~Impl() {
    // Drops the archive without writing and releases the source it was opened from.
    if (za != nullptr) zip_discard(za);
  }
};

// The special members are defined here because unique_ptr needs the complete Impl to delete it. A
// move leaves impl_ null and the other methods dereference it, so a moved-from reader may only be
// assigned to or destroyed.
ZipLeser::ZipLeser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipLeser::ZipLeser(ZipLeser&&) noexcept = default;
ZipLeser& ZipLeser::operator=(ZipLeser&&) noexcept = default;
ZipLeser::~ZipLeser() = default;

base::Result<ZipLeser> ZipLeser::oeffnen(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 means libzip does not free the buffer; it keeps reading from `bytes` in later calls.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    base::Error e = zipFehler("Zip-Archiv nicht lesbar", &err);
    zip_error_fini(&err);
    return base::fail(e);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    base::Error e = zipFehler("Zip-Archiv nicht lesbar", &err);
    zip_error_fini(&err);
    // A failed open leaves the source with us; a successful one hands it to the archive, whose
    // zip_discard releases it.
    zip_source_free(src);
    return base::fail(e);
  }
  zip_error_fini(&err);
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  return ZipLeser(std::move(impl));
}

size_t ZipLeser::anzahl() const {
  const zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

base::Result<ZipLeser::Eintrag> ZipLeser::eintrag(size_t i) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // An index past the last entry fails here.
  if (zip_stat_index(impl_->za, i, 0, &st) != 0)
    return base::fail(zipFehler("Zip-Eintrag nicht lesbar", impl_->za));
  Eintrag e;
  // libzip flags the fields it filled; one without its flag keeps the default, an empty name or
  // size 0.
  if (st.valid & ZIP_STAT_NAME) e.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) e.groesse = st.size;
  return e;
}

// With `hoechstens` 10, grenze is 11: a 25-byte entry returns 11 bytes, which tells the caller it
// is too large, while a 10-byte entry ends at the read that returns 0.
base::Result<std::string> ZipLeser::lesen(size_t i, uint64_t hoechstens) const {
  zip_file_t* zf = zip_fopen_index(impl_->za, i, 0);
  if (zf == nullptr) return base::fail(zipFehler("Zip-Eintrag nicht lesbar", impl_->za));
  std::string out;
  char buf[65536];
  const uint64_t grenze = hoechstens + 1;
  // Room for what the entry declares, up to the bound, taken at once: the bytes are held once
  // and never moved while they grow.
  zip_stat_t st;
  zip_stat_init(&st);
  // The declared size steers only the reservation; a wrong or missing one does not change the
  // bytes returned.
  if (zip_stat_index(impl_->za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    out.reserve(static_cast<size_t>(std::min<uint64_t>(st.size, grenze)));
  while (out.size() < grenze) {
    const uint64_t rest = grenze - out.size();
    const zip_int64_t n = zip_fread(zf, buf, rest < sizeof buf ? rest : sizeof buf);
    if (n < 0) {
      // Taken before zip_fclose, which frees `zf` and its error with it.
      base::Error e = zipFehler("Zip-Eintrag nicht lesbar", zip_file_get_error(zf));
      zip_fclose(zf);
      return base::fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // Beyond the limit the entry was abandoned midway, so a close error is ignored and the overlong
  // result speaks for itself.
  if (zip_fclose(zf) != 0 && out.size() <= hoechstens)
    return base::fail(zipFehler("Zip-Eintrag nicht lesbar", impl_->za));
  return out;
}

struct ZipSchreiber::Impl {
  zip_source_t* ziel = nullptr;  // the archive's bytes, kept after zip_close
  zip_t* za = nullptr;
  ~Impl() {
    if (za != nullptr) zip_discard(za);
    if (ziel != nullptr) zip_source_free(ziel);
  }
};

ZipSchreiber::ZipSchreiber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipSchreiber::ZipSchreiber(ZipSchreiber&&) noexcept = default;
ZipSchreiber& ZipSchreiber::operator=(ZipSchreiber&&) noexcept = default;
ZipSchreiber::~ZipSchreiber() = default;

base::Result<ZipSchreiber> ZipSchreiber::neu() {
  zip_error_t err;
  zip_error_init(&err);
  auto impl = std::make_unique<Impl>();
  impl->ziel = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (impl->ziel == nullptr) {
    base::Error e = zipFehler("Zip-Archiv nicht anlegbar", &err);
    zip_error_fini(&err);
    return base::fail(e);
  }
  // The archive takes over one reference and gives it up in zip_close; this second one keeps
  // `ziel` readable for schliessen.
  zip_source_keep(impl->ziel);
  impl->za = zip_open_from_source(impl->ziel, ZIP_TRUNCATE, &err);
  if (impl->za == nullptr) {
    base::Error e = zipFehler("Zip-Archiv nicht anlegbar", &err);
    zip_error_fini(&err);
    return base::fail(e);
  }
  zip_error_fini(&err);
  return ZipSchreiber(std::move(impl));
}

base::Result<void> ZipSchreiber::hinzufuegen(const std::string& name, std::string_view bytes,
                                             bool deflate, bool festeZeit) {
  // libzip reads the bytes when the archive is closed; it owns this copy until then. An empty
  // buffer is not taken over, so an empty entry gets none.
  void* kopie = nullptr;
  if (!bytes.empty()) {
    kopie = std::malloc(bytes.size());
    if (kopie == nullptr) return base::fail("Zip-Eintrag: kein Speicher");
    std::memcpy(kopie, bytes.data(), bytes.size());
  }
  // The 1 passes `kopie` to the source, which frees it; from here on, freeing `src` frees the copy
  // too.
  zip_source_t* src = zip_source_buffer(impl_->za, kopie, bytes.size(), 1);
  if (src == nullptr) {
    std::free(kopie);
    return base::fail(zipFehler("Zip-Eintrag " + name, impl_->za));
  }
  // Without ZIP_FL_OVERWRITE a name already in the archive is refused with an error.
  const zip_int64_t idx = zip_file_add(impl_->za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    return base::fail(zipFehler("Zip-Eintrag " + name, impl_->za));
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  // The time is set in both cases, since libzip would otherwise choose one itself.
  if (zip_set_file_compression(impl_->za, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_dostime(impl_->za, i, 0, festeZeit ? kDosDatum2020 : 0, 0) != 0)
    return base::fail(zipFehler("Zip-Eintrag " + name, impl_->za));
  // The seconds go in low byte first: 1577836800 is 0x5E0BE100, so 00 E1 0B 5E follow the leading
  // 1.
  if (festeZeit) {
    // The extended time stamp (UTC), as other zip writers add it beside the DOS fields.
    const zip_uint8_t ut[5] = {1, kUnix2020 & 0xff, (kUnix2020 >> 8) & 0xff,
                               (kUnix2020 >> 16) & 0xff, (kUnix2020 >> 24) & 0xff};
    if (zip_file_extra_field_set(impl_->za, i, 0x5455, ZIP_EXTRA_FIELD_NEW, ut, sizeof ut,
                                 ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0)
      return base::fail(zipFehler("Zip-Eintrag " + name, impl_->za));
  }
  return {};
}

base::Result<std::string> ZipSchreiber::schliessen() {
  // A failed close leaves the archive allocated, so its error can still be read and ~Impl discards
  // it.
  if (zip_close(impl_->za) != 0) return base::fail(zipFehler("Zip-Archiv", impl_->za));
  // A successful close has freed the archive; without this, ~Impl would discard it a second time.
  // No entry can be added from here on.
  impl_->za = nullptr;
  zip_source_t* s = impl_->ziel;
  if (zip_source_open(s) != 0) return base::fail(zipFehler("Zip-Archiv", zip_source_error(s)));
  std::string out;
  char buf[65536];
  while (true) {
    const zip_int64_t n = zip_source_read(s, buf, sizeof buf);
    if (n < 0) {
      base::Error e = zipFehler("Zip-Archiv", zip_source_error(s));
      zip_source_close(s);
      return base::fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  zip_source_close(s);
  return out;
}

}  // namespace talvor::project

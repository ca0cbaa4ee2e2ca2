/*
 * Answers CV reads, writes and bit writes from in-memory maps, after checking what a test has
 * scripted. Each access takes the lock, logs itself, lets a script answer first and only then
 * reaches the stored value. Public methods lock mu_ themselves, while the private helpers expect
 * it to be held already.
 */
#include "fakes/fake_decoder.h"

#include <cstdio>
#include <optional>

namespace talvor::fakes {

namespace {

std::string text(const char* f, int64_t a, int64_t b = 0, int64_t c = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, static_cast<long long>(a), static_cast<long long>(b),
                static_cast<long long>(c));
  return buf;
}

bool aufSeite(int64_t cv) { return cv >= 257 && cv <= 512; }

}  // namespace

FakeDecoder::FakeDecoder(std::map<int64_t, uint8_t> cvs) : cvs_(std::move(cvs)) {}

// With bit 5 of CV 29 set, CV 17 gives the high part without its top two bits: CV 17 = 195 and CV
// 18 = 16 yield 3 * 256 + 16 = 784. Missing CVs count as 0.
int64_t FakeDecoder::aktiveAdresse() const {
  std::lock_guard lock(mu_);
  const auto wert = [&](int64_t cv) -> int64_t {
    auto it = cvs_.find(cv);
    return it == cvs_.end() ? 0 : it->second;
  };
  if (wert(29) & 0x20) return (wert(17) & 0x3F) * 256 + wert(18);
  return wert(1);
}

// The reference points into a member map, so it may only be used while mu_ is held. Selecting a
// page that was never set creates it empty.
std::map<int64_t, uint8_t>& FakeDecoder::zelleFuer(int64_t cv) {
  if (!aufSeite(cv)) return cvs_;
  const auto wert = [&](int64_t n) -> int64_t {
    auto it = cvs_.find(n);
    return it == cvs_.end() ? 0 : it->second;
  };
  return seiten_[{wert(31), wert(32)}];
}

std::optional<FakeDecoderAntwort> FakeDecoder::skriptLocked(int64_t cv) {
  if (stumm_.contains(cv)) return FakeDecoderAntwort{FakeDecoderArt::stumm};
  // A positive count drops with each access of any kind, a negative one never changes, and 0 lets
  // accesses through again.
  if (auto it = nack_.find(cv); it != nack_.end() && it->second != 0) {
    if (it->second > 0) --it->second;
    return FakeDecoderAntwort{FakeDecoderArt::nack};
  }
  return std::nullopt;
}

FakeDecoderAntwort FakeDecoder::lesen(int64_t cv) {
  std::lock_guard lock(mu_);
  protokoll_.push_back(text("R %lld", cv));
  if (std::optional<FakeDecoderAntwort> s = skriptLocked(cv)) return *s;
  // The fixed answer hides the stored value without changing it.
  if (auto f = liestAls_.find(cv); f != liestAls_.end()) return {FakeDecoderArt::wert, f->second};
  std::map<int64_t, uint8_t>& z = zelleFuer(cv);
  auto it = z.find(cv);
  return {FakeDecoderArt::wert, it == z.end() ? uint8_t{0} : it->second};
}

FakeDecoderAntwort FakeDecoder::schreiben(int64_t cv, uint8_t wert) {
  std::lock_guard lock(mu_);
  protokoll_.push_back(text("W %lld=%lld", cv, wert));
  if (std::optional<FakeDecoderAntwort> s = skriptLocked(cv)) return *s;
  if (schreibSperre_.contains(cv)) return {FakeDecoderArt::nack};
  zelleFuer(cv)[cv] = wert;
  return {FakeDecoderArt::wert, wert};
}

FakeDecoderAntwort FakeDecoder::bitSchreiben(int64_t cv, int bit, bool wert) {
  std::lock_guard lock(mu_);
  protokoll_.push_back(text("B %lld.%lld=%lld", cv, bit, wert ? 1 : 0));
  if (std::optional<FakeDecoderAntwort> s = skriptLocked(cv)) return *s;
  std::map<int64_t, uint8_t>& z = zelleFuer(cv);
  // A CV not yet stored starts at 0. The answer is the whole byte, so setting bit 5 of 0x06
  // returns 0x26, or still 0x06 when bit writes are ignored.
  uint8_t& c = z[cv];
  if (!bitsIgnorieren_) c = wert ? (c | (1u << bit)) : (c & ~(1u << bit));
  return {FakeDecoderArt::wert, c};
}

void FakeDecoder::seite(int64_t cv31, int64_t cv32, std::map<int64_t, uint8_t> cvs) {
  std::lock_guard lock(mu_);
  seiten_[{cv31, cv32}] = std::move(cvs);
}

void FakeDecoder::stumm(int64_t cv) {
  std::lock_guard lock(mu_);
  stumm_.insert(cv);
}

void FakeDecoder::nack(int64_t cv, int mal) {
  std::lock_guard lock(mu_);
  nack_[cv] = mal;
}

void FakeDecoder::ignoriertBits(bool an) {
  std::lock_guard lock(mu_);
  bitsIgnorieren_ = an;
}

void FakeDecoder::liestAls(int64_t cv, uint8_t wert) {
  std::lock_guard lock(mu_);
  liestAls_[cv] = wert;
}

void FakeDecoder::schreibSperre(int64_t cv) {
  std::lock_guard lock(mu_);
  schreibSperre_.insert(cv);
}

std::map<int64_t, uint8_t> FakeDecoder::cvs() const {
  std::lock_guard lock(mu_);
  return cvs_;
}

// Looks only in the base map, so values written to a selected page do not show up here.
uint8_t FakeDecoder::cv(int64_t nummer) const {
  std::lock_guard lock(mu_);
  auto it = cvs_.find(nummer);
  return it == cvs_.end() ? 0 : it->second;
}

std::vector<std::string> FakeDecoder::protokoll() const {
  std::lock_guard lock(mu_);
  return protokoll_;
}

}  // namespace talvor::fakes

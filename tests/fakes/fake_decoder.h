// A DCC locomotive decoder for the fake stations: its CVs, the address it answers to (CV 1, or
// CV 17/18 when bit 5 of CV 29 is set), and the RailCom pages behind the pointers CV 31/32
// (CVs 257 to 512 are read and written on the page the pointers select).
//
// Scripts: a CV that never answers, a CV answered with a refusal (NACK) for the next n accesses
// or always, bit writes that the decoder ignores. Every access is recorded ("R 31",
// "W 31=0", "B 29.5=1"). Thread-safe: the stations call it from their own tasks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace talvor::fakes {

enum class FakeDecoderArt { wert, stumm, nack };

struct FakeDecoderAntwort {
  FakeDecoderArt art = FakeDecoderArt::wert;
  uint8_t wert = 0;
};

class FakeDecoder {
 public:
  explicit FakeDecoder(std::map<int64_t, uint8_t> cvs = {});

  int64_t aktiveAdresse() const;
  FakeDecoderAntwort lesen(int64_t cv);
  FakeDecoderAntwort schreiben(int64_t cv, uint8_t wert);
  FakeDecoderAntwort bitSchreiben(int64_t cv, int bit, bool wert);

  // The page (CV 31, CV 32) with its CVs.
  void seite(int64_t cv31, int64_t cv32, std::map<int64_t, uint8_t> cvs);
  void stumm(int64_t cv);
  // -1: always.
  void nack(int64_t cv, int mal = -1);
  void ignoriertBits(bool an);
  // Reads of the CV answer this value whatever was written.
  void liestAls(int64_t cv, uint8_t wert);
  // A write to the CV fails (NACK) from now on.
  void schreibSperre(int64_t cv);

  std::map<int64_t, uint8_t> cvs() const;
  uint8_t cv(int64_t nummer) const;
  std::vector<std::string> protokoll() const;

 private:
  std::map<int64_t, uint8_t>& zelleFuer(int64_t cv);
  std::optional<FakeDecoderAntwort> skriptLocked(int64_t cv);

  mutable std::mutex mu_;
  std::map<int64_t, uint8_t> cvs_;
  std::map<std::pair<int64_t, int64_t>, std::map<int64_t, uint8_t>> seiten_;
  std::set<int64_t> stumm_;
  std::map<int64_t, int> nack_;
  std::set<int64_t> schreibSperre_;
  std::map<int64_t, uint8_t> liestAls_;
  bool bitsIgnorieren_ = false;
  std::vector<std::string> protokoll_;
};

}  // namespace talvor::fakes

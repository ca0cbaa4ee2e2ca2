#include "base/http/request.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/net/errors.h"

namespace talvor::http {
namespace {

class StringBody final : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> read(std::span<char> buf) override {
    if (pos_ >= data_.size()) return base::fail(net::eofError());
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace

std::shared_ptr<Body> stringBody(std::string data) {
  return std::make_shared<StringBody>(std::move(data));
}

Request Request::withContext(base::Context ctx) const {
  Request r = *this;
  r.ctx_ = std::move(ctx);
  return r;
}

Body& Request::bodyReader() {
  if (!body_) body_ = stringBody("");
  return *body_;
}

base::Result<std::string> Request::body(size_t limit) {
  auto zuGross = [limit] {
    return base::fail(base::Error("Anfrage zu groß: höchstens " + std::to_string(limit) + " Bytes",
                                  kBodyTooLarge));
  };
  if (contentLength > 0 && static_cast<uint64_t>(contentLength) > limit) return zuGross();
  std::string out;
  Body& b = bodyReader();
  // One byte past the limit tells a longer body apart; nothing beyond it is read.
  const size_t grenze = limit == SIZE_MAX ? limit : limit + 1;
  // The body is read straight into its string: with a known length that is one allocation of
  // its size (and the byte that tells a longer one apart), never held twice; a body of unknown
  // length grows by the string's doubling.
  constexpr size_t kStueck = 64 * 1024;
  if (contentLength > 0)
    out.reserve(std::min<size_t>(static_cast<size_t>(contentLength) + 1, grenze));
  else if (contentLength < 0)
    out.reserve(std::min(kStueck, grenze));
  size_t gelesen = 0;
  while (gelesen < grenze) {
    if (gelesen == out.size()) {
      const size_t raum = out.capacity() - gelesen;
      if (raum == 0) {
        // Full: only a byte that still comes makes it grow.
        char probe = 0;
        auto n = b.read(std::span<char>(&probe, 1));
        if (!n) {
          if (net::isEOF(n.error())) break;
          return base::fail(n.error());
        }
        out.push_back(probe);
        ++gelesen;
        continue;
      }
      // Only the room the next read fills is touched.
      out.resize(gelesen + std::min({raum, grenze - gelesen, kStueck * 16}));
    }
    auto n = b.read(std::span<char>(out.data() + gelesen, out.size() - gelesen));
    if (!n) {
      if (net::isEOF(n.error())) break;
      return base::fail(n.error());
    }
    gelesen += *n;
  }
  out.resize(gelesen);
  if (out.size() > limit) return zuGross();
  return out;
}

Request newRequest(std::string_view method, std::string_view target, std::string body) {
  Request r;
  r.method = std::string(method);
  r.requestURI = std::string(target);
  auto u = parseRequestTarget(target);
  if (u) r.url = *u;
  r.host = r.url.host.empty() ? "example.com" : r.url.host;
  r.remoteAddr = "192.0.2.1:1234";
  r.contentLength = static_cast<int64_t>(body.size());
  r.setBody(stringBody(std::move(body)));
  return r;
}

}  // namespace talvor::http

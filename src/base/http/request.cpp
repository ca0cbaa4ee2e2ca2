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
  std::vector<char> buf(std::min<size_t>(grenze, 64 * 1024));
  while (out.size() < grenze) {
    size_t want = std::min(buf.size(), grenze - out.size());
    auto n = b.read(std::span<char>(buf.data(), want));
    if (!n) {
      if (net::isEOF(n.error())) break;
      return base::fail(n.error());
    }
    out.append(buf.data(), *n);
  }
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

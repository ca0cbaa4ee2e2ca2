#include "base/http/parser.h"

#include <http_parser.h>

namespace talvor::http {

struct RequestParser::Impl {
  RequestParser* self;
  http_parser p{};
  http_parser_settings s{};
  std::string field;
  std::string value;
  bool inValue = false;
  bool headDone = false;
  bool messageDone = false;
  std::string* body = nullptr;

  explicit Impl(RequestParser* owner) : self(owner) {
    http_parser_settings_init(&s);
    s.on_url = [](http_parser* p, const char* at, size_t n) {
      impl(p)->self->head_.target.append(at, n);
      return 0;
    };
    s.on_header_field = [](http_parser* p, const char* at, size_t n) {
      Impl* i = impl(p);
      if (i->inValue) i->commitField();
      i->field.append(at, n);
      return 0;
    };
    s.on_header_value = [](http_parser* p, const char* at, size_t n) {
      Impl* i = impl(p);
      i->inValue = true;
      i->value.append(at, n);
      return 0;
    };
    s.on_headers_complete = [](http_parser* p) {
      Impl* i = impl(p);
      if (i->inValue || !i->field.empty()) i->commitField();
      RequestHead& h = i->self->head_;
      h.method = http_method_str(static_cast<http_method>(p->method));
      h.major = p->http_major;
      h.minor = p->http_minor;
      h.keepAlive = http_should_keep_alive(p) != 0;
      h.chunked = (p->flags & F_CHUNKED) != 0;
      if ((p->flags & F_CONTENTLENGTH) != 0) h.contentLength = p->content_length;
      h.upgrade = p->upgrade != 0 || p->method == HTTP_CONNECT;
      i->headDone = true;
      http_parser_pause(p, 1);
      return 0;
    };
    s.on_body = [](http_parser* p, const char* at, size_t n) {
      Impl* i = impl(p);
      if (i->body) i->body->append(at, n);
      return 0;
    };
    s.on_chunk_header = [](http_parser* p) {
      ++impl(p)->self->chunks_;
      return 0;
    };
    s.on_message_complete = [](http_parser* p) {
      impl(p)->messageDone = true;
      http_parser_pause(p, 1);
      return 0;
    };
    init();
  }

  static Impl* impl(http_parser* p) { return static_cast<Impl*>(p->data); }

  void init() {
    http_parser_init(&p, HTTP_REQUEST);
    p.data = this;
    field.clear();
    value.clear();
    inValue = false;
    headDone = false;
    messageDone = false;
  }

  void commitField() {
    size_t end = value.find_last_not_of(" \t");
    value.erase(end == std::string::npos ? 0 : end + 1);
    self->head_.fields.emplace_back(std::move(field), std::move(value));
    field.clear();
    value.clear();
    inValue = false;
  }
};

RequestParser::RequestParser() : impl_(std::make_unique<Impl>(this)) {}
RequestParser::~RequestParser() = default;

void RequestParser::reset() {
  impl_->init();
  head_ = RequestHead{};
  chunks_ = 0;
  state_ = State::head;
  errorStatus_ = 0;
  errorText_.clear();
}

size_t RequestParser::feed(std::string_view data, std::string* body) {
  // An empty feed would tell http_parser that the stream ended.
  if (data.empty() || state_ == State::done || state_ == State::failed) return 0;
  impl_->body = body;
  size_t n = http_parser_execute(&impl_->p, &impl_->s, data.data(), data.size());
  impl_->body = nullptr;
  auto err = HTTP_PARSER_ERRNO(&impl_->p);
  if (err == HPE_PAUSED) {
    http_parser_pause(&impl_->p, 0);
    // http_parser stops on the head's last byte; taking that byte too settles the framing
    // (a bad transfer coding fails here, a request without body ends here).
    if (impl_->headDone && !impl_->messageDone && n < data.size() && state_ == State::head) {
      n += http_parser_execute(&impl_->p, &impl_->s, data.data() + n, 1);
      err = HTTP_PARSER_ERRNO(&impl_->p);
      if (err == HPE_PAUSED) http_parser_pause(&impl_->p, 0);
    }
  }
  if (err != HPE_OK && err != HPE_PAUSED) {
    state_ = State::failed;
    errorStatus_ = err == HPE_HEADER_OVERFLOW ? 431 : 400;
    errorText_ = http_errno_description(err);
    return n;
  }
  if (impl_->messageDone) {
    state_ = State::done;
  } else if (impl_->headDone) {
    state_ = State::body;
    // After an upgrade the parser stops; what follows is not ours to read as HTTP.
    if (head_.upgrade && err == HPE_OK && n < data.size()) state_ = State::done;
  }
  return n;
}

}  // namespace talvor::http

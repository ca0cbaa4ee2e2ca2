#include "base/http/parser.h"

#include <http_parser.h>

#include <algorithm>
#include <cctype>

#include "base/http/header.h"
#include "base/strings.h"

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
  bool sawTransferEncoding = false;
  int refusal = 0;  // the status a field refused by our own rules asks for
  std::string refusalText;
  std::string* body = nullptr;
  // Chunked framing, checked here because http_parser lets a wrong byte stand in for CR or LF:
  // data bytes of the current chunk still to come, bytes of the CRLF after a chunk's data
  // still to see, and a CR in the framing that waits for its LF.
  uint64_t dataLeft = 0;
  int crlfDue = 0;
  bool framingCR = false;
  // Where the framing stands in a size line: its hex digits, the blanks after them, the
  // extension after ";"; `trailers` once the last chunk's size line has ended.
  enum class SizeLine { digits, blanks, extension, trailers } sizeLine = SizeLine::digits;
  int sizeDigits = 0;
  bool lastChunk = false;

  explicit Impl(RequestParser* owner) : self(owner) {
    http_parser_settings_init(&s);
    s.on_url = [](http_parser* p, const char* at, size_t n) {
      impl(p)->self->head_.target.append(at, n);
      return 0;
    };
    s.on_header_field = [](http_parser* p, const char* at, size_t n) {
      Impl* i = impl(p);
      if (i->inValue && !i->commitField()) return -1;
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
      if ((i->inValue || !i->field.empty()) && !i->commitField()) return -1;
      RequestHead& h = i->self->head_;
      h.method = http_method_str(static_cast<http_method>(p->method));
      h.major = p->http_major;
      h.minor = p->http_minor;
      h.keepAlive = http_should_keep_alive(p) != 0;
      // HTTP/1.0 knows no transfer codings: its framing cannot be trusted beyond this request.
      if (i->sawTransferEncoding && h.major == 1 && h.minor == 0) h.keepAlive = false;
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
      Impl* i = impl(p);
      ++i->self->chunks_;
      // Stops here so that feed() hands over exactly the chunk's data next.
      i->dataLeft = p->content_length;
      i->lastChunk = p->content_length == 0;
      http_parser_pause(p, 1);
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
    sawTransferEncoding = false;
    refusal = 0;
    refusalText.clear();
    dataLeft = 0;
    crlfDue = 0;
    framingCR = false;
    startSizeLine();
    lastChunk = false;
  }

  void startSizeLine() {
    sizeLine = SizeLine::digits;
    sizeDigits = 0;
  }

  // Every CR of the chunk framing is followed by LF and every LF follows a CR; a size line is
  // hex digits, blanks, and an extension after ";" of visible bytes, blanks and tabs.
  bool framingLinesOK(std::string_view bytes) {
    for (char c : bytes) {
      if (framingCR) {
        if (c != '\n') return false;
        framingCR = false;
        if (sizeLine != SizeLine::trailers) {
          if (sizeDigits == 0) return false;
          // After the last chunk's size line come the trailers; after any other, its data.
          sizeLine = lastChunk ? SizeLine::trailers : SizeLine::digits;
          sizeDigits = 0;
        }
        continue;
      }
      if (c == '\r') {
        framingCR = true;
        continue;
      }
      if (c == '\n') return false;
      if (!sizeLineByteOK(c)) return false;
    }
    return true;
  }

  bool sizeLineByteOK(char c) {
    const auto u = static_cast<unsigned char>(c);
    switch (sizeLine) {
      case SizeLine::digits:
        if (std::isxdigit(u)) {
          ++sizeDigits;
          return true;
        }
        if (sizeDigits == 0) return false;
        sizeLine = c == ';' ? SizeLine::extension : SizeLine::blanks;
        return c == ';' || c == ' ' || c == '\t';
      case SizeLine::blanks:
        if (c == ';') sizeLine = SizeLine::extension;
        return c == ';' || c == ' ' || c == '\t';
      case SizeLine::extension:
        return c == '\t' || (u >= 0x20 && u != 0x7f);
      case SizeLine::trailers:
        return true;
    }
    return false;
  }

  bool refuse(int status, std::string text) {
    refusal = status;
    refusalText = std::move(text);
    return false;
  }

  // Takes the field into the head; false (with the refusal set) for one a strict reader would
  // frame differently: a name with blanks or other non-token bytes ("Content Length",
  // "Content-Length ", a first line that starts with a blank), or a transfer coding other than
  // exactly one "chunked".
  bool commitField() {
    size_t end = value.find_last_not_of(" \t");
    value.erase(end == std::string::npos ? 0 : end + 1);
    if (!validFieldName(field)) return refuse(400, "invalid header field name");
    if (base::equalFoldASCII(field, "Transfer-Encoding")) {
      if (sawTransferEncoding || !base::equalFoldASCII(value, "chunked"))
        return refuse(501, "unsupported transfer encoding");
      sawTransferEncoding = true;
    }
    self->head_.fields.emplace_back(std::move(field), std::move(value));
    field.clear();
    value.clear();
    inValue = false;
    return true;
  }
};

RequestParser::RequestParser() : impl_(std::make_unique<Impl>(this)) {}
RequestParser::~RequestParser() = default;

void RequestParser::reset() {
  impl_->init();
  // The field list keeps its room for the next request's head.
  std::vector<std::pair<std::string, std::string>> fields = std::move(head_.fields);
  fields.clear();
  head_ = RequestHead{};
  head_.fields = std::move(fields);
  chunks_ = 0;
  state_ = State::head;
  errorStatus_ = 0;
  errorText_.clear();
}

size_t RequestParser::feed(std::string_view data, std::string* body) {
  // An empty feed would tell http_parser that the stream ended.
  if (data.empty() || state_ == State::done || state_ == State::failed) return 0;
  if (state_ == State::body && head_.chunked) return feedChunked(data, body);
  return execute(data, body);
}

size_t RequestParser::feedChunked(std::string_view data, std::string* body) {
  Impl& i = *impl_;
  size_t taken = 0;
  while (taken < data.size() && state_ == State::body) {
    std::string_view rest = data.substr(taken);
    if (i.dataLeft > 0) {
      std::string_view piece =
          rest.substr(0, static_cast<size_t>(std::min<uint64_t>(i.dataLeft, rest.size())));
      size_t n = execute(piece, body);
      taken += n;
      i.dataLeft -= n;
      if (n < piece.size()) break;
      if (i.dataLeft == 0) i.crlfDue = 2;
      continue;
    }
    // The CRLF after a chunk's data is no part of a size line.
    const size_t dataEnd = static_cast<size_t>(i.crlfDue);
    // A chunk's data ends with exactly CRLF: anything else in its place would let the bytes
    // after it be read as a request of their own.
    for (size_t k = 0; k < static_cast<size_t>(i.crlfDue) && k < rest.size(); ++k) {
      if (rest[k] != "\r\n"[2 - i.crlfDue + k]) {
        fail(400, "invalid chunk data end");
        return taken + k;
      }
    }
    size_t n = execute(rest, body);
    if (state_ == State::failed) return taken + n;
    const size_t skip = std::min(n, dataEnd);
    i.crlfDue -= static_cast<int>(skip);
    // Checked before the request may count as ended.
    if (!i.framingLinesOK(rest.substr(skip, n - skip))) {
      fail(400, "invalid chunked framing");
      return taken + n;
    }
    taken += n;
    if (n == 0) break;
  }
  return taken;
}

void RequestParser::fail(int status, std::string text) {
  state_ = State::failed;
  errorStatus_ = status;
  errorText_ = std::move(text);
}

size_t RequestParser::execute(std::string_view data, std::string* body) {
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
    // http_parser may stop on a field before we saw it whole (a coding it does not know): our
    // rules for that field decide the answer.
    if (impl_->refusal == 0 && !impl_->headDone && (impl_->inValue || !impl_->field.empty()))
      impl_->commitField();
    if (impl_->refusal != 0)
      fail(impl_->refusal, impl_->refusalText);
    else
      fail(err == HPE_HEADER_OVERFLOW ? 431 : 400, http_errno_description(err));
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

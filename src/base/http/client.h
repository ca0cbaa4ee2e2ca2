// The program's HTTP client: one request (GET, or another method with a body) with one time limit for the whole exchange (connecting,
// sending, the header and the body), the status, the content type and the body up to a cap.
// A longer body is cut at the cap and marked; that is no error. A transport failure (refused,
// unreachable, the limit passed, the context ended) is the error, with curl's words.
//
// HTTPS is taken only where the request allows it. Its certificate is always verified, host
// name included, against the system's trust store, or against the given authority file
// (tests bring their own); nothing turns verification off.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace talvor::http {

struct ClientAntwort {
  int status = 0;
  std::string contentType{};
  std::string body{};
  bool gekappt = false;  // the body was longer than the cap
};

// Which schemes a request may use.
enum class Schema { nurHttp, nurHttps };

struct ClientAnfrage {
  std::string url;
  base::Duration frist{};  // the whole exchange
  size_t maxBody = 0;
  Schema schema = Schema::nurHttp;
  std::vector<std::pair<std::string, std::string>> kopf{};  // header fields to send
  base::Context ctx{};                                      // ends the exchange when done
  std::string zertifikatStelle{};  // a PEM file of trusted authorities; "": the system's
  std::string methode = "GET";
  std::optional<std::string> rumpf{};  // the request body; none: no body
  // Called once with the reply's status when its header is complete, before the body is read.
  std::function<void(int status)> beiStatus{};
  // When set, the body goes here piece by piece instead of into the answer (no cap applies);
  // false ends the transfer, and Abrufen then fails with kAbgebrochen.
  std::function<bool(std::string_view stueck)> stueck{};
};

// The error of a transfer the piece callback ended.
inline constexpr std::string_view kAbgebrochen = "Übertragung vom Empfänger beendet";

base::Result<ClientAntwort> Abrufen(const ClientAnfrage& a);

// Plain HTTP.
base::Result<ClientAntwort> Get(const std::string& url, base::Duration frist, size_t maxBody);

}  // namespace talvor::http

// What a request tells about its browser: the client address, whether the browser runs on
// this computer, its browser and device words, the session id of its cookie, and the cleaning
// of values a tab reports.
//
// isLocalClientIP decides by the address alone (loopback, or an address of one of this
// computer's network adapters, listed on each call). lokalerBrowser adds the Host header: a
// page reached under a foreign name (DNS rebinding) must not count as this computer, so the
// Host must name this computer (one of its addresses, "localhost" or its own name).
//
// All functions are stateless and safe from any thread; none takes a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/http/request.h"
#include "base/json.h"

namespace talvor::server {

inline constexpr std::string_view kSessionCookie = "dravo_sirdal_session";

// What a tab reports about itself ("panel" and "panelWin" left out when empty).
struct BrowserPresence {
  std::string tabId;
  std::string view;
  std::string activity;
  std::string panel;
  std::string panelWin;
};
TALVOR_JSON_DECLARE(BrowserPresence);

// The client address without port and brackets; "unbekannt" when empty.
std::string requestIP(const http::Request& r);
bool isLoopbackRequest(const http::Request& r);
// Loopback, or equal to an address of a network adapter of this computer.
bool isLocalClientIP(std::string_view address);
// The Host header names this computer: one of its addresses, "localhost" or its own name.
bool hostNenntDiesenRechner(std::string_view host);
// The browser runs on this computer: a local client address reached under a local Host.
bool lokalerBrowser(const http::Request& r);
// This computer's name as the system reports it ("" when unknown).
std::string rechnerName();

// The status window's admin header: from the loopback address, trimmed, equal to the trimmed
// token over the whole length (compared in constant time).
bool adminTokenGueltig(const http::Request& r, std::string_view token);
// Equal length and bytes, every byte examined.
bool gleichKonstantzeit(std::string_view a, std::string_view b);

// Browser word ("Edge", ..., "Browser") and device word ("iPad", ..., "Gerät").
std::pair<std::string, std::string> describeUserAgent(std::string_view userAgent);

// The trimmed text when it is 1 to `maximum` bytes of A-Z, a-z, 0-9, "-" and "_"; else "".
std::string cleanToken(std::string_view text, size_t maximum);
BrowserPresence normalizePresence(const BrowserPresence& roh);
std::string panelSchluesselNormalisieren(std::string_view key);

// The session id of the first "dravo_sirdal_session" cookie, cleaned (16 to 128 characters).
std::optional<std::string> browserSessionID(const http::Request& r);
// 24 random bytes in URL-safe Base64 (32 characters); fails when the random source fails.
base::Result<std::string> newBrowserSessionID();
// The request's cookie "dravo_sirdal_session" equals the id byte for byte.
bool cookieWortgleich(const http::Request& r, std::string_view id);
// The Set-Cookie value for the id (30 days, path "/", HttpOnly, SameSite Lax).
std::string sessionCookieWert(std::string_view id);

std::string kleinASCII(std::string_view s);

// The first value of a header field, by its canonical name ("If-None-Match"), as a view into
// the header: read without the copies Header::get makes. "" when the field is absent.
std::string_view kopfWert(const http::Header& h, std::string_view kanonisch);

}  // namespace talvor::server

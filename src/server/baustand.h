// The build record and the decisions fixed by it for the whole run.
//
// A build carries a version word and a channel word ("kunde" for customers, "beta", "live",
// "dev", ...). From the channel follow the label the browser shows, whether the route
// dispatcher is armed and whether the profiler routes may exist. Environment values are passed
// in as texts, an unset variable as "" (as the environment lookup gives it).
#pragma once

#include <string>
#include <string_view>

namespace talvor::server {

struct baustand {
  std::string version;
  std::string kanal;
  std::string label;
};

// The display label of a channel: "Live" for "dev" and "live", "Beta" for "beta", empty for
// an empty channel and for the stable channels, else the channel word itself.
std::string kanalLabel(std::string_view kanal);

// The record for a version and channel, label included.
baustand baustandFuer(std::string version, std::string kanal);

// The record of this build (version and channel are fixed when the program is built).
baustand dieserBau();

// "kunde", "release" and "customer": the channels customers run.
bool stabilerKanal(std::string_view kanal);

// Whether the route dispatcher is armed: DRAVO_DISPATCHER, white space trimmed, is exactly
// "1", or the channel is "kunde", "beta" or "live".
bool dispatcherScharf(std::string_view kanal, std::string_view dravoDispatcher);

// The warning line written when the dispatcher is armed; the variable's value is shown
// untrimmed and quoted (an unset one as "").
std::string dispatcherWarnung(std::string_view kanal, std::string_view dravoDispatcher);

// Whether the profiler routes may be registered: never on a stable channel, on any other
// only when DRAVO_PPROF is exactly "1".
bool pprofErlaubt(std::string_view kanal, std::string_view dravoPprof);

}  // namespace talvor::server

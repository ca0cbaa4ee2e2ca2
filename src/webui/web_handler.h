// The HTTP handler for "/": serves a web file tree with the rules of web_antwort.h. The route
// table installs it once, over the embedded browser application; the files must outlive it.
#pragma once

#include "base/http/handler.h"
#include "webui/webdateien.h"

namespace talvor::webui {

http::Handler webHandler(const Webdateien& dateien = eingebetteteWebdateien());

}  // namespace talvor::webui

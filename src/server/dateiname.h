// File names the server makes from names the user gives.
#pragma once

#include <string>
#include <string_view>

namespace talvor::server {

// A project name made safe to be one file name: outer white space trimmed; each of
// / \ : * ? " < > | replaced by "_"; an empty name or one of dots only becomes
// "Dravo-TALVOR-Projekt". Everything else (case, inner spaces, dots) stays.
std::string safeFileName(std::string_view name);

}  // namespace talvor::server

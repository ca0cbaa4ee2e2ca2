// Who holds a busy port: read from the kernel's TCP tables and the processes' descriptor links
// where the system offers them as text files (Linux /proc). Anything unreadable gives no hint.
//
// The proc root is a parameter so that tests can pass a folder of fixture files.
#pragma once

#include <string>
#include <string_view>

namespace talvor::sirdalhost {

inline constexpr std::string_view kProcWurzel = "/proc";

// The German hint appended to the busy-port start error; it begins with two line breaks, or is
// empty when nothing useful is known.
std::string portBelegerHinweis(std::string_view port, std::string_view procWurzel = kProcWurzel);

struct PortZustand {
  std::string zustand;  // "lauscht", "verbunden", "selbst", or empty
  std::string inode;    // the socket inode of the line that decided
};

// Reads TCP table text (the format of /proc/net/tcp and tcp6) for the local port. A listening
// socket or a self-connection decides at once; an established connection is kept until one of
// those turns up.
PortZustand portZustand(std::string_view tabelle, std::string_view port);

// "name (PID n)", the bare id when the name is unknown, or empty when no process holds the
// socket inode.
std::string prozessZuInode(std::string_view inode, std::string_view procWurzel = kProcWurzel);

}  // namespace talvor::sirdalhost

// The memory of the rejection log: a brake per (class, reason, sender) so that a browser that
// repeats a refused request writes one line per 30 s, a cap of ten single lines per class and
// 30 s window, and the collection of what was not written for summary lines that follow.
//
// The memory lives in the session registry and is used under the registry's lock only
// (faelligeLocked, platzLocked). The German lines and the collector timer belong to the access
// part of the server (zugriff.h), which writes after the lock is released.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/time.h"

namespace talvor::server {

inline constexpr base::Duration kAbweisungSammelFenster = std::chrono::seconds(30);

struct abweisungBremse {
  base::Time letzte;
  int weitere = 0;
};

struct abweisungSammel {
  base::Time seit;
  int anzahl = 0;
  std::vector<std::string> absender;  // distinct, in order of first appearance, at most 256
  bool mehr = false;
};

struct abweisungKlasse {
  base::Time fensterSeit;
  int neuZeilen = 0;
  int bekannte = 0;
  abweisungSammel sammel;
};

struct abweisungSammelZeile {
  std::string klasse;
  std::string absender;   // number of listed senders, "+" when more did not fit
  std::string beispiele;  // the first five senders joined by ", "
  int anzahl = 0;
  int absenderZahl = 0;
};

struct abweisungMerk {
  std::map<std::string, abweisungBremse> je;
  std::map<std::string, abweisungKlasse> klassen;
  bool uhrAn = false;

  // Requires: the registry lock. Takes out the summaries whose collection is 30 s old.
  std::vector<abweisungSammelZeile> faelligeLocked(base::Time now);
  // Requires: the registry lock. Whether the brake table has room for one more key, after
  // pruning old brakes when it is full.
  bool platzLocked(base::Time now);
};

// The brake's answer to one rejection.
struct abweisungVerdikt {
  bool schreiben = false;
  int unterdrueckt = 0;
  bool uhrStarten = false;
  std::vector<abweisungSammelZeile> faellig;
};

// The German summary line of one due summary.
std::string abweisungSammelText(const abweisungSammelZeile& z);

}  // namespace talvor::server

// Pictures of signals and their commands: the picture a signal part must show for its aspect
// record (a word, optionally with a speed step, or main and distant words of a combined signal
// on one decoder), its label for logs, the signature that recognises a picture already set, the
// command mode a decoder is really sent in, and the failure kinds and sentences of a send.
//
// Pure functions; the display unit (km/h or mph) of the speed steps comes from `einheit`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "follower/topo.h"
#include "signale/begriff.h"

namespace talvor::signale {

using follower::FollowerSignalPuls;

// One command for one signal part (or one level-crossing barrier, `bue` set).
struct signalStellBefehl {
  std::string sigID;
  // Key of the part's set state: empty for the main part (then `sigID`), id + "#vor" for a
  // separate distant part.
  std::string merk;
  std::string wer;
  std::string name;
  std::string itf;
  std::string proto;
  std::string modus;
  std::string bild;
  std::string begriff;
  int64_t addr = 0;
  int64_t aspekt = 0;
  std::vector<FollowerSignalPuls> pulse;
  std::string bue;
  // The key under which this part is remembered.
  const std::string& schluessel() const { return merk.empty() ? sigID : merk; }
  // The name used in log lines.
  const std::string& logName() const { return wer.empty() ? sigID : wer; }
};

// What a signal part is wired to.
struct signalBindung {
  std::string itf;
  std::string proto;
  std::string modus;
  int64_t addr = 0;
  bool ohneAddr = true;
  const json::Map<std::string, int64_t>* aspekte = nullptr;
  const json::Map<std::string, json::List<FollowerSignalPuls>>* basic = nullptr;
};
// The main part's wiring (a negative address counts as none) and the distant part's.
signalBindung bindungVon(const follower::FollowerSignal& s);
signalBindung bindungVon(const follower::FollowerSignalTeil& t);

// The word with a speed step of `stufen` for "langsam" and "vrLangsam": the largest step whose
// speed in the display unit is at most km/h + 0.5 ("langsam@40"); else the word.
std::string signalStufe(const std::vector<double>& stufen, const std::string& wort, double kmh);
// The user's word for an aspect ("vrHalt" → "Halt erwarten"), the same the pages show; an
// unknown word as it is.
std::string signalBegriffWort(const std::string& wort);
// "Fahrt frei + Langsamfahrt erwarten 60 km/h" for "fahrt / vrLangsam@60".
std::string signalLageLabel(const std::string& bild);
// "b:a/p:a/p" for pulses in mode "basic", else "a:<aspect>".
std::string signalStellSignatur(const signalStellBefehl& b);

// The picture of the signal's own decoder for its record (empty: nothing to show), and the
// picture of its separate distant part.
std::string bildHaupt(const follower::FollowerSignal& s, const SignalStand& r);
std::string bildVor(const follower::FollowerSignal& s, const SignalStand& r);

// The effective command mode. `geraet` is the device type of the interface, or -1 when the
// project has no interface of that id.
std::string signalModusWirksam(const std::string& itf, const std::string& proto,
                               const std::string& modus, int64_t geraet);

// Failure kinds: 2 the device cannot switch, 1 no answer or time-out, 0 refused; 3 is recorded
// when a decoder with aspect numbers only sits on a device without extended commands.
inline constexpr const char* kKeineKnoten = "Gerät kann keine Knoten schalten";
int signalStoerArtText(const std::string& meldung, bool frist);
std::string signalStoerungSatz(const std::string& name, const std::string& label,
                               const std::string& zentrale, int art);

}  // namespace talvor::signale

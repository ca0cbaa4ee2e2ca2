// The block-kind catalogue: one fixed entry per block kind with its German name, role, inputs
// and outputs, object and detail, editor hints and settings.
//
// The entries are built once, on the first use (the server makes that use before it starts any
// task), and never change: every task reads them without a lock. `Arten` hands out a sorted
// copy for the browser; `artInfo` looks one kind up.
//
// JSON: empty, false and zero fields are left out, but a list holding one empty name (the
// unnamed input) is written [""], while a kind without inputs has no "eingaenge" key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace talvor::ablauf {

struct ArtOption {
  std::string Wert;
  std::string Name;
  friend bool operator==(const ArtOption&, const ArtOption&) = default;
};
TALVOR_JSON_DECLARE(ArtOption);

struct ArtWert {
  std::string Schluessel;
  std::string Name;
  std::string Typ;
  double Min = 0;
  double Max = 0;
  json::List<double> Stufen;
  json::List<ArtOption> Auswahl;
  bool AuswahlVomObjekt = false;
  std::string AuswahlArt;
  std::string AuswahlVonWert;
  std::string AuswahlLeerName;
  std::string ObjektArt;
  std::string Vorgabe;
  std::string Hinweis;
  json::Map<std::string, json::List<std::string>> NurWenn;
  bool NurWennGebraucht = false;
  bool VorObjekt = false;
  friend bool operator==(const ArtWert&, const ArtWert&) = default;
};
TALVOR_JSON_DECLARE(ArtWert);

struct ArtInfo {
  std::string Art;
  std::string Name;
  std::string Rolle;
  std::string Was;
  std::string Kurz;
  json::List<std::string> Eingaenge;
  json::Map<std::string, std::string> EinNamen;
  json::Map<std::string, std::string> EinKurz;
  json::List<std::string> EinFrei;
  json::List<std::string> Ausgaenge;
  json::Map<std::string, std::string> AusNamen;
  json::Map<std::string, std::string> AusKurz;
  bool MehrfachEin = false;
  bool BrauchtObjekt = false;
  std::string ObjektArt;
  std::string ObjektName;
  std::string Widget;
  std::string Symbol;
  std::string SymbolWert;
  bool BrauchtDetail = false;
  std::string DetailName;
  std::string DetailArt;
  std::string ObjektLeerName;
  json::List<ArtWert> Werte;
  friend bool operator==(const ArtInfo&, const ArtInfo&) = default;
};
TALVOR_JSON_DECLARE(ArtInfo);

// The whole catalogue, each entry with `Art` set, sorted by role ("sensor", "logik", "aktor"),
// then by kind key in byte order.
std::vector<ArtInfo> Arten();

// The entry of a kind key, or null for an unknown kind. Entries live for the whole run.
const ArtInfo* artInfo(std::string_view art);

// Builds the catalogue now; calling it before any task starts keeps the first build off them.
void katalogBauen();

// The ladders of preset values of the duration and speed-step sliders.
std::vector<double> pulsStufen();
std::vector<double> verzStufen();
std::vector<double> stufenLeiter();
std::vector<double> schrittStufen();

}  // namespace talvor::ablauf

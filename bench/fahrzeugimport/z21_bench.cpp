// The Z21-app export at the app's limits and the CS3 merge of a full station: reading an export
// of 5000 vehicles with 100,000 function rows (database made by the sqlite3 shell), and merging
// 500 station locomotives into a project of 2000 (the part under the central lock), half of them
// matching.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/format.h"
#include "project/file.h"
#include "project/zip_archiv.h"
#include "server/fahrzeugimport/stationen.h"
#include "server/fahrzeugimport/z21app.h"

namespace talvor::server {
namespace {

// Times the reading of an app export and the merging of a station's locomotive list. For the
// first, a SQL script goes through the sqlite3 shell into a database file, whose bytes are read
// back and packed into a ZIP before the loop starts, so the loop itself works on bytes in memory.
// The second fills its project and station list by hand and merges into a new copy of the project
// each time.
std::string z21Export() {
  char ordner[] = "/tmp/z21-bench-XXXXXX";
  if (!mkdtemp(ordner)) return {};
  const std::string d = ordner;
  {
    // The inner scope closes the stream, so the script is fully written before the shell reads it.
    std::ofstream sql(d + "/a.sql");
    // Function row x belongs to vehicle x / 20 + 1 and has number x % 20: rows 0 to 19 go to
    // vehicle 1, and row 99999 is function 19 of vehicle 5000.
    sql << "CREATE TABLE vehicles(id INTEGER PRIMARY KEY, name TEXT, address INTEGER, type INTEGER,"
           " model_buffer_lenght TEXT, image_name TEXT, position INTEGER);"
           "CREATE TABLE functions(id INTEGER PRIMARY KEY, vehicle_id INTEGER, function, shortcut"
           " TEXT, image_name TEXT, button_type INTEGER, position INTEGER);"
           "BEGIN;"
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<5000)"
           " INSERT INTO vehicles SELECT x, 'Lok ' || x, x, x % 3, '215', '', 5000 - x FROM n;"
           "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x+1 FROM n WHERE x<99999)"
           " INSERT INTO functions SELECT x + 1, x / 20 + 1, x % 20, '', 'light', 0, x % 20 FROM n;"
           "COMMIT;";
  }
  std::string db;
  if (std::system(("sqlite3 " + d + "/a.db < " + d + "/a.sql").c_str()) == 0) {
    std::ifstream in(d + "/a.db", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    db = s.str();
  }
  // Both files go first, because rmdir removes only an empty directory.
  std::remove((d + "/a.sql").c_str());
  std::remove((d + "/a.db").c_str());
  rmdir(ordner);
  auto z = project::ZipSchreiber::neu();
  if (!z || !z->hinzufuegen("Export/Loco.sqlite", db, true, true)) return {};
  auto bytes = z->schliessen();
  return bytes ? *bytes : std::string();
}

void Z21AppLesen(benchmark::State& state) {
  const std::string datei = z21Export();
  if (datei.empty()) return state.SkipWithError("no export (sqlite3 missing?)");
  for (auto _ : state) {
    auto d = z21AppLesen(datei);
    if (!d || d->Fahrzeuge.size() != 5000) return state.SkipWithError("export not read");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(Z21AppLesen)->Unit(benchmark::kMillisecond);

void CS3Zusammenfuehren(benchmark::State& state) {
  project::File basis;
  for (int i = 0; i < 2000; ++i) {
    project::Loco l;
    l.ID = base::sprintf("l%d", i);
    l.Name = base::sprintf("Lok %d", i);
    l.Address = i + 1;
    l.Protocol = "dcc";
    // Even indices sit on cs3 and carry odd addresses: i = 6 has address 7, which station entry 3
    // also gets below (2 * 3 + 1).
    l.Interface = i % 2 == 0 ? "cs3" : "andere";
    basis.Locos.push_back(l);
  }
  std::vector<sirdal::drivers::cs3::Lok> liste;
  for (int i = 0; i < 500; ++i) {
    sirdal::drivers::cs3::Lok l;
    l.Name = base::sprintf("Station %d", i);
    l.Addr = 2 * i + 1;  // the even project locomotives of the CS3: every one matches
    l.Typ = i % 2 == 0 ? "dcc" : "mm2_prg";
    for (int f = 0; f < 16; ++f) l.Fns.push_back({f, f + 1, 0, 0, false});
    liste.push_back(l);
  }
  for (auto _ : state) {
    // The copy of 2000 locomotives is kept out of the measured time; each merge starts from the
    // same project, not from the result of the one before.
    state.PauseTiming();
    project::File p = basis;
    state.ResumeTiming();
    auto z = cs3ZusammenfuehrenLocked(p, "cs3", liste, {});
    benchmark::DoNotOptimize(z);
  }
}
BENCHMARK(CS3Zusammenfuehren)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::server

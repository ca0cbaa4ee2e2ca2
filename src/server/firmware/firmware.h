// Firmware updates: the server's one firmware job with its progress stream, the routes of the
// device firmware update ("/api/device/firmware/…": state and server versions, the native file
// dialog, a folder listing, the start, the progress) and of the S88 modules
// ("/api/feedback/firmware/…": server versions, start, restart).
//
// One job runs at a time, whatever its kind (device, S88 module, bus module): the test and the
// replacement of the slot happen under the central lock, released before any input or output.
// A job's fields have their own lock, a leaf. The flashing runs on a task of this part's group
// (joined by stop()) with a context of its own; no device traffic, file read or download runs
// under the central lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/file.h"
#include "server/firmware/katalog.h"
#include "server/server.h"
#include "sirdal/dravobus/records.h"
#include "sirdal/drivers/ostrel/busfw.h"

namespace talvor::server {

class busFwJournal;

inline constexpr int kRangFwJob = 986;
inline constexpr base::Duration kFwFlashFrist = std::chrono::minutes(10);
inline constexpr base::Duration kFwTakt = std::chrono::milliseconds(200);
inline constexpr size_t kFwStartKoerper = 8392704;

struct fwProgressMsg {
  int64_t Percent = 0;
  std::string Phase;
  std::string Status;
  bool Done = false;
  std::string Err{};
};
TALVOR_JSON_DECLARE(fwProgressMsg);

class fwJob {
 public:
  fwJob();
  void update(int64_t percent, const std::string& phase, const std::string& status)
      TALVOR_EXCLUDES(mu);
  void finish(const std::optional<base::Error>& err) TALVOR_EXCLUDES(mu);
  std::pair<fwProgressMsg, int64_t> snapshot() TALVOR_EXCLUDES(mu);
  bool active() TALVOR_EXCLUDES(mu);

  base::Mutex mu{"fwJob", kRangFwJob};
  fwProgressMsg msg TALVOR_GUARDED_BY(mu);
  int64_t seq TALVOR_GUARDED_BY(mu) = 1;
  bool live TALVOR_GUARDED_BY(mu) = true;
  // The interface whose module bus the job holds; only the bus-module job sets it.
  std::string ziel TALVOR_GUARDED_BY(mu);
};

// Reads a whole file of at most `max` bytes; "Datei zu groß" beyond.
base::Result<std::string> fwDateiLesen(const std::string& pfad, size_t max);

class Firmware {
 public:
  explicit Firmware(Server& s);
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  void registerRoutes(http::ServeMux& mux);
  // Joins the running flashing and update tasks.
  void stop();

  // Where the firmware comes from: the setting "TALVOR_FIRMWARE_SERVER" of the environment
  // (kFwServerStandard when empty) and, in a development build only (vertrauenAusUmgebung), the
  // test authority "TALVOR_TEST_CA".
  FwQuelle quelle() const;

  // Opens a job: none (and 409 answered) while one is active.
  std::shared_ptr<fwJob> jobOeffnen(http::ResponseWriter& w) TALVOR_EXCLUDES(s_.mu);
  // Whether an S88-module update holds the feedback controller's bus.
  bool s88BusGesperrt() const { return s88Laeuft_.load(); }
  // Runs `arbeit` on this part's group.
  void starten(std::function<void(base::Context)> arbeit);

  // The current or last job; none before the first.
  std::shared_ptr<fwJob> firmwareJob TALVOR_GUARDED_BY(s_.mu);

  void handleDeviceFwInfo(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleDeviceFwPick(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleDeviceFwBrowse(http::ResponseWriter& w, http::Request& r);
  void handleDeviceFwStart(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleFirmwareProgress(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleS88FwServerInfo(http::ResponseWriter& w, http::Request& r);
  void handleS88FirmwareStart(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleS88FirmwareReboot(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The bus-module firmware (busfw.cpp).
  void handleBusFwInfo(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleBusFwFlash(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

 private:
  struct fwItf {
    project::Interface itf;
    bool online = false;
  };
  std::optional<fwItf> fwInterface(std::string_view id) TALVOR_EXCLUDES(s_.mu);

  // The bus-module job's task, its held-connection wait and the Prograv's bootloader entry.
  void busFwLauf(const base::Context& gruppe, const std::shared_ptr<fwJob>& job,
                 const std::shared_ptr<busFwJournal>& journal,
                 const std::shared_ptr<sirdal::drivers::ostrel::busFlasher>& flasher,
                 const sirdal::driver::Device& dev, const project::Interface& itf,
                 const sirdal::dravobus::Module& modul,
                 const sirdal::drivers::ostrel::BusModuleImage& img) TALVOR_EXCLUDES(s_.mu);
  void gehalteneAbwarten(const sirdal::driver::Device& dev, base::Duration grenze,
                         const std::shared_ptr<busFwJournal>& journal);
  base::Result<void> cvProgInDenBootloader(const base::Context& ctx,
                                           sirdal::drivers::ostrel::busFlasher& flasher,
                                           int64_t adresse, const std::shared_ptr<fwJob>& job,
                                           const std::shared_ptr<busFwJournal>& journal,
                                           const sirdal::driver::Device& dev,
                                           const project::Interface& itf) TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  std::atomic<bool> s88Laeuft_{false};
  base::TaskGroup tasks_;
};

}  // namespace talvor::server

#pragma once
// The jobs this device is running, in memory and on disk.
//
// In memory: one run per job id at a time (a job handed over again while it runs is not run a second
// time, since both runs would act on the same named sessions), and what ends every run of an account at
// its sign-out. On disk ("agent-jobs.json" in the application's data folder, 0600, replaced atomically):
// which jobs were started and for which account and device, written before a job is announced and
// removed once its outcome is posted, so that the jobs a killed program left running are reported as
// failed at the next sign-in of their account.

#include "agent/service.h"
#include "base/app.h"
#include "platform/http_client.h"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel::agent {

// One run of a job: its outcome, what stops its work, and whether its account signed out meanwhile.
struct JobRun {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::expected<json, std::string>> value;  // set when the work has ended
  bool signed_out = false;                                // its account's sign-in ended: post nothing
  std::stop_source stop;
  std::shared_ptr<http::AbortFlag> abort = std::make_shared<http::AbortFlag>();

  // Ends the work: nothing more reaches a server for it.
  void cut();
};

// A job as the file keeps it: the account it ran for (or, when that was not known, the hash of the
// token it started with) and the device it ran on.
struct KeptJob {
  std::string job_id;
  std::optional<std::int64_t> account;
  std::string token_hash;
  std::optional<std::int64_t> device_id;
};

inline constexpr const char* kStoppedWhileRunning = "Program iş çalışırken durdu";
inline constexpr const char* kJobsFile = "agent-jobs.json";

// The jobs of the file; an unusable or missing file holds none.
std::vector<KeptJob> read_kept(const std::filesystem::path& file);

// Whether the kept job belongs to these credentials: the same device and the same account (or, when
// either account is unknown, the same token).
bool belongs_to(const KeptJob& kept, const Credentials& creds);

KeptJob kept_of(const std::string& job_id, const Credentials& creds);

class RunningJobs {
 public:
  explicit RunningJobs(std::filesystem::path file) : file_(std::move(file)) {}

  // Takes the job id for a new run, written to the file before this returns; null when a run of that id
  // is going on (its work included).
  std::shared_ptr<JobRun> begin(const std::string& job_id, const Credentials& creds);
  // The outcome of the run is posted (or never will be): the job leaves the file.
  void reported(const std::string& job_id);
  // The job task, or the run's work, is done with the run: once both are, the id is free for a new run.
  void ended(const std::string& job_id);
  // Ends every run (their account signed out): each posts nothing more and its work is cut.
  void sign_out();
  // Posts every job of the file that belongs to these credentials and is not running here as failed,
  // with them; a job the service has forgotten leaves the file too, one that could not be posted stays.
  void report_stopped(const Credentials& creds);

  std::size_t running() const;

 private:
  struct Entry {
    std::shared_ptr<JobRun> run;
    KeptJob kept;
    int holders = 2;  // the job task and its work
  };
  void save_locked();  // the file from kept_ under mutex_

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<Entry> runs_;    // ids with work going on
  std::vector<KeptJob> kept_;  // the file's jobs, loaded at the first use
  bool loaded_ = false;
  std::mutex report_mutex_;  // one report of stopped jobs at a time
};

// The process's book, made on first use with the file in the application's data folder; it follows the
// device session's sign-ins from then on.
RunningJobs& running_jobs(App& app);

}  // namespace ostrel::agent

/*
 * Follows each job from start to outcome through two lists: runs_ for work in this process, and
 * kept_, mirrored in a file, for jobs whose outcome is still owed to the service. A job enters
 * both in begin, leaves kept_ through reported and leaves runs_ after two calls of ended, in
 * either order. A record without a run is therefore a job cut short by an earlier process or one
 * whose outcome was not posted, and report_stopped looks for those at sign-in. mutex_ guards both
 * lists and is released before anything is sent or stopped.
 */
#include "agent/running.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/json_unique.h"
#include "platform/runtime.h"
#include "session/account.h"
#include "session/hashing.h"
#include "session/state.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;

// An unknown account or device is written as null, which id_at reads back as nullopt.
json to_json(const KeptJob& kept) {
  json j = json::object();
  j["jobId"] = kept.job_id;
  j["account"] = kept.account ? json(*kept.account) : json();
  j["tokenHash"] = kept.token_hash;
  j["deviceId"] = kept.device_id ? json(*kept.device_id) : json();
  return j;
}

std::optional<std::int64_t> id_at(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

// request_stop runs the registered stop callbacks on this thread before it returns, so whatever
// they close is closed by the time the abort flag goes up.
void JobRun::cut() {
  stop.request_stop();
  abort->abort();
}

std::vector<KeptJob> read_kept(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = json_unique::parse(text);
  std::vector<KeptJob> out;
  if (!doc || !doc->is_array()) return out;
  // One bad entry is skipped without losing the rest. Only jobId is required; a record without a
  // tokenHash keeps an empty one, which belongs_to never matches by token.
  for (const auto& j : *doc) {
    if (!j.is_object() || !j.contains("jobId") || !j["jobId"].is_string()) continue;
    KeptJob kept;
    kept.job_id = j["jobId"].get<std::string>();
    kept.account = id_at(j, "account");
    if (j.contains("tokenHash") && j["tokenHash"].is_string()) kept.token_hash = j["tokenHash"].get<std::string>();
    kept.device_id = id_at(j, "deviceId");
    out.push_back(std::move(kept));
  }
  return out;
}

KeptJob kept_of(const std::string& job_id, const Credentials& creds) {
  // The hash, not the token: the file must not hold what signs in.
  return KeptJob{job_id, creds.account,
                 creds.session.token.empty() ? std::string() : session::sha256_hex(creds.session.token),
                 creds.session.cfg.device_id};
}

// Known accounts decide alone: kept account 7 matches credentials of account 7 even under a newer
// token, and never those of account 8. The token hash counts only when either side lacks an
// account.
bool belongs_to(const KeptJob& kept, const Credentials& creds) {
  if (creds.session.token.empty() || kept.device_id != creds.session.cfg.device_id) return false;
  if (kept.account && creds.account) return *kept.account == *creds.account;
  return !kept.token_hash.empty() && kept.token_hash == session::sha256_hex(creds.session.token);
}

std::shared_ptr<JobRun> RunningJobs::begin(const std::string& job_id, const Credentials& creds) {
  std::lock_guard lock(mutex_);
  if (std::any_of(runs_.begin(), runs_.end(), [&](const Entry& e) { return e.kept.job_id == job_id; })) return {};
  // The file must be read before the first save, which rewrites it whole: otherwise the new job
  // would replace the records an earlier process left.
  if (!loaded_) {
    kept_ = read_kept(file_);
    loaded_ = true;
  }
  auto run = std::make_shared<JobRun>();
  KeptJob kept = kept_of(job_id, creds);
  runs_.push_back(Entry{run, kept});
  // A record left by an earlier run of the same id gives way to the new one, so the file holds an
  // id once.
  std::erase_if(kept_, [&](const KeptJob& k) { return k.job_id == job_id; });
  kept_.push_back(std::move(kept));
  save_locked();
  return run;
}

void RunningJobs::reported(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  if (std::erase_if(kept_, [&](const KeptJob& k) { return k.job_id == job_id; }) > 0) save_locked();
}

void RunningJobs::ended(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  // The count starts at 2, so the first call leaves 1 and the entry stays; the second reaches 0
  // and frees the id. The id test comes first, so other entries are not counted down.
  std::erase_if(runs_, [&](Entry& e) { return e.kept.job_id == job_id && --e.holders == 0; });
}

void RunningJobs::sign_out() {
  // The runs are copied out so that mutex_ is free while cut runs stop callbacks, which may take
  // time closing connections. The shared pointers keep each run alive even if ended drops its
  // entry meanwhile.
  std::vector<std::shared_ptr<JobRun>> runs;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : runs_) runs.push_back(e.run);
  }
  for (const auto& run : runs) {
    {
      // Set under the run's own mutex so that a waiter on changed cannot miss it between its check
      // and its sleep, and set before cut so that the work does not end with the flag still down.
      std::lock_guard lock(run->mutex);
      run->signed_out = true;
    }
    run->cut();
    run->changed.notify_all();
  }
}

void RunningJobs::report_stopped(const Credentials& creds) {
  std::lock_guard one_report(report_mutex_);
  std::vector<std::string> due;
  {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
      kept_ = read_kept(file_);
      loaded_ = true;
    }
    for (const auto& k : kept_) {
      const bool live =
          std::any_of(runs_.begin(), runs_.end(), [&](const Entry& e) { return e.kept.job_id == k.job_id; });
      if (!live && belongs_to(k, creds)) due.push_back(k.job_id);
    }
  }
  // Posting happens without mutex_: a request may be slow, and reported locks that mutex itself. A
  // job whose post fails stays in kept_ for the next sign-in.
  for (const auto& job_id : due) {
    json body = json::object();
    body["status"] = "error";
    body["error"] = kStoppedWhileRunning;
    auto posted = post_result(creds, job_id, body);
    // Posted, or a job the service no longer knows: either way nothing more can be told of it.
    if (posted || posted.error() == "sonuç gönderilemedi: HTTP 404") reported(job_id);
  }
}

std::size_t RunningJobs::running() const {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

void RunningJobs::save_locked() {
  json list = json::array();
  for (const auto& k : kept_) list.push_back(to_json(k));
  (void)files::make_folders(file_.parent_path(), files::FolderMode::Private);
  // A failure leaves the old file: the worst it does is report a job that ended as stopped, or miss one.
  (void)files::write_file_atomically(file_, list.dump(), fs::perms::owner_read | fs::perms::owner_write);
}

RunningJobs& running_jobs(App& app) {
  if (auto book = app.try_state<RunningJobs>()) return *book;
  auto made = std::make_shared<RunningJobs>(app.data_dir() / kJobsFile);
  // The hooks are attached only by the caller whose book the app accepted, so sign-ins are not
  // followed twice.
  if (app.manage(made)) {
    auto& session = app.state<session::SyncState>();
    App* handle = &app;
    session::on_sign_out(session, [book = made] { book->sign_out(); });
    // Reported on a task of its own: the sign-in answers without waiting for the service.
    session::on_sign_in(session, [book = made, handle] {
      // The credentials are taken while the hook runs, not when the task starts, so a later change
      // of account does not alter whose jobs are reported.
      runtime::spawn([book, creds = credentials(*handle)] { book->report_stopped(creds); });
    });
  }
  // Read back from the app, not from made: if manage refused this book, the caller gets the one
  // the app holds.
  return *app.try_state<RunningJobs>();
}

}  // namespace ostrel::agent

#include "agent/task.h"

#include "agent/run.h"
#include "agent/running.h"
#include "agent/service.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace ostrel::agent {
namespace {

std::atomic<std::size_t> g_running_work{0};

constexpr std::size_t kErrorChars = 500;

json status_body(const char* status) {
  json body = json::object();
  body["status"] = status;
  return body;
}

// The warning records of a job ("ajan {id}: {text}") go to the logging facade, which has no backend in
// this program; they are built and dropped here so nothing of a job reaches a log.
void warn(const AgentJob& job, const std::string& text) { (void)fmt::format("ajan {}: {}", job.job_id, text); }

// Whether the run's account signed out: from then on the job posts and announces nothing.
bool signed_out(JobRun& run) {
  std::lock_guard lock(run.mutex);
  return run.signed_out;
}

}  // namespace

std::size_t running_work() { return g_running_work.load(); }

void handle_job(App& app, const AgentJob& job) {
  RunningJobs& book = running_jobs(app);
  // Everything the job sends goes with the credentials of now: a later sign-in of another account does
  // not lend it its own.
  Credentials creds = credentials(app);
  // A job handed over again while a run of it goes on is that run's: a second run would share its named
  // sessions and race it for the record.
  auto run = book.begin(job.job_id, creds);
  if (!run) return;
  // The id stays taken until both this task and the work are done with it.
  struct Release {
    RunningJobs& book;
    const std::string& id;
    ~Release() { book.ended(id); }
  } release{book, job.job_id};

  const std::string job_label = label(job);
  app.emit("agent:job", job_event(job, kRunning, job_label, std::nullopt));
  if (auto posted = post_result(creds, job.job_id, status_body(kRunning)); !posted) warn(job, posted.error());

  const auto limit = time_limit(job);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ++g_running_work;
  runtime::spawn([&app, &book, job, deadline, run, creds] {
    RunContext ctx{app, run->stop.get_token(), deadline, run->abort, creds};
    auto value = agent::run(ctx, job);
    {
      std::lock_guard lock(run->mutex);
      run->value = std::move(value);
    }
    run->changed.notify_all();
    book.ended(job.job_id);
    --g_running_work;
  });

  std::expected<json, std::string> result = std::unexpected(std::string());
  {
    std::unique_lock lock(run->mutex);
    const bool finished =
        run->changed.wait_until(lock, deadline, [&] { return run->value.has_value() || run->signed_out; });
    if (run->signed_out) {
      // The account signed out: its job ends here (the work is cut) and nothing is posted or shown for it
      // to whoever signs in next.
      lock.unlock();
      book.reported(job.job_id);
      return;
    }
    // A session's statements are bounded by the job's deadline, so work cut by that bound ends just after
    // it; a waiter woken late then finds its failure already there. A failure past the deadline is the
    // time limit's, whatever text the server gave for the interruption.
    if (finished && (run->value->has_value() || std::chrono::steady_clock::now() < deadline)) {
      result = std::move(*run->value);
    } else {
      // From here on the work may not act on any server; its own scope guards close its sessions.
      lock.unlock();
      run->cut();
      result = std::unexpected(fmt::format("Zaman aşımı ({} sn)", limit.count()));
    }
  }

  if (signed_out(*run)) {
    book.reported(job.job_id);
    return;
  }
  if (result) {
    json body = status_body(kDone);
    body["result"] = fit(std::move(*result));
    if (auto posted = post_result(creds, job.job_id, body); !posted) warn(job, posted.error());
    book.reported(job.job_id);
    app.emit("agent:job", job_event(job, kDone, job_label, std::nullopt));
    return;
  }
  const std::string error = cut_chars(result.error(), kErrorChars);
  json body = status_body(kError);
  body["error"] = error;
  (void)post_result(creds, job.job_id, body);
  book.reported(job.job_id);
  app.emit("agent:job", job_event(job, kError, job_label, error));
}

}  // namespace ostrel::agent

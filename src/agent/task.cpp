#include "agent/task.h"

#include "agent/run.h"
#include "agent/service.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace ostrel::agent {
namespace {

std::atomic<std::size_t> g_running_work{0};

constexpr std::size_t kErrorChars = 500;

struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<json, std::string>> value;
};

json status_body(const char* status) {
  json body = json::object();
  body["status"] = status;
  return body;
}

// The warning records of a job ("ajan {id}: {text}") go to the logging facade, which has no backend in
// this program; they are built and dropped here so nothing of a job reaches a log.
void warn(const AgentJob& job, const std::string& text) { (void)fmt::format("ajan {}: {}", job.job_id, text); }

}  // namespace

std::size_t running_work() { return g_running_work.load(); }

void handle_job(App& app, const AgentJob& job) {
  const std::string job_label = label(job);
  app.emit("agent:job", job_event(job, kRunning, job_label, std::nullopt));
  if (auto posted = post_result(app, job.job_id, status_body(kRunning)); !posted) warn(job, posted.error());

  const auto limit = time_limit(job);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto outcome = std::make_shared<Outcome>();
  auto stop = std::make_shared<std::stop_source>();
  auto abort = std::make_shared<http::AbortFlag>();
  ++g_running_work;
  runtime::spawn([&app, job, deadline, outcome, stop, abort] {
    RunContext ctx{app, stop->get_token(), deadline, abort};
    auto value = run(ctx, job);
    {
      std::lock_guard lock(outcome->mutex);
      outcome->value = std::move(value);
    }
    outcome->done.notify_all();
    --g_running_work;
  });

  std::expected<json, std::string> result = std::unexpected(std::string());
  {
    std::unique_lock lock(outcome->mutex);
    const bool finished = outcome->done.wait_until(lock, deadline, [&] { return outcome->value.has_value(); });
    // A session's statements are bounded by the job's deadline, so work cut by that bound ends just after
    // it; a waiter woken late then finds its failure already there. A failure past the deadline is the
    // time limit's, whatever text the server gave for the interruption.
    if (finished && (outcome->value->has_value() || std::chrono::steady_clock::now() < deadline)) {
      result = std::move(*outcome->value);
    } else {
      // From here on the work may not act on any server; its own scope guards close its sessions.
      stop->request_stop();
      abort->abort();
      result = std::unexpected(fmt::format("Zaman aşımı ({} sn)", limit.count()));
    }
  }

  if (result) {
    json body = status_body(kDone);
    body["result"] = fit(std::move(*result));
    if (auto posted = post_result(app, job.job_id, body); !posted) warn(job, posted.error());
    app.emit("agent:job", job_event(job, kDone, job_label, std::nullopt));
    return;
  }
  const std::string error = cut_chars(result.error(), kErrorChars);
  json body = status_body(kError);
  body["error"] = error;
  (void)post_result(app, job.job_id, body);
  app.emit("agent:job", job_event(job, kError, job_label, error));
}

}  // namespace ostrel::agent

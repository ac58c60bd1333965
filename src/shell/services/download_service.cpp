// download|*: the download manager's transfers into the download folder, each on a thread of its own
// (download_job.h). The page names the request, the folder and the file below it, and hears of the head
// and the count by the events "download://head" and "download://progress" ({id, ...}); the body never
// crosses to the page, and the main thread only starts, cancels and answers.

#include "shell/services/base_dirs.h"
#include "shell/services/download_job.h"
#include "shell/services/folder_grants.h"
#include "shell/services/page_http.h"
#include "shell/services/page_services.h"
#include "shell/services/scope.h"
#include "shell/web_app.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <vector>

namespace ostrel::shell {

// The transfers running now, by the page's task id, so that a pause or a cancel reaches them.
class DownloadJobs {
 public:
  std::shared_ptr<http::AbortFlag> begin(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto& flag = running_[id];
    if (flag) flag->abort();  // a task started again ends its earlier transfer
    flag = std::make_shared<http::AbortFlag>();
    return flag;
  }
  void end(std::uint32_t id, const std::shared_ptr<http::AbortFlag>& flag) {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(id); it != running_.end() && it->second == flag) running_.erase(it);
  }
  void cancel(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(id); it != running_.end()) it->second->abort();
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<http::AbortFlag>> running_;
};

namespace {

namespace fs = std::filesystem;

// The download folder must lie where the file services reach: the user's usual folders, or the
// download folder the user granted.
std::optional<fs::path> admitted_folder(const ServiceRequest& r, const std::string& folder) {
  std::vector<fs::path> roots = {base_dirs::home(), base_dirs::download(), base_dirs::document(), base_dirs::desktop()};
  if (auto grants = r.app->try_state<FolderGrants>())
    if (auto granted = grants->download_dir()) roots.push_back(*granted);
  return scope::contained(folder, roots);
}

ServiceResult start(ServiceRequest& r) {
  OSTREL_TRY(auto id, r.arg<std::uint32_t>("id"));
  PageHttp::FetchArgs fetch;
  OSTREL_TRY(fetch.url, r.arg<std::string>("url"));
  OSTREL_TRY(auto headers, r.arg<std::vector<std::vector<std::string>>>("headers"));
  OSTREL_TRY(auto folder, r.arg<std::string>("folder"));
  OSTREL_TRY(auto rel, r.arg<std::string>("rel"));
  OSTREL_TRY(auto make_folders, r.opt<bool>("makeFolders"));
  OSTREL_TRY(auto validator, r.opt<std::string>("validator"));
  OSTREL_TRY(auto total, r.opt<std::uint64_t>("total"));
  OSTREL_TRY(auto place_as, r.opt<std::string>("placeAs"));
  for (const auto& pair : headers) {
    if (pair.size() != 2) return std::unexpected(std::string("a header must be a [name, value] pair"));
    fetch.headers.emplace_back(pair[0], pair[1]);
  }
  auto& http = r.app->state<PageHttp>();
  // The request and its credentials go only where the page's HTTP may go, at every hop.
  if (!http.allows(fetch.url)) return std::unexpected(scope::http_refusal(fetch.url));
  auto inside = admitted_folder(r, folder);
  if (!inside) return std::unexpected(fmt::format("forbidden path: {}", folder));

  auto jobs = r.app->try_state<DownloadJobs>();
  if (!jobs) return std::unexpected(std::string("downloads are not prepared"));
  auto abort = jobs->begin(id);
  auto refused = std::make_shared<std::string>();
  download::Job job;
  job.request = http.build_request(fetch, abort, refused);
  job.folder = *inside;
  job.rel = rel;
  job.make_folders = make_folders.value_or(false);
  job.validator = validator;
  job.total = total;
  job.place_as = place_as.value_or("");
  runtime::spawn([app = r.app, id, jobs, abort, refused, job = std::move(job), reply = r.answer_later()] {
    download::Events events;
    events.head = [app, id](const json& head) {
      json payload = head;
      payload["id"] = id;
      app->emit("download://head", payload);
    };
    events.progress = [app, id](std::uint64_t loaded, std::uint64_t total) {
      app->emit("download://progress", json{{"id", id}, {"loaded", loaded}, {"total", total}});
    };
    json outcome = download::run(job, events, abort);
    jobs->end(id, abort);
    if (!refused->empty() && outcome.contains("error")) outcome["error"] = scope::http_refusal(*refused);
    reply(std::move(outcome));
  });
  return kLater;
}

ServiceResult cancel(ServiceRequest& r) {
  OSTREL_TRY(auto id, r.arg<std::uint32_t>("id"));
  if (auto jobs = r.app->try_state<DownloadJobs>()) jobs->cancel(id);
  return json(nullptr);
}

// Makes a folder below the download folder (a folder download's empty folders), never through a link.
ServiceResult make_folder(ServiceRequest& r) {
  OSTREL_TRY(auto folder, r.arg<std::string>("folder"));
  OSTREL_TRY(auto rel, r.arg<std::string>("rel"));
  auto inside = admitted_folder(r, folder);
  if (!inside) return std::unexpected(fmt::format("forbidden path: {}", folder));
  return answer(download::make_folder(*inside, rel));
}

constexpr ServiceRow kDownloadRows[] = {
    {"download|start", Access::Granted, start, "id url headers folder rel makeFolders? validator? total? placeAs?"},
    {"download|cancel", Access::Granted, cancel, "id"},
    {"download|make_folder", Access::Granted, make_folder, "folder rel"},
};

}  // namespace

std::span<const ServiceRow> download_rows() { return kDownloadRows; }

void prepare_download_service(WebApp& app) { app.manage(std::make_shared<DownloadJobs>()); }

}  // namespace ostrel::shell

/*
 * Answers a download request by building it from the call's arguments and passing it to
 * download_version, whose path or error becomes the result.
 */
#include "sync/download_commands.h"

#include "session/config_file.h"
#include "sync/state.h"
#include "sync/assembly.h"

namespace ostrel::sync {
namespace {

Result on_sync_download(Call& c) {
  DownloadRequest request;
  OSTREL_TRY(request.device_id, c.arg<std::int64_t>("deviceId"));
  OSTREL_TRY(request.path, c.arg<std::string>("path"));
  OSTREL_TRY(request.version_id, c.arg<std::int64_t>("versionId"));
  OSTREL_TRY(request.hash, c.arg<std::string>("hash"));
  SyncState& state = c.app->state<SyncState>();
  // start_engine makes this call too, but a download may be asked for before any engine has
  // started.
  session::init_dir(*c.app, state);
  auto path = download_version(*c.app, state, request);
  if (!path) return std::unexpected(path.error());
  return *path;
}

// The last string repeats the argument names on_sync_download reads; rename them together.
constexpr CommandRow kDownloadRows[] = {
    {"sync_download", Runs::Task, on_sync_download, "deviceId path versionId hash"},
};

}  // namespace

// The span stays valid after return because the table has static storage.
std::span<const CommandRow> download_commands() { return kDownloadRows; }

}  // namespace ostrel::sync

/*
 * Connects the archive operations to the command table. A handler reads its named arguments, runs
 * the operation to its end on the calling thread and answers a JSON value or the operation's error
 * text.
 */
#include "archive/commands.h"

#include "archive/operations.h"

#include <array>

namespace ostrel::archive {

namespace {

Result on_archive_list(Call& call) {
  OSTREL_TRY(auto path, call.arg<std::string>("path"));
  auto rows = archive_list(path);
  if (!rows) return std::unexpected(rows.error());
  json out = json::array();
  for (const auto& row : *rows) out.push_back(to_json(row));
  return out;
}

Result on_archive_extract(Call& call) {
  OSTREL_TRY(auto path, call.arg<std::string>("path"));
  OSTREL_TRY(auto dest, call.arg<std::string>("dest"));
  auto count = archive_extract(path, dest);
  if (!count) return std::unexpected(count.error());
  // TAR and 7z answer 0 after success too, so a count of 0 is no sign of failure.
  return *count;
}

Result on_archive_create(Call& call) {
  OSTREL_TRY(auto format, call.arg<std::string>("format"));
  OSTREL_TRY(auto output, call.arg<std::string>("output"));
  OSTREL_TRY(auto items, call.arg<std::vector<std::string>>("items"));
  if (auto created = archive_create(format, output, items); !created) return std::unexpected(created.error());
  // Creating has no result to report, so success is a JSON null.
  return nullptr;
}

// Synchronous on the main thread, as the archive view expects.
constexpr CommandRow kRows[] = {
    {"archive_list", Runs::Main, on_archive_list, "path"},
    {"archive_extract", Runs::Main, on_archive_extract, "path dest"},
    {"archive_create", Runs::Main, on_archive_create, "format output items"},
};

}  // namespace

// The rows have static storage, so the span stays valid for the whole run.
std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::archive

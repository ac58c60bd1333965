#include "archive/commands.h"

#include "archive/operations.h"

#include <array>

namespace ostrel::archive {

namespace {

Result list_command(Call& call) {
  OSTREL_TRY(auto path, call.arg<std::string>("path"));
  auto rows = archive_list(path);
  if (!rows) return std::unexpected(rows.error());
  json out = json::array();
  for (const auto& row : *rows) out.push_back(to_json(row));
  return out;
}

Result extract_command(Call& call) {
  OSTREL_TRY(auto path, call.arg<std::string>("path"));
  OSTREL_TRY(auto dest, call.arg<std::string>("dest"));
  auto count = archive_extract(path, dest);
  if (!count) return std::unexpected(count.error());
  return *count;
}

Result create_command(Call& call) {
  OSTREL_TRY(auto format, call.arg<std::string>("format"));
  OSTREL_TRY(auto output, call.arg<std::string>("output"));
  OSTREL_TRY(auto items, call.arg<std::vector<std::string>>("items"));
  if (auto created = archive_create(format, output, items); !created) return std::unexpected(created.error());
  return nullptr;
}

// Synchronous on the main thread, as the archive view expects.
constexpr std::array kRows{
    CommandRow{"archive_list", Runs::Main, list_command, "path"},
    CommandRow{"archive_extract", Runs::Main, extract_command, "path dest"},
    CommandRow{"archive_create", Runs::Main, create_command, "format output items"},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::archive

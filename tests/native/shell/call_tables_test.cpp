// The command table and the service table against what describes them elsewhere: the UI's typed command
// map (names and argument keys, read by ui/scripts/command-map.mjs through the TypeScript checker) and the
// operation table of docs/bridge.md. A command or an operation added on one side only fails here.

#include "app/command_table.h"
#include "shell/service.h"
#include "test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace ostrel::shell {
namespace {

// Names the UI already calls whose native side comes with a later area. Each answers "not found" until
// then, which the caller handles; the test fails once the name lands natively, so the list only shrinks.
const std::set<std::string> kAwaitingTheirArea = {};

std::multiset<std::string> keys_of(ArgSpec spec) {
  std::multiset<std::string> out;
  std::istringstream words{std::string(spec)};
  for (std::string w; words >> w;) out.insert(w);
  return out;
}

std::multiset<std::string> keys_of(const json& list) {
  std::multiset<std::string> out;
  for (const auto& k : list) out.insert(k.get<std::string>());
  return out;
}

std::string joined(const std::multiset<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : " ") + k;
  return "[" + out + "]";
}

// The UI's command map as {name: [keys]}.
json ui_command_map() {
  std::string command = "node '" + test_paths::source_dir() + "/ui/scripts/command-map.mjs' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return json();
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  json map = json::parse(out, nullptr, false);
  if (status != 0 || !map.is_object()) {
    ADD_FAILURE() << "ui/scripts/command-map.mjs failed (node and ui/node_modules come from scripts/setup):\n" << out;
    return json();
  }
  return map;
}

TEST(ServiceTable, NamesAreUniqueAndEveryGrantedRowHasAHandler) {
  std::set<std::string_view> seen;
  for (const auto& row : service_table()) {
    EXPECT_TRUE(seen.insert(row.name).second) << "duplicate row " << row.name;
    EXPECT_TRUE(is_service_name(row.name)) << row.name;
    if (row.access == Access::Granted) EXPECT_NE(row.handler, nullptr) << row.name << " is granted but has no handler";
    else EXPECT_EQ(row.handler, nullptr) << row.name << " is refused but has a handler";
    EXPECT_EQ(granted(row.name), row.access == Access::Granted) << row.name;
  }
  for (const char* name : {"window|close", "window|destroy", "window|nothing", "event|emit", "tray|set_tooltip", "|"})
    EXPECT_FALSE(granted(name)) << name;
}

// Refused and unknown operations answer the access rule's text, before any handler runs.
TEST(ServiceTable, TheRouterRefusesWhatTheAccessRuleDoesNotGrant) {
  for (const char* name : {"window|close", "window|destroy", "menu|popup", "store|nothing"}) {
    ServiceRequest request;
    request.name = name;
    std::optional<Result> answer;
    handle_service(std::move(request), [&](Result r) { answer = std::move(r); });
    ASSERT_TRUE(answer) << name;
    ASSERT_FALSE(*answer) << name;
    EXPECT_EQ(answer->error(), "Command " + std::string(name) + " not allowed by ACL");
  }
}

// A granted row answers through its handler, which decodes only the keys the row declares.
TEST(ServiceTable, AHandlerAnswersWithTheArgumentTextsOfTheCommands) {
  ServiceRequest request;
  request.name = "path|basename";
  request.args = json{{"path", "/a/b.txt"}, {"ext", ".txt"}};
  std::optional<Result> answer;
  handle_service(std::move(request), [&](Result r) { answer = std::move(r); });
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "b");

  ServiceRequest missing;
  missing.name = "path|join";
  answer.reset();
  handle_service(std::move(missing), [&](Result r) { answer = std::move(r); });
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(),
            "invalid args `parts` for command `path|join`: command path|join missing required key parts");
}

TEST(CallTables, EveryRowMatchesTheUiCommandMapAndEveryMapEntryARow) {
  json ui = ui_command_map();
  ASSERT_TRUE(ui.is_object());
  std::map<std::string, ArgSpec> native;
  for (const auto& row : command_table()) native.emplace(row.name, row.args);
  for (const auto& row : service_table()) {
    if (row.access == Access::Granted) native.emplace(row.name, row.args);
    else EXPECT_FALSE(ui.contains(row.name)) << row.name << " is refused to the page but typed in the UI's map";
  }
  for (const auto& [name, spec] : native) {
    if (!ui.contains(name)) {
      ADD_FAILURE() << name
                    << " has a native row but no entry in CommandMap (ui/app/native/commands.ts or its area's module)";
      continue;
    }
    EXPECT_EQ(joined(keys_of(spec)), joined(keys_of(ui[name])))
        << name << ": the row's argument keys (left) differ from the UI's args type (right)";
  }
  for (const auto& [name, keys] : ui.items()) {
    if (kAwaitingTheirArea.contains(name)) {
      EXPECT_FALSE(native.contains(name)) << name << " has landed: take it off kAwaitingTheirArea";
      continue;
    }
    EXPECT_TRUE(native.contains(name)) << name << " is typed in CommandMap but no native row answers it";
  }
}

// docs/bridge.md lists every operation of the service table, granted ones as such and refused ones as
// "not granted", and no other.
TEST(CallTables, TheBridgeDocumentListsExactlyTheServiceTable) {
  std::ifstream in(test_paths::source_dir() + "/docs/bridge.md");
  ASSERT_TRUE(in) << "docs/bridge.md not found";
  std::string line;
  bool in_section = false;
  std::set<std::string> documented_granted, documented_refused;
  // A row's first cell is one or more names in backticks, separated by commas.
  const std::regex row_pattern("^\\| ((?:`[^`]+`(?:, )?)+) \\|(.*)$");
  const std::regex name_pattern("`([a-z_]+\\|[a-z_]+)`");
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) in_section = line == "## Shell services";
    std::smatch row;
    if (!in_section || !std::regex_match(line, row, row_pattern)) continue;
    std::string names = row[1], rest = row[2];
    bool refused = rest.find("not granted") != std::string::npos;
    for (std::sregex_iterator it(names.begin(), names.end(), name_pattern), end; it != end; ++it)
      (refused ? documented_refused : documented_granted).insert((*it)[1]);
  }
  std::set<std::string> table_granted, table_refused;
  for (const auto& row : service_table())
    (row.access == Access::Granted ? table_granted : table_refused).insert(std::string(row.name));
  auto only_in = [](const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const auto& n : a)
      if (!b.contains(n)) out += " " + n;
    return out;
  };
  EXPECT_EQ(only_in(documented_granted, table_granted), "") << "granted in docs/bridge.md, not in the service table";
  EXPECT_EQ(only_in(table_granted, documented_granted), "") << "granted in the service table, not in docs/bridge.md";
  EXPECT_EQ(only_in(documented_refused, table_refused), "") << "refused in docs/bridge.md, not in the service table";
  EXPECT_EQ(only_in(table_refused, documented_refused), "") << "refused in the service table, not in docs/bridge.md";
}

}  // namespace
}  // namespace ostrel::shell

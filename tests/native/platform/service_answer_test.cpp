// The one road for service answers: its bounds, and a walk over the program's sources that fails when a
// service client reads an answer, or any code parses JSON, outside that road.

#include "platform/service_answer.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(ServiceAnswer, AnAnswerReadIntoMemoryIsBoundedByItsKind) {
  http::Request plain;
  service_answer::bound(plain);
  EXPECT_EQ(plain.max_body, service_answer::kJsonBytes) << "unbounded by the caller: a JSON document";
  http::Request data;
  data.max_body = std::size_t{64} << 20;
  service_answer::bound(data);
  EXPECT_EQ(data.max_body, std::size_t{64} << 20) << "the caller's own bound stays";
  http::Request greedy;
  greedy.max_body = std::size_t{4} << 30;
  service_answer::bound(greedy);
  EXPECT_EQ(greedy.max_body, service_answer::kDataBytes) << "no bound above the data bound";
}

TEST(ServiceAnswer, DeepJsonIsRefusedAndShallowJsonRead) {
  const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
  EXPECT_EQ(service_answer::parse(deep).error().kind, json_read::ParseError::Kind::TooDeep);
  EXPECT_EQ(service_answer::parse_ordered("{\"a\":" + deep + "}").error().kind, json_read::ParseError::Kind::TooDeep);
  auto ok = service_answer::parse_ordered(R"({"b":1,"a":[2]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":[2]})");
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every C++ source below src/, by its path relative to src/.
std::vector<std::pair<std::string, std::string>> sources() {
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path root = fs::path(test_paths::source_dir()) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    out.emplace_back(fs::relative(entry.path(), root).generic_string(), read_file(entry.path()));
  }
  return out;
}

TEST(ServiceAnswer, NoSourceReadsJsonOrServiceAnswersOutsideTheRoad) {
  const auto files = sources();
  ASSERT_GT(files.size(), 50u) << "the walk found the sources";
  // nlohmann's parser itself, outside the readers that bound depth (and the built-in deployment settings,
  // a constant of the program).
  const std::set<std::string> parsers{"platform/json_read.cpp", "platform/json_unique.cpp", "platform/settings.cpp"};
  const std::regex raw_parse(R"((json|ordered_json|nlohmann::json|nlohmann::ordered_json)::parse\s*\()");
  // The folders of the service's clients read answers through service_answer (or the device session's
  // json_body), never through the general reader, and build no HTTP client that service_answer does
  // not bound.
  const std::vector<std::string> service_areas{"session/", "sync/", "agent/", "clipsync/", "upload/"};
  const std::regex own_client(R"(http::Client\s+\w+\s*[;({])");
  std::vector<std::string> outside;
  for (const auto& [path, text] : files) {
    if (!parsers.contains(path) && std::regex_search(text, raw_parse)) outside.push_back(path + ": parses JSON itself");
    bool service = false;
    for (const auto& area : service_areas) service = service || path.starts_with(area);
    if (!service) continue;
    if (text.find("json_read::") != std::string::npos) outside.push_back(path + ": reads JSON past service_answer");
    // A class's client is bounded in its source file.
    std::string with_source = text;
    if (path.ends_with(".h"))
      for (const auto& [other, other_text] : files)
        if (other == path.substr(0, path.size() - 2) + ".cpp") with_source += other_text;
    if (std::regex_search(text, own_client) && with_source.find("service_answer::bound(") == std::string::npos)
      outside.push_back(path + ": an HTTP client whose answers are not bounded");
  }
  EXPECT_TRUE(outside.empty()) << [&] {
    std::string all;
    for (const auto& o : outside) all += "\n  " + o;
    return all;
  }();
}

}  // namespace
}  // namespace ostrel

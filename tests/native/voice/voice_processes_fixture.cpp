#include "voice/voice_processes.h"
#include "test_paths.h"

#include <fmt/format.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::voice_testing {

StandIn::StandIn() {
  child_ = std::make_unique<Child>(std::vector<std::string>{test_paths::source_dir() + "/tests/service/stand-in"});
  auto line = child_->read_line(std::chrono::seconds(30));
  if (!line || !line->starts_with("LISTENING ")) {
    ADD_FAILURE() << "the stand-in service did not start (run scripts/setup for its npm packages)";
    return;
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(10)));
  voice_port_ = control("GET", "/__control/voice")["port"].get<std::uint16_t>();
}

json StandIn::control(const std::string& method, const std::string& path, const json& body) {
  char name[] = "/tmp/ostrel-voice-body-XXXXXX";
  int fd = ::mkstemp(name);
  std::string text = body.is_null() ? "" : body.dump();
  [[maybe_unused]] auto w = ::write(fd, text.data(), text.size());
  ::close(fd);
  std::string command = fmt::format("curl -s -X {} -H 'Content-Type: application/json' {} 'http://127.0.0.1:{}{}'",
                                    method, text.empty() ? "" : fmt::format("--data-binary @{}", name), port_, path);
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  ::unlink(name);
  if (out.empty()) return nullptr;
  return json::parse(out, nullptr, false);
}

std::vector<json> StandIn::received() {
  json snapshot = control("GET", "/__control/voice");
  std::vector<json> out;
  for (const auto& d : snapshot["received"]) out.push_back(d);
  return out;
}

Runner::Runner() {
  child_ = std::make_unique<Child>(
      std::vector<std::string>{test_paths::binary_dir() + "/tests/command-runner", "--voice-test-audio"});
  reader_ = std::thread([this] {
    // The output ends when the runner does (at the latest when this object stops it).
    for (;;) {
      auto line = child_->read_line(std::chrono::seconds(1));
      if (!line) {
        if (child_->ended()) break;
        continue;
      }
      json j = json::parse(*line, nullptr, false);
      std::lock_guard lock(mutex_);
      if (j.is_object() && j.contains("event"))
        events_.push_back({j["event"].get<std::string>(), j["payload"], Clock::now(), events_.size()});
      else if (j.is_object()) answers_.push_back(std::move(j));
      cv_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  });
}

Runner::~Runner() {
  child_->stop();
  if (reader_.joinable()) reader_.join();
}

json Runner::call(const std::string& cmd, const json& args, std::chrono::seconds limit) {
  int id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  json line = json::object();
  line["id"] = id;
  line["cmd"] = cmd;
  line["args"] = args;
  child_->write_line(line.dump());
  std::unique_lock lock(mutex_);
  json found;
  cv_.wait_for(lock, limit, [&] {
    for (const auto& a : answers_)
      if (a["id"] == id) {
        found = a;
        return true;
      }
    return ended_;
  });
  if (found.is_null()) ADD_FAILURE() << cmd << " got no answer";
  return found;
}

std::optional<Runner::Event> Runner::wait_event(const std::string& name, std::size_t from,
                                                const std::function<bool(const json&)>& match,
                                                std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<Event> found;
  cv_.wait_for(lock, limit, [&] {
    for (std::size_t i = from; i < events_.size(); ++i)
      if (events_[i].name == name && (!match || match(events_[i].payload))) {
        found = events_[i];
        return true;
      }
    return ended_;
  });
  return found;
}

std::vector<Runner::Event> Runner::events(const std::string& name, std::size_t from) {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (std::size_t i = from; i < events_.size(); ++i)
    if (name.empty() || events_[i].name == name) out.push_back(events_[i]);
  return out;
}

std::size_t Runner::mark() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace ostrel::voice_testing

/*
 * Drives the child process over its pipes: calls write numbered JSON lines, and a reader thread
 * sorts what comes back into answers and events. Both lists only grow and share one mutex with the
 * end flag; each arrival wakes the waiting calls, which rescan the lists. A test takes mark()
 * before an action and passes it to wait_event, so earlier events cannot match.
 */
#include "voice/voice_processes.h"
#include "test_paths.h"

namespace ostrel::voice_testing {

Runner::Runner() {
  child_ = std::make_unique<Child>(
      std::vector<std::string>{test_paths::binary_dir() + "/tests/command-runner", "--voice-test-audio"});
  reader_ = std::thread([this] {
    // The output ends when the runner does (at the latest when this object stops it).
    for (;;) {
      auto line = child_->read_line(std::chrono::seconds(1));
      // No line within the second may just mean a quiet child, so the loop ends only once the
      // child has ended too.
      if (!line) {
        if (child_->ended()) break;
        continue;
      }
      // Parsing without exceptions yields a discarded value for text that is not JSON, which both
      // branches below skip.
      json j = json::parse(*line, nullptr, false);
      std::lock_guard lock(mutex_);
      if (j.is_object() && j.contains("event"))
        events_.push_back({j["event"].get<std::string>(), j["payload"], Clock::now(), events_.size()});
      else if (j.is_object()) answers_.push_back(std::move(j));
      cv_.notify_all();
    }
    std::lock_guard lock(mutex_);
    // Wakes waiters early, since nothing more can arrive.
    ended_ = true;
    cv_.notify_all();
  });
}

Runner::~Runner() {
  child_->stop();
  // Joined after the stop, which lets the reader's loop finish while the members it uses still
  // exist.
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
    // Ends the wait with found still null, which is reported below like a timeout.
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

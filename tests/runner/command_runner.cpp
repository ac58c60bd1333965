// Headless command runner: dispatches commands through the real command table without a window.
//
// Reads one JSON object per line on standard input:
//   {"id": 1, "cmd": "net_dns", "args": {"name": "example.org"}}
//   {"id": 2, "cmd": "upload_chunk", "bytesBase64": "AAEC", "headers": {"x-upload-id": "u1"}}
// and prints one JSON line per answer and per emitted event:
//   {"id": 1, "cmd": "net_dns", "ok": true, "value": [...]}
//   {"id": 2, "cmd": "upload_chunk", "ok": false, "error": "..."}
//   {"event": "upload://progress", "payload": {...}}
// At the end of input it waits for every answer, then exits 0. `--list` prints the command names.
// `--voice-test-audio` gives the voice sessions the paced test devices (a tone for a microphone, no sound
// card needed) instead of ALSA's.
// `runner:clip_ticks` answers how many ticks the clipboard watcher has begun (see clipsync/watcher.h).
// Window commands answer as they do while the window is hidden; app_quit ends the runner. Paths the
// commands ask the desktop to open are printed as {"event": "runner:open_path", "payload": path} instead.
// OSTREL_MACHINE_ID, when set, stands in for the machine identifier, so that tests can run several
// devices side by side (each runner with its own XDG_DATA_HOME and USER).

#include "app/command_table.h"
#include "app/setup.h"
#include "base/dispatcher.h"
#include "platform/json_read.h"
#include "platform/machine_id.h"
#include "platform/product.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "base/json_text.h"
#include "clipsync/watcher.h"
#include "sync/state.h"
#include "voice/audio_engine.h"
#include "voice/paced_host.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ostrel::json;

std::mutex out_mutex;

void print_line(const json& j) {
  std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(out_mutex);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// An answer whose value is already JSON text: written around the text, which is not copied.
void print_text_answer(const json& head, const std::vector<std::uint8_t>& text) {
  std::string s = head.dump(-1, ' ', false, json::error_handler_t::replace);
  s.pop_back();  // the closing brace
  s += R"(,"value":)";
  std::lock_guard lock(out_mutex);
  std::fwrite(s.data(), 1, s.size(), stdout);
  // One answer a line: a line break in JSON text is only ever white space between values (a query's
  // answer holds one before each row), written here as a space.
  const auto* at = reinterpret_cast<const char*>(text.data());
  const auto* end = at + text.size();
  while (at < end) {
    const auto* cut = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const auto* stop = cut ? cut : end;
    std::fwrite(at, 1, static_cast<std::size_t>(stop - at), stdout);
    if (cut) std::fputc(' ', stdout);
    at = cut ? cut + 1 : end;
  }
  std::fwrite("}\n", 1, 2, stdout);
  std::fflush(stdout);
}

class RunnerApp final : public ostrel::App {
 public:
  explicit RunnerApp(GMainLoop* loop) : loop_(loop) {}
  bool emit(std::string_view event, const json& payload) override {
    // Written around the payload's own text, which may be JSON text already (json_text).
    std::string s = json{{"event", std::string(event)}}.dump(-1, ' ', false, json::error_handler_t::replace);
    s.pop_back();  // the closing brace
    s += R"(,"payload":)";
    ostrel::append_json_value(s, payload);
    s += "}\n";
    std::lock_guard lock(out_mutex);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  void request_exit(int code) override {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  }
  std::expected<void, std::string> restart() override {
    request_exit(0);
    return {};
  }
  void show_main() override {}
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    print_line({{"event", "runner:open_path"}, {"payload", path.string()}});
    return {};
  }
  std::filesystem::path data_dir() const override {
    return std::filesystem::path(g_get_user_data_dir()) / ostrel::product::kIdentifier;
  }
  std::filesystem::path cache_dir() const override {
    return std::filesystem::path(g_get_user_cache_dir()) / ostrel::product::kIdentifier;
  }
  int exit_code() const { return exit_code_; }

 private:
  GMainLoop* loop_;
  int exit_code_ = 0;
};

std::optional<ostrel::Bytes> base64_bytes(const std::string& text) {
  gsize len = 0;
  guchar* raw = g_base64_decode(text.c_str(), &len);
  if (!raw) return ostrel::Bytes{};
  ostrel::Bytes out(raw, raw + len);
  g_free(raw);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> flags(argv + 1, argv + argc);
  auto has_flag = [&](const char* f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
  static std::vector<ostrel::CommandRow> rows(ostrel::command_table().begin(), ostrel::command_table().end());
  if (has_flag("--voice-test-audio")) ostrel::voice::set_audio_host(ostrel::voice::test_tone_host());
  ostrel::Dispatcher dispatcher(rows);
  if (has_flag("--list")) {
    for (const auto& row : dispatcher.rows())
      std::printf("%.*s %s\n", static_cast<int>(row.name.size()), row.name.data(),
                  row.runs == ostrel::Runs::Main ? "main" : "task");
    return 0;
  }

  if (const char* machine_id = std::getenv("OSTREL_MACHINE_ID")) {
    std::string id = machine_id;
    ostrel::machine::set_source({[id] { return id; }, {}});
  }

  // With a display the clipboard commands reach the desktop's clipboard through GTK, which the loop
  // below serves; without one they find nothing.
  int gtk_argc = 1;
  gtk_init_check(&gtk_argc, &argv);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  RunnerApp app(loop);
  ostrel::register_states(app);

  std::atomic<int> pending{0};
  std::atomic<bool> input_done{false};
  auto maybe_finish = [&] {
    if (input_done && pending == 0) g_main_loop_quit(loop);
  };

  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ++pending;
      ostrel::runtime::post_to_main([&, line] {
        json in = ostrel::json_read::parse_ordered(line).value_or(json());
        json id = in.is_object() && in.contains("id") ? in["id"] : json();
        std::string cmd =
            in.is_object() && in.contains("cmd") && in["cmd"].is_string() ? in["cmd"].get<std::string>() : "";
        auto answer = [&pending, &maybe_finish, id, cmd](ostrel::Result r) {
          json out{{"id", id}, {"cmd", cmd}, {"ok", r.has_value()}};
          if (const auto* text = r ? ostrel::json_text_of(*r) : nullptr) {
            print_text_answer(out, *text);
          } else {
            if (r) out["value"] = std::move(*r);
            else out["error"] = std::move(r.error());
            print_line(out);
          }
          ostrel::runtime::post_to_main([&pending, &maybe_finish] {
            --pending;
            maybe_finish();
          });
        };
        if (in.is_discarded() || cmd.empty()) {
          answer(std::unexpected(std::string("runner: not a command line: ") + line));
          return;
        }
        if (cmd == "runner:clip_ticks") {  // for tests: how many ticks the clipboard watcher has begun
          answer(json(ostrel::clipsync::watcher_ticks_begun()));
          return;
        }
        if (cmd == "runner:sync_engine_running") {  // for tests: whether a sync engine body runs now
          answer(json(app.state<ostrel::sync::SyncState>().engine.running()));
          return;
        }
        ostrel::Call call;
        call.name = cmd;
        call.app = &app;
        if (in.contains("bytesBase64")) call.payload = *base64_bytes(in["bytesBase64"].get<std::string>());
        else call.payload = in.contains("args") ? in["args"] : json::object();
        if (in.contains("headers") && in["headers"].is_object())
          for (auto& [k, v] : in["headers"].items()) {
            call.headers[ostrel::text::to_lower_ascii(k)] = v.is_string() ? v.get<std::string>() : v.dump();
          }
        if (!dispatcher.dispatch(std::move(call), answer)) answer(std::unexpected(ostrel::command_not_found(cmd)));
      });
    }
    ostrel::runtime::post_to_main([&] {
      input_done = true;
      maybe_finish();
    });
  });

  g_main_loop_run(loop);
  // Input may still be open when app_quit ended the loop; the reader is abandoned with the process.
  reader.detach();
  std::fflush(stdout);
  std::_Exit(app.exit_code());
}

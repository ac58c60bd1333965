#pragma once
// The window shell: the GTK window `main` with its web view showing the embedded web UI, the bridge that
// carries the page's calls to the dispatcher and the shell's services, and the events back to the page.
// Everything here runs on the GTK thread except emit() and the replies, which hop there themselves.

#include "base/app.h"
#include "base/dispatcher.h"
#include "shell/gobject_owner.h"
#include "shell/service.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::shell {

struct Options {
  bool automation = false;  // allow WebKit's WebDriver to drive the window (test switch)
  // The bridge benchmark's page script: run in the page once it has loaded, its answer printed, then exit.
  // Empty: no benchmark.
  std::string bridge_bench_script;
  std::string dev_url;            // load this URL (a Vite dev server) instead of the embedded UI
  std::vector<std::string> args;  // the process's arguments, program path first
};

// Makes the web view's folders below the program's data and cache folders, all of them the program's own
// (0700 whatever the umask), and answers them: the data one (local storage, cookies) first.
std::pair<std::filesystem::path, std::filesystem::path> make_view_folders(const std::filesystem::path& data_dir,
                                                                          const std::filesystem::path& cache_dir);

// The function the page runs for every event, given the event's name and the payload's JSON text. One
// body for all of them: the page compiles it once, where a script per event was compiled (and its text
// kept) for each, which grew the page by hundreds of MiB during a terminal's flood of events.
inline constexpr std::string_view kEventFunction = "window.__zemlor && window.__zemlor.event(name, payload);";

// The arguments of kEventFunction, a floating a{sv}: "name", and "payload", the payload's JSON text (a
// json_text payload's text as it is), made valid UTF-8.
GVariant* event_arguments(std::string_view event, const json& payload);

class WebApp final : public App {
 public:
  WebApp(Options options, const Dispatcher& dispatcher);
  ~WebApp() override;

  // Creates the window and loads the start page. Main thread.
  void create_main_window();
  // Runs the GTK loop until an exit is requested; returns the exit code.
  int run();

  // App
  bool emit(std::string_view event, const json& payload) override;
  void request_exit(int code) override;
  std::expected<void, std::string> restart() override;
  void show_main() override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::filesystem::path data_dir() const override;
  std::filesystem::path cache_dir() const override;

  GtkWindow* main_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const Options& options() const { return options_; }

  // Adds a script that runs at document start in the top frame of the application's origin.
  void add_user_script(const std::string& source);
  // Called on the main thread before the process restarts (the single-instance socket is released here).
  void on_before_restart(std::function<void()> hook) { before_restart_.push_back(std::move(hook)); }
  // Called on the main thread when the new process could not be started and this one keeps running.
  void on_restart_failed(std::function<void()> hook) { restart_failed_.push_back(std::move(hook)); }
  // Replaces what the close button does; by default it ends the program.
  void on_close_request(std::function<void()> hook) { close_request_ = std::move(hook); }

  // The origin of the page ("zemlor://localhost", or the dev server's origin).
  std::string page_origin() const;
  // Whether a URI belongs to the page's own origin (navigation there is allowed).
  bool is_own_uri(std::string_view uri) const;

  static bool on_main_thread();

  // Whether a page of the application's origin is loaded and can take events.
  void set_page_live(bool live) { page_live_ = live; }

  // Entry points of the GTK and WebKit signal handlers.
  void handle_message(std::string_view text, JSCContext* context, WebKitScriptMessageReply* reply);
  void handle_scheme(WebKitURISchemeRequest* request);
  void handle_close_request();
  void handle_load_finished();

  // The decoration toggle that brings a window in front of others on stubborn window managers: 60 ms,
  // decorations off, 30 ms, on, focus. Runs on the task runtime; each step hops to the GTK thread.
  void start_decoration_toggle();

 private:
  std::string find_page_origin() const;
  // The embedded page document as it is served: with the narrowed font stack. Empty while that stack is
  // still being worked out.
  std::optional<std::string> page_document() const;
  void dispatch(const std::string& cmd, std::variant<json, Bytes> payload, Headers headers, Reply reply);

  Options options_;
  const Dispatcher& dispatcher_;
  std::string nonce_;
  std::string origin_;  // the page's origin, from the options
  // The window holds its view; these two are the shell's own references.
  GObjectOwner<WebKitWebContext> context_;
  GObjectOwner<WebKitUserContentManager> content_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  std::vector<std::function<void()>> before_restart_;
  std::vector<std::function<void()>> restart_failed_;
  std::atomic<bool> page_live_{false};
  bool bench_started_ = false;
  std::function<void()> close_request_;
  // The UI's font stack narrowed to this machine's fonts, worked out on a worker while the web process
  // starts; the page document carries it once it is there (shell/font_stack.h).
  struct SansStack;
  std::shared_ptr<SansStack> sans_stack_;
};

// Wraps a reply so that it always runs on the GTK thread.
Reply on_main(Reply reply);

// Starts the program anew: `args` as the arguments (the first replaced by `program` when that is not
// empty), detached from this process. The error text when it could not be started.
std::expected<void, std::string> start_detached(std::vector<std::string> args, const std::string& program);

// The file of the running program; once an update replaced it, the new file at the same path.
std::string running_program();

}  // namespace ostrel::shell

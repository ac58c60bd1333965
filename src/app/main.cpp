// The program's entry: prepares the process, builds the application and runs the GUI loop.

#include "app/command_table.h"
#include "app/output_redaction.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "clipsync/backend.h"
#include "platform/settings.h"
#include "shell/second_launch.h"
#include "shell/services/install.h"
#include "shell/web_app.h"
#include "shell/window_events.h"
#include "voice/audio_engine.h"
#include "voice/paced_host.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" GResource* ostrel_web_get_resource(void);

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The application context: the embedded assets and the deployment settings. Built on a thread with a
// deep stack, as parsing the compiled-in configuration may need one.
void* build_context(void* result) {
  try {
    g_resources_register(ostrel_web_get_resource());
    (void)ostrel::settings::deployment();
    *static_cast<bool*>(result) = true;
  } catch (...) { *static_cast<bool*>(result) = false; }
  return nullptr;
}

void build_context_or_exit() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  bool ok = false;
  if (pthread_create(&thread, &attr, build_context, &ok) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!ok) {
    std::fputs("The generated application context failed during creation\n", stderr);
    std::exit(101);
  }
}

// The bridge benchmark's page script (bench/bridge/page_bench.js), read whole; an unreadable file ends the
// process, since a benchmark run without its script would measure nothing.
std::string bench_script_or_exit(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad() || text.empty()) {
    std::fprintf(stderr, "bridge benchmark: cannot read the page script %s\n", file.c_str());
    std::exit(2);
  }
  return text;
}

[[noreturn]] void run(int argc, char** argv) {
  // First, while this is the only thread and before any web process inherits the outputs: the page's
  // console and WebKit's own messages may print an address that carries the user's token.
  if (!ostrel::output_redaction::install())
    std::fputs("the program's output is not redacted: no pipe or process for it\n", stderr);
  std::vector<std::string> args(argv, argv + argc);
  auto own_token = ostrel::startup::prepare_process(args);

  ostrel::shell::Options options;
  options.args = args;
  constexpr std::string_view kBridgeBench = "--bridge-bench=";
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") options.automation = true;
    else if (args[i].starts_with(kBridgeBench))
      options.bridge_bench_script = bench_script_or_exit(args[i].substr(kBridgeBench.size()));
  if (const char* dev = std::getenv("ZEMLOR_DEV_URL"); dev && *dev) options.dev_url = dev;
  // End-to-end tests have no sound card: with the test switch, and only then, ZEMLOR_TEST_AUDIO=paced gives
  // voice chat the paced test devices (a tone for a microphone) instead of ALSA's.
  if (const char* audio = std::getenv("ZEMLOR_TEST_AUDIO");
      options.automation && audio && std::string(audio) == "paced")
    ostrel::voice::set_audio_host(ostrel::voice::test_tone_host());

  static const ostrel::Dispatcher dispatcher(ostrel::command_table());
  build_context_or_exit();
  // A second launch hands over here and ends, before it has a window, a tray or any state.
  ostrel::shell::become_instance_or_exit(args, own_token);

  gtk_disable_setlocale();
  ostrel::startup::use_process_locale();
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fputs("error while running zemlor-ostrel application: cannot open the display\n", stderr);
    std::exit(1);
  }

  auto* app = new ostrel::shell::WebApp(options, dispatcher);
  ostrel::shell::install_services(*app);
  ostrel::shell::install_window_events(*app);
  app->create_main_window();
  if (auto error = ostrel::shell::run_setup_hook(*app, ostrel::register_states); !error.empty()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
    std::exit(1);
  }
  int code = app->run();
  // Without a clipboard manager taking it now, what the program copied would vanish with it.
  ostrel::clipsync::backend::store_before_exit();
  // The sessions say goodbye to their servers; one that no longer answers is left behind.
  const bool closed = ostrel::close_sessions(*app, std::chrono::seconds(3));
  std::fflush(stdout);
  std::fflush(stderr);
  // A close still waiting on a server must not run into the static destructors under it.
  if (!closed) std::_Exit(code);
  std::exit(code);
}

}  // namespace

int main(int argc, char** argv) { run(argc, argv); }

#include "shell/web_app.h"

#include "platform/folders.h"
#include "platform/json_read.h"
#include "platform/product.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "shell/assets.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/file_chooser.h"
#include "shell/file_drop.h"
#include "shell/font_stack.h"
#include "base/json_text.h"
#include "shell/raw_body.h"
#include "shell/services/scope.h"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

namespace ostrel::shell {
namespace {

constexpr const char* kScheme = "zemlor";
constexpr const char* kOrigin = "zemlor://localhost";
constexpr const char* kWebPrefix = "/ostrel/web";
constexpr const char* kPageDocument = "/ostrel/web/index.html";

std::thread::id g_main_thread;

std::string random_nonce() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", rd());
  return out;
}

// "scheme://host/*" of an origin "scheme://host[:port]".
std::string user_script_pattern(const std::string& origin) {
  auto scheme_end = origin.find("://");
  std::string pattern = origin;
  if (scheme_end != std::string::npos) {
    auto host_start = scheme_end + 3;
    auto bracket = origin.find(']', host_start);  // an IPv6 address holds colons of its own
    auto port = origin.find(':', bracket == std::string::npos ? host_start : bracket);
    if (port != std::string::npos) pattern = origin.substr(0, port);
  }
  return pattern + "/*";
}

// "scheme://host[:port]" of an absolute URI; nothing when it does not parse or names no host.
std::optional<std::string> origin_of(const char* text) {
  g_autoptr(GUri) uri = g_uri_parse(text, G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return std::nullopt;
  std::string origin = std::string(g_uri_get_scheme(uri)) + "://" + g_uri_get_host(uri);
  if (g_uri_get_port(uri) > 0) origin += ":" + std::to_string(g_uri_get_port(uri));
  return origin;
}

bool embedded_exists(const std::string& path) {
  std::string full = std::string(kWebPrefix) + path;
  return g_resources_get_info(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

// The answer's text, {"ok":true,"value":...} or {"ok":false,"error":"..."}, written around the value's
// own text: an answer can be megabytes (a whole file as Base64), and wrapping it in a JSON object
// first would copy it once more.
std::string envelope(const Result& r) {
  constexpr std::string_view kOk = R"({"ok":true,"value":)";
  constexpr std::string_view kError = R"({"ok":false,"error":)";
  std::string out;
  if (r) {
    if (const auto* text = json_text_of(*r)) out.reserve(kOk.size() + text->size() + 1);
    out.append(kOk);
    append_json_value(out, *r);
  } else {
    out.append(kError).append(json(r.error()).dump(-1, ' ', false, json::error_handler_t::replace));
  }
  out.push_back('}');
  return out;
}

// The response header that marks a raw call's body as the answer's own JSON text, not an envelope.
constexpr const char* kAnswerHeader = "x-zemlor-answer";
// The request header that marks a raw call's body as the JSON object of its arguments.
constexpr const char* kArgsHeader = "x-zemlor-args";

// Finishes a scheme request with a body, a status and a content type; `bare` marks a body that is the
// answer's value itself (kAnswerHeader).
void finish_scheme(WebKitURISchemeRequest* request, int status, const std::string& content_type, GBytes* body,
                   const std::string& allow_origin, bool bare = false) {
  gsize size = g_bytes_get_size(body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The response takes this reference of the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Without our own Content-Type here, fetch() reports none once any header is set.
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  if (bare) soup_message_headers_replace(headers, kAnswerHeader, "text");
  if (!allow_origin.empty()) {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_replace(headers, "Access-Control-Expose-Headers", kAnswerHeader);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<WebApp*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "bridge: expected a JSON string");
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_string(value);
  app->handle_message(std::string_view(text), jsc_value_get_context(value), reply);
  return TRUE;
}

// The floor of the message road, for the bridge benchmark: a handler that answers at once with a fixed
// envelope, without reading the message or dispatching anything. Registered only under the test and
// benchmark switches.
gboolean on_floor_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer data) { static_cast<WebApp*>(data)->handle_scheme(request); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* app = static_cast<WebApp*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window is ever made. A link that asks for one from a frame where no script of ours runs
    // (a mail shown in its sandboxed frame) opens in the desktop's browser, within the opener's scope;
    // the page's own links reach the opener through the link interception before they get here.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        scope::opener_url_allowed(uri))
      g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // Only the top frame's navigation decides where the page lives; the view never leaves its own origin.
  if (!webkit_navigation_action_is_redirect(action) && uri && !app->is_own_uri(uri) &&
      std::strncmp(uri, "about:", 6) != 0) {
    webkit_policy_decision_ignore(decision);
    // Where the page tried to go, by origin only: the path and query can hold what the user typed.
    g_info("shell: refused a navigation to %s", origin_of(uri).value_or("an address without a host").c_str());
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_close(WebKitWebView*, gpointer data) {
  // window.close() or the WebDriver's end of session: the program ends.
  static_cast<WebApp*>(data)->request_exit(0);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WebApp*>(data)->handle_close_request();
  return TRUE;  // the window is never destroyed by its close button
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<WebApp*>(data)->view();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<WebApp*>(data);
  // The bridge exists from the commit of a page of the own origin until the next load starts.
  if (event == WEBKIT_LOAD_STARTED) app->set_page_live(false);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    app->set_page_live(uri && app->is_own_uri(uri));
  }
  if (event == WEBKIT_LOAD_FINISHED) app->handle_load_finished();
}

void on_bench_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* app = static_cast<WebApp*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "bridge benchmark: %s\n", error ? error->message : "no result");
    app->request_exit(1);
    return;
  }
  g_autofree char* text = jsc_value_to_string(value);
  std::printf("%s\n", text);
  std::fflush(stdout);
  app->request_exit(0);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  // WebDriver's capabilities name the browser without spaces.
  std::string name;
  for (char c : product::kName)
    if (c != ' ') name += c;
  webkit_application_info_set_name(info, name.c_str());
  webkit_application_info_set_version(info, product::kVersionMajor, product::kVersionMinor, product::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// A refused message is worth one line in the log, not one per message: a hostile page can post many.
void note_malformed_message(const std::string& why) {
  static std::atomic<bool> noted{false};
  if (!noted.exchange(true)) g_debug("bridge: ignored a message that is not a call (%s)", why.c_str());
}

}  // namespace

Reply on_main(Reply reply) {
  return [reply = std::move(reply)](Result r) mutable {
    if (WebApp::on_main_thread()) {
      reply(std::move(r));
      return;
    }
    runtime::post_to_main([reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
  };
}

bool WebApp::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Written once by the worker that works it out, read by the scheme handler on the GTK thread.
struct WebApp::SansStack {
  std::mutex mutex;
  std::string value;  // guarded by mutex; empty until worked out
};

WebApp::WebApp(Options options, const Dispatcher& dispatcher)
    : options_(std::move(options)),
      dispatcher_(dispatcher),
      nonce_(random_nonce()),
      origin_(find_page_origin()),
      sans_stack_(std::make_shared<SansStack>()) {
  g_main_thread = std::this_thread::get_id();
  close_request_ = [this] { request_exit(0); };
}

WebApp::~WebApp() {
  // A toplevel window belongs to GTK until it is destroyed; the view goes with it.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

std::expected<void, std::string> WebApp::open_path(const std::filesystem::path& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error ? error->message : "could not open " + path.string();
  g_clear_error(&error);
  return std::unexpected(text);
}

std::filesystem::path WebApp::data_dir() const {
  return std::filesystem::path(g_get_user_data_dir()) / product::kIdentifier;
}
std::filesystem::path WebApp::cache_dir() const {
  return std::filesystem::path(g_get_user_cache_dir()) / product::kIdentifier;
}

std::pair<std::filesystem::path, std::filesystem::path> make_view_folders(const std::filesystem::path& data_dir,
                                                                          const std::filesystem::path& cache_dir) {
  auto data = data_dir / "webview";
  auto cache = cache_dir / "webview";
  // Failures show where the view first writes there.
  (void)files::make_folders(data, files::FolderMode::Private);
  // A data folder left by an older version may still be open to others; it holds the session.
  std::error_code ec;
  std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, ec);
  (void)files::make_folders(cache, files::FolderMode::Private);
  return {data, cache};
}

std::string WebApp::page_origin() const { return origin_; }

std::optional<std::string> WebApp::page_document() const {
  std::string sans;
  {
    std::lock_guard lock(sans_stack_->mutex);
    sans = sans_stack_->value;
  }
  if (sans.empty()) return std::nullopt;
  g_autoptr(GBytes) embedded = g_resources_lookup_data(kPageDocument, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!embedded) return std::nullopt;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(embedded, &size));
  return font_stack::with_sans_stack(std::string_view(bytes, size), sans);
}

std::string WebApp::find_page_origin() const {
  if (options_.dev_url.empty()) return kOrigin;
  return origin_of(options_.dev_url.c_str()).value_or(kOrigin);
}

bool WebApp::is_own_uri(std::string_view uri) const {
  // Judged on every call of the page: the origin is worked out once, at the start.
  const std::string& origin = origin_;
  return uri.size() >= origin.size() && uri.substr(0, origin.size()) == origin &&
         (uri.size() == origin.size() || uri[origin.size()] == '/');
}

void WebApp::add_user_script(const std::string& source) {
  // Services add their scripts before the window exists; the view then takes this content manager.
  if (!content_) content_.reset(webkit_user_content_manager_new());
  // WebKit's URL patterns have no port: "http://127.0.0.1:5173/*" would match nothing and leave a
  // development server without the bridge. The host alone is the pattern; the port is judged where the
  // calls arrive (is_own_uri).
  std::string allow = user_script_pattern(page_origin());
  const char* allow_list[] = {allow.c_str(), nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
}

void WebApp::create_main_window() {
  // Asking fontconfig loads its caches first (tens of milliseconds); the web process takes longer than
  // that to start, so the page's document is normally served with the answer.
  runtime::spawn([slot = sans_stack_] {
    auto value = font_stack::narrowed(font_stack::kSans,
                                      [](std::string_view family) { return font_stack::engine_may_use(family); });
    std::lock_guard lock(slot->mutex);
    slot->value = std::move(value);
  });
  auto [data, cache] = make_view_folders(data_dir(), cache_dir());
  // Local storage and cookies live below the data folder so that they survive a restart.
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_.reset(webkit_web_context_new_with_website_data_manager(manager));
  // The UI is Turkish whatever the machine's language: the page's default locale (navigator.language,
  // dates and numbers written without one), the order of the date fields' parts and their calendar
  // follow these, not the page's lang attribute. Set before the first view starts a web process.
  const char* languages[] = {"tr-TR", "tr", nullptr};
  webkit_web_context_set_preferred_languages(context_.get(), languages);
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  if (!content_) content_.reset(webkit_user_content_manager_new());
  g_signal_connect(content_.get(), "script-message-with-reply-received::zemlor", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "zemlor", nullptr);
  if (options_.automation || !options_.bridge_bench_script.empty()) {
    g_signal_connect(content_.get(), "script-message-with-reply-received::zemlor_floor", G_CALLBACK(on_floor_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "zemlor_floor", nullptr);
  }
  add_user_script(bridge_script(nonce_, std::string(kOrigin) + "/ipc/"));

  // A floating reference: the window takes it when the view is added below.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content_.get(), "is-controlled-by-automation", options_.automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("ZEMLOR_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Console lines help when a test fails; a normal run prints nothing but the page's dbg_log lines.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  watch_file_chooser(*this, view_);
  watch_drops(*this, view_);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(product::kName).c_str());
  gtk_window_set_default_size(window_, 1280, 800);
  GdkGeometry hints{};
  hints.min_width = 360;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, TRUE);
  gtk_window_set_resizable(window_, TRUE);
  // Decoding the icon loads the image loaders first and takes 50 ms of the main thread, which under load
  // the page waits for: it is decoded on a worker beside the first page's load and set when ready. The window
  // is shown by then, and GTK does not hand a shown window a new default icon: it gets it as its own.
  // The job holds a reference, so that a window destroyed meanwhile is not touched after it is freed.
  runtime::spawn([window = GTK_WINDOW(g_object_ref(window_))] {
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/ostrel/icons/zemlor-ostrel.png", nullptr);
    runtime::post_to_main([window, icon] {
      if (icon) {
        gtk_window_set_default_icon(icon);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
      }
      g_object_unref(window);
    });
  });
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  std::string start = options_.dev_url.empty() ? std::string(kOrigin) + "/" : options_.dev_url;
  // The first document goes with the load itself once the font stack is worked out (it normally is by
  // now). Asked for through the scheme, it would wait for the GTK thread, which just then draws the view's
  // first frame: 30-40 ms before the page can ask for its script.
  std::optional<std::string> document;
  if (is_own_uri(start) && origin_ == kOrigin) document = page_document();
  if (document) webkit_web_view_load_html(view_, document->c_str(), start.c_str());
  else webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

int WebApp::run() {
  gtk_main();
  return exit_code_;
}

void WebApp::request_exit(int code) {
  auto quit = [this, code] {
    exit_code_ = code;
    gtk_main_quit();
  };
  if (on_main_thread()) quit();
  else runtime::post_to_main(quit);
}

std::string running_program() {
  // /proc/self/exe is the program that runs now, also when the file was replaced by an update; the link
  // then names the old, unlinked file, and the new file at the same path is the one to start.
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return {};
  std::string path(exe);
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::expected<void, std::string> start_detached(std::vector<std::string> args, const std::string& program) {
  if (args.empty()) args.emplace_back();
  if (!program.empty()) args[0] = program;
  if (args[0].empty()) return std::unexpected(std::string("the program's own file is not known"));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
    return std::unexpected(std::string(error ? error->message : "the program could not be started"));
  return {};
}

std::expected<void, std::string> WebApp::restart() {
  for (auto& hook : before_restart_) hook();
  auto started = start_detached(options_.args, running_program());
  if (!started) {
    for (auto& hook : restart_failed_) hook();
    return std::unexpected("restart failed: " + started.error());
  }
  request_exit(0);
  return {};
}

void WebApp::start_decoration_toggle() {
  if (!window_) return;
  // The toggle holds its own reference until its last step, which runs on the GTK thread.
  auto window = std::shared_ptr<GtkWindow>(GTK_WINDOW(g_object_ref(window_)),
                                           [](GtkWindow* w) { runtime::post_to_main([w] { g_object_unref(w); }); });
  runtime::spawn([window] {
    std::stop_source never;
    runtime::sleep_for(std::chrono::milliseconds(60), never.get_token());
    runtime::post_to_main([window] { gtk_window_set_decorated(window.get(), FALSE); });
    runtime::sleep_for(std::chrono::milliseconds(30), never.get_token());
    runtime::post_to_main([window] {
      gtk_window_set_decorated(window.get(), TRUE);
      // Focus only: a window closed to the tray in the meantime stays hidden (present would map it again).
      if (gtk_widget_get_visible(GTK_WIDGET(window.get()))) gtk_window_present(window.get());
    });
  });
}

void WebApp::show_main() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  start_decoration_toggle();
}

GVariant* event_arguments(std::string_view event, const json& payload) {
  std::string text;
  append_json_value(text, payload);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(std::string(event).c_str()));
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(text.c_str()));
  } else {  // a json_text payload given bytes that are not UTF-8
    g_variant_builder_add(&builder, "{sv}", "payload",
                          g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))));
  }
  return g_variant_builder_end(&builder);
}

bool WebApp::emit(std::string_view event, const json& payload) {
  // Before the first page, and between a page and the next, nothing would receive the event.
  if (!page_live_) return false;
  // Built here, on the emitting thread: the main thread only hands it over.
  std::shared_ptr<GVariant> arguments(g_variant_ref_sink(event_arguments(event, payload)), g_variant_unref);
  runtime::post_to_main([this, arguments = std::move(arguments)] {
    if (!view_) return;
    // The calls reach the page in the order they are made, as the events were emitted.
    webkit_web_view_call_async_javascript_function(view_, kEventFunction.data(),
                                                   static_cast<gssize>(kEventFunction.size()), arguments.get(), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  });
  return true;
}

void WebApp::dispatch(const std::string& cmd, std::variant<json, Bytes> payload, Headers headers, Reply reply) {
  if (is_service_name(cmd)) {
    ServiceRequest request;
    request.name = cmd;
    if (auto* j = std::get_if<json>(&payload)) request.args = j->is_object() ? std::move(*j) : json::object();
    else request.bytes = std::move(std::get<Bytes>(payload));
    request.headers = std::move(headers);
    request.app = this;
    handle_service(std::move(request), on_main(std::move(reply)));
    return;
  }
  Call call;
  call.name = cmd;
  call.payload = std::move(payload);
  call.headers = std::move(headers);
  call.app = this;
  Reply main_reply = on_main(std::move(reply));
  if (!dispatcher_.dispatch(std::move(call), main_reply)) main_reply(std::unexpected(command_not_found(cmd)));
}

void WebApp::handle_close_request() {
  if (close_request_) close_request_();
}

void WebApp::handle_load_finished() {
  if (options_.bridge_bench_script.empty() || bench_started_) return;
  bench_started_ = true;
  webkit_web_view_call_async_javascript_function(view_, options_.bridge_bench_script.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_bench_done, this);
}

void WebApp::handle_message(std::string_view text, JSCContext* context, WebKitScriptMessageReply* reply) {
  // Only the top frame of the application's own origin knows the nonce; a page that navigated elsewhere
  // (it cannot: navigation is refused) or a sub-frame is refused. Any frame can post here, so the message
  // is read as hostile: wrong types and absurd nesting are refused, never thrown.
  auto message = parse_bridge_message(text, nonce_);
  const char* uri = webkit_web_view_get_uri(view_);
  if (!message || !uri || !is_own_uri(uri)) {
    if (!message) note_malformed_message(message.error());
    webkit_script_message_reply_return_error_message(reply, "bridge: call refused");
    return;
  }
  // The answer may come later: the reply and the page's context are held until then, together.
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~Held() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  auto held = std::make_shared<Held>(webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)));
  dispatch(message->cmd, std::move(message->args), {}, [held = std::move(held)](Result r) {
    // The answer is one JSON string in the page's context; the bridge parses it.
    std::string body = envelope(r);
    g_autoptr(JSCValue) value = jsc_value_new_string(held->context, body.c_str());
    webkit_script_message_reply_return_value(held->reply, value);
  });
}

void WebApp::handle_scheme(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string allow_origin = options_.dev_url.empty() ? std::string() : page_origin();

  if (path == "/ipc-floor" && (options_.automation || !options_.bridge_bench_script.empty())) {
    // The raw road's floor for the benchmark: the body is read and dropped, the answer is fixed.
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
    g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
    (void)read_raw_body(stream, in ? soup_message_headers_get_content_length(in) : 0);
    static constexpr std::string_view kAnswer = R"({"ok":true,"value":null})";
    g_autoptr(GBytes) body = g_bytes_new_static(kAnswer.data(), kAnswer.size());
    finish_scheme(request, 200, "application/json", body, allow_origin);
    return;
  }
  if (path.rfind("/ipc/", 0) == 0) {
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
    const char* nonce = in ? soup_message_headers_get_one(in, "x-zemlor-nonce") : nullptr;
    if (!method || std::strcmp(method, "POST") != 0 || !nonce || nonce_ != nonce) {
      g_autoptr(GBytes) body = g_bytes_new_static("", 0);
      finish_scheme(request, 403, "text/plain", body, allow_origin);
      return;
    }
    g_autofree char* cmd = g_uri_unescape_string(path.c_str() + 5, nullptr);
    Headers headers;
    SoupMessageHeadersIter iter;
    const char *name, *value;
    soup_message_headers_iter_init(&iter, in);
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string lower = text::to_lower_ascii(name);
      if (lower == "x-zemlor-nonce") continue;
      headers[lower] = value;
    }
    const bool json_args = headers.erase(kArgsHeader) > 0;
    // The request keeps its body stream; this is a reference of our own.
    g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
    auto bytes = read_raw_body(stream, in ? soup_message_headers_get_content_length(in) : 0);
    GObjectOwner<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    auto answer = [held = std::shared_ptr<WebKitURISchemeRequest>(std::move(held)), allow_origin](Result r) {
      if (r && json_text_of(*r)) {
        // An answer already written as JSON text (every row of a query) is the body as it is: no envelope
        // around it, no copy of it; the page reads it as a stream.
        auto* owned = new json::binary_t(std::move(r->get_binary()));
        g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<json::binary_t*>(p); }, owned);
        finish_scheme(held.get(), 200, "application/json", bytes, allow_origin, /*bare=*/true);
        return;
      }
      if (r && r->is_binary()) {
        // Bytes answered as bytes: the page reads the body as it is, without JSON or Base64.
        auto* owned = new json::binary_t(std::move(r->get_binary()));
        g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<json::binary_t*>(p); }, owned);
        finish_scheme(held.get(), 200, "application/octet-stream", bytes, allow_origin);
        return;
      }
      std::string body = envelope(r);
      g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
      finish_scheme(held.get(), 200, "application/json", bytes, allow_origin);
    };
    if (!bytes) {
      answer(std::unexpected(bytes.error()));
      return;
    }
    if (json_args) {
      // A call with JSON arguments that takes this road for its answer; the arguments are read as
      // hostile as on the message road.
      auto args =
          json_read::parse_ordered(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!args || !args->is_object()) {
        answer(std::unexpected(std::string("bridge: call refused")));
        return;
      }
      dispatch(cmd ? cmd : "", json(std::move(*args)), std::move(headers), std::move(answer));
      return;
    }
    dispatch(cmd ? cmd : "", std::move(*bytes), std::move(headers), std::move(answer));
    return;
  }

  auto resolved = assets::resolve(path, embedded_exists);
  if (!resolved) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  std::string full = std::string(kWebPrefix) + *resolved;
  g_autoptr(GBytes) data = nullptr;
  if (auto document = full == kPageDocument ? page_document() : std::nullopt) {
    auto* owned = new std::string(std::move(*document));
    data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  } else {
    data = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  finish_scheme(request, 200, std::string(assets::content_type(*resolved)), data, allow_origin);
}

}  // namespace ostrel::shell

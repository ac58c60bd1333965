// dialog|*: the desktop's file choosers (GtkFileChooserNative, so a portal serves them where there is
// one) and a message box, all modal to the main window. Each answers when the user closes it.

#include "platform/json_read.h"
#include "platform/product.h"
#include "shell/services/folder_grants.h"
#include "shell/services/page_services.h"
#include "shell/web_app.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::shell {
namespace {

// Extensions come without their dot ("png"); a lone "*" stands for every file.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct ChooserOptions {
  std::optional<std::string> title;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
};

enum class Chooser { Open, Save };

// Turns the page's arguments into ChooserOptions. For Save, multiple and directory are not read
// and stay false.
std::expected<ChooserOptions, std::string> read_options(const ServiceRequest& r, Chooser kind) {
  ChooserOptions o;
  OSTREL_TRY(o.title, r.opt<std::string>("title"));
  if (kind == Chooser::Open) {
    OSTREL_TRY(auto multiple, r.opt<bool>("multiple"));
    OSTREL_TRY(auto directory, r.opt<bool>("directory"));
    o.multiple = multiple.value_or(false);
    o.directory = directory.value_or(false);
  }
  OSTREL_TRY(o.default_path, r.opt<std::string>("defaultPath"));
  OSTREL_TRY(auto filters, r.opt<json>("filters"));
  if (filters) {
    if (!filters->is_array()) return std::unexpected(std::string("filters must be a list"));
    for (const auto& f : *filters) {
      Filter filter;
      // A missing key reads as null here, so it fails the type test just as a value of the wrong
      // type does. The object test must come first, since value() throws on anything else.
      if (!f.is_object() || !f.value("name", json()).is_string() || !f.value("extensions", json()).is_array())
        return std::unexpected(std::string("a filter needs a name and a list of extensions"));
      filter.name = f["name"].get<std::string>();
      // Entries that are not strings are skipped without an error.
      for (const auto& e : f["extensions"])
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) {
      // "png" becomes the pattern "*.png", while "*" is passed on as it is.
      std::string pattern = e == "*" ? "*" : "*." + e;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// The answer's shape follows the mode, not the number of files: with multiple, even one file comes
// back as a list; without it, the answer is a string, or null when the chooser has no local path.
json chosen(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    g_autofree char* name = gtk_file_chooser_get_filename(chooser);
    return name ? json(std::string(name)) : json(nullptr);
  }
  json out = json::array();
  // Both the list and its strings belong to the caller, so the deleter frees the two together.
  std::unique_ptr<GSList, void (*)(GSList*)> names(gtk_file_chooser_get_filenames(chooser),
                                                   [](GSList* list) { g_slist_free_full(list, g_free); });
  for (GSList* n = names.get(); n; n = n->next) out.push_back(std::string(static_cast<char*>(n->data)));
  return out;
}

// What a chooser needs when its answer comes, long after run_chooser has returned. run_chooser
// allocates it and on_chooser_response frees it.
struct Pending {
  ServiceReply reply;
  bool multiple = false;
  // Set for a folder chooser: the folder the user picks is one the scope may admit.
  std::shared_ptr<FolderGrants> grants;
};

// Ends the life of one chooser: it takes over the Pending and the dialog, so both are released on
// return. It must therefore run only once for each dialog.
void on_chooser_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // The reference taken when the dialog was shown ends with its answer.
  g_autoptr(GtkNativeDialog) dialog = native;
  // Cancelling or closing the chooser answers null, which is not an error.
  json answer = response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(dialog), pending->multiple) : json(nullptr);
  // The folder is recorded before the reply goes out, so the page cannot hear of a path that the
  // grants have not been told of.
  if (pending->grants && answer.is_string()) pending->grants->picked(answer.get<std::string>());
  pending->reply(std::move(answer));
}

// Shows the chooser and returns at once; the reply is given later by on_chooser_response.
void run_chooser(WebApp& app, GtkFileChooserAction action, const ChooserOptions& o, ServiceReply reply) {
  const char* fallback = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Kaydet" : "Aç";
  g_autoptr(GtkFileChooserNative) dialog =
      gtk_file_chooser_native_new(o.title ? o.title->c_str() : nullptr, app.main_window(), action, fallback, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Folder choosers stay single even when the page asks for multiple. Their answer is then a
  // string, the only form on_chooser_response hands to the grants.
  gtk_file_chooser_set_select_multiple(chooser, o.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (o.default_path && !o.default_path->empty()) {
    std::filesystem::path p(*o.default_path);
    std::error_code ec;
    // With the error code overload, an unreadable or missing path counts as no directory instead
    // of throwing.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      // For a path that is no directory, its parent is opened: saving with "/home/a/x.txt" starts
      // in /home/a with the name x.txt filled in, while an open chooser selects x.txt only if it
      // exists.
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      else if (std::filesystem::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  add_filters(chooser, o.filters);
  // The same condition as for the chooser above, so that chosen() reads the answer in the mode the
  // dialog was shown in.
  auto* pending = new Pending{std::move(reply), o.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN, nullptr};
  // For the other actions grants stays null, and the response handler records nothing.
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) pending->grants = app.try_state<FolderGrants>();
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // The response handler owns the dialog from here on.
  g_steal_pointer(&dialog);
}

// Whatever closed the box, the page gets null: the response code is ignored. The reply was
// allocated in message() and is freed here.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<ServiceReply> reply(static_cast<ServiceReply*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*reply)(json(nullptr));
}

// End-to-end tests cannot click through the desktop's file chooser: with the test switch, and only then,
// ZEMLOR_TEST_DIALOG_ANSWERS (a JSON list) answers the coming file dialogs in order instead of showing them.
std::optional<json> next_test_answer(const WebApp& app) {
  // Kept between calls, so each dialog takes the next answer of a list that is read from the
  // environment once.
  static std::optional<std::vector<json>> answers;
  if (!app.options().automation) return std::nullopt;
  if (!answers) {
    answers.emplace();
    if (const char* env = std::getenv("ZEMLOR_TEST_DIALOG_ANSWERS")) {
      auto list = json_read::parse_ordered(env);
      if (list && list->is_array())
        for (auto& a : *list) answers->push_back(std::move(a));
    }
  }
  // A variable that is unset, malformed or used up leaves the list empty, and the real chooser is
  // shown.
  if (answers->empty()) return std::nullopt;
  json a = answers->front();
  answers->erase(answers->begin());
  return a;
}

}  // namespace

namespace {

// Options are read before a test's answer is taken, so bad arguments fail without using one up.
// Otherwise the request ends with kLater and the chooser's response answers it.
ServiceResult open_dialog(ServiceRequest& r) {
  OSTREL_TRY(auto o, read_options(r, Chooser::Open));
  if (auto a = next_test_answer(*r.app)) {
    // A test's answer stands for the user's pick.
    if (o.directory && a->is_string()) r.app->state<FolderGrants>().picked(a->get<std::string>());
    return std::move(*a);
  }
  // directory wins over multiple: with both set, the user picks one folder.
  run_chooser(*r.app, o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, o,
              r.answer_later());
  return kLater;
}

// Only asks for a path; nothing is written to it here.
ServiceResult save(ServiceRequest& r) {
  OSTREL_TRY(auto o, read_options(r, Chooser::Save));
  if (auto a = next_test_answer(*r.app)) return std::move(*a);
  run_chooser(*r.app, GTK_FILE_CHOOSER_ACTION_SAVE, o, r.answer_later());
  return kLater;
}

ServiceResult message(ServiceRequest& r) {
  OSTREL_TRY(auto text, r.arg<std::string>("message"));
  OSTREL_TRY(auto title, r.opt<std::string>("title"));
  OSTREL_TRY(auto kind, r.opt<std::string>("kind"));
  // A kind that is absent or unknown shows as plain information.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (kind == "warning") type = GTK_MESSAGE_WARNING;
  else if (kind == "error") type = GTK_MESSAGE_ERROR;
  // The text goes through "%s", so a percent sign in it is not taken for a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(r.app->main_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.value_or(std::string(product::kName)).c_str());
  // The reply moves to the heap because it must outlive this call; on_message_response deletes it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new ServiceReply(r.answer_later()));
  gtk_widget_show(dialog);
  return kLater;
}

// The last column names the arguments each handler reads, with a question mark after the optional
// ones; keep it in step with the handlers.
constexpr ServiceRow kDialogRows[] = {
    {"dialog|open", Access::Granted, open_dialog, "title? multiple? directory? defaultPath? filters?"},
    {"dialog|save", Access::Granted, save, "title? defaultPath? filters?"},
    {"dialog|message", Access::Granted, message, "message title? kind?"},
};

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run.
std::span<const ServiceRow> dialog_rows() { return kDialogRows; }

}  // namespace ostrel::shell

#pragma once
// Files dropped on the view from another program (a file manager): the window learns their local paths
// from the drag's text/uri-list and records them in the chosen-files table (base/chosen_files.h) before
// the page receives the drop, as the file chooser does for the files picked there. An upload of such a
// file is then read from disk by the native side instead of being carried out of the page slice by
// slice. Only a drop counts: files merely dragged across the window are not recorded, nor anything a
// drag that started in this program (the page's own) names, since the page writes that list itself.

#include "base/chosen_files.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace ostrel::shell {

class WebApp;

// The local files a text/uri-list names, in its order: file: URIs without a host or of this machine,
// percent-escapes decoded. Comments, URIs of other schemes or hosts and URIs that do not decode to an
// absolute path are left out. Whether the paths exist is not looked at.
std::vector<std::filesystem::path> local_files_of_uri_list(std::string_view list);

// Where a drag over the view started.
enum class DragSource { OtherProgram, ThisProgram };

// One drag over the view. WebKit asks the drag's data when it enters the view, before any drop, and
// the drop may also come before the data: the files are recorded when both are in, once, as the
// table's latest drop (a drop that records none leaves the table without one).
class DroppedFiles {
 public:
  explicit DroppedFiles(DragSource source) : source_(source) {}

  // The drag's text/uri-list arrived (again: the latest counts until the drop). Answers the files
  // recorded now, which is none before the drop.
  std::vector<ChosenFile> offered(std::string_view uri_list, ChosenFiles& table);

  // The drag was dropped on the view. Answers the files recorded now (none while the list is still
  // to come).
  std::vector<ChosenFile> dropped(ChosenFiles& table);

 private:
  std::vector<ChosenFile> record(ChosenFiles& table);

  DragSource source_;
  std::vector<std::filesystem::path> files_;
  bool offered_ = false;
  bool dropped_ = false;
  bool recorded_ = false;
};

// Watches the drags onto the view and records the dropped files in the application's table. Main thread.
void watch_drops(WebApp& app, WebKitWebView* view);

}  // namespace ostrel::shell

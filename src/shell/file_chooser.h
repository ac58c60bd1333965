#pragma once
// The page's file chooser (an <input type="file">): the window shows the desktop's chooser itself, so
// that it learns which local files the user picked and records them in the chosen-files table
// (base/chosen_files.h) before the page receives them. An upload of such a file is then read from disk
// by the native side instead of being carried out of the page slice by slice.

#include <webkit2/webkit2.h>

namespace ostrel::shell {

class WebApp;

// Answers the view's file chooser requests. Main thread.
void watch_file_chooser(WebApp& app, WebKitWebView* view);

}  // namespace ostrel::shell

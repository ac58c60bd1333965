#pragma once
// Closing the open sessions on the way out: terminals, SFTP, databases and Redis say goodbye to their
// servers instead of vanishing with the process.

#include "base/app.h"

#include <chrono>

namespace ostrel {

// Takes every session out of its table (so no command reaches it any more) and closes them all on a
// thread of its own, waiting at most `bound` for that: a server that no longer answers (a statement
// still running on it, a connection gone dead) cannot hold the exit. Answers whether every session was
// closed within the bound; when not, the closing goes on in the background for as long as the process
// lives.
bool close_sessions(App& app, std::chrono::milliseconds bound);

}  // namespace ostrel

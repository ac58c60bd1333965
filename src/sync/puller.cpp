#include "sync/puller.h"

namespace ostrel::sync {

// Placeholder until the puller lands: the real puller replaces this file and applies the change feed.
std::expected<void, std::string> pull(App&, SyncState&, std::stop_token) { return {}; }

}  // namespace ostrel::sync

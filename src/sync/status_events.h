#pragma once
// The sync status and the events that report the engine to the page. Every status change goes through
// set_status, which edits the status under the state's lock and emits `sync:status` with a copy after
// unlocking, so a slow event delivery never holds the lock.

#include "base/app.h"
#include "sync/state.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::sync {

// Writes a line of the engine's record: the native side installs no log output, so the lines go to GLib's
// information level, which prints nothing unless a developer asks for it.
void note(const std::string& text);

inline constexpr std::string_view kStatusEvent = "sync:status";
inline constexpr std::string_view kChangedEvent = "sync:changed";
inline constexpr std::string_view kConflictEvent = "sync:conflict";
inline constexpr std::string_view kErrorEvent = "sync:error";

// The status error texts: the pull's when it could not reach the service, and the prefixes of a scan's
// and a pull's failures (the scan's also begins the text of a file it could not read, the pull's that of
// a change it could not write).
inline constexpr std::string_view kUnreachable = "Sunucuya ulaşılamıyor";
inline constexpr std::string_view kScanErrorPrefix = "Tarama/yükleme: ";
inline constexpr std::string_view kPullErrorPrefix = "Sunucudan çekme: ";

// The least time between two `sync:status` events that tell only a transfer's file and progress.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// Applies the change to the status and emits `sync:status` with the result, also when nothing changed.
// A result that differs from the last one emitted only in the file or progress of the same transfer is
// emitted only once kProgressInterval has passed since; the status commands always answer the current one.
// While a file is out of step (the state's problems), or changes wait to be sent after a failed pass
// (the state's unsent), a status that would read "idle" reads "error" with the first problem's text
// (else the failure's) instead; once none is left, that error gives way to "idle".
// The caller must not hold the state's mutex. A failed delivery is ignored.
void set_status(App& app, SyncState& state, const std::function<void(session::Status&)>& change);

// The same rule applied in place, for the few who change the status under the lock themselves (the
// caller holds the state's mutex).
void show_problems(SyncState& state);

// Replaces the problems of one side with `found` and, when that changed anything, sets the status anew.
void set_problems(App& app, SyncState& state, Problem::Side side, std::vector<Problem> found);

// `sync:changed` with an empty object.
void emit_changed(App& app);
// `sync:conflict` with the record.
void emit_conflict(App& app, const session::ConflictInfo& conflict);
// The payload of `sync:error`.
struct ErrorEvent {
  std::string message;
};
json to_json(const ErrorEvent& event);

// `sync:error` with the text.
void emit_error(App& app, std::string_view message);

}  // namespace ostrel::sync

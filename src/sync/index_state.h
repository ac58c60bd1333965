#pragma once
// What the index database keeps beside the file rows for a restart to know: this device's sides of open
// conflicts, and whether the rows may lag behind what the device already did on disk or on the service.
//
// A crash (or power cut) can fall between placing a pulled file and committing its row, or between the
// service taking a commit and the rows that record its answer. The device then holds files the index
// does not know as the service's versions; a scan that came first would send them as new content, and
// the service would keep each as a conflict although no two edits met. So the puller and the committer
// mark the index as unsettled, durably, before such work and clear the mark in the transaction that
// writes its rows; an engine that finds the mark at its start catches up with a pull before it scans.

#include "session/state.h"
#include "sync/index.h"

#include <string_view>
#include <vector>

namespace ostrel::sync {

// Marks the index unsettled for `what` ("pull", "commit"). Written at once, outside any batch, so that
// it is on disk before the work it announces.
void mark_unsettled(IndexDb& db, std::string_view what);
// Clears the mark of `what`, or every mark when `what` is empty; inside the caller's batch when one is open.
void clear_unsettled(IndexDb& db, std::string_view what = {});
// Whether some mark is left: the process that set it ended before the work was recorded.
bool unsettled(IndexDb& db);

// The conflicts whose local file is this device's side (a version it committed against another head,
// versionId not 0) as last saved.
std::vector<session::ConflictInfo> saved_sides(IndexDb& db);
// Saves the sides among `conflicts` in place of the ones saved before; inside the caller's batch when one
// is open, so that a side is on disk together with the row of its file.
void save_sides(IndexDb& db, const std::vector<session::ConflictInfo>& conflicts);

// The state's conflict list with the sides saved by an earlier run added (those whose node it does not
// list yet), so that a restart keeps protecting, and listing, them.
void restore_sides(session::SyncState& state, IndexDb& db);
// The state's conflict list saved as it stands.
void save_sides(session::SyncState& state, IndexDb& db);

}  // namespace ostrel::sync

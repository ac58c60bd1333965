/*
 * Turns the session's transfer, status and conflict records into JSON for the page. Each type has
 * one table pairing keys with members, built on first use, and its to_json passes that table to
 * the shared record writer. Nothing here takes the session's mutex, so a caller that writes out
 * part of the guarded state holds it or passes a copy.
 */
#include "session/state.h"

#include "base/record.h"

#include <tuple>

namespace ostrel::session {
namespace {

const auto& transfer_fields() {
  // Initialised once, even when several threads make the first call together; afterwards the table
  // is only read.
  static const auto fields =
      std::tuple{record::required("name", &Transfer::name), record::required("progress", &Transfer::progress),
                 record::required("dir", &Transfer::dir)};
  return fields;
}

const auto& status_fields() {
  static const auto fields = std::tuple{record::required("state", &Status::state),
                                        record::required("queued", &Status::queued),
                                        record::required("transferring", &Status::transferring),
                                        record::required("lastSyncAt", &Status::last_sync_at),
                                        record::required("error", &Status::error),
                                        record::required("lastSeq", &Status::last_seq)};
  return fields;
}

// A member of ConflictInfo reaches the page only through a row here, so since_seq stays internal.
const auto& conflict_fields() {
  static const auto fields = std::tuple{record::required("nodeId", &ConflictInfo::node_id),
                                        record::required("path", &ConflictInfo::path),
                                        record::required("deviceId", &ConflictInfo::device_id),
                                        record::required("versionId", &ConflictInfo::version_id),
                                        record::required("headVersionId", &ConflictInfo::head_version_id),
                                        record::required("at", &ConflictInfo::at)};
  return fields;
}

}  // namespace

json to_json(const Transfer& t) { return record::write(t, transfer_fields()); }
json to_json(const Status& s) { return record::write(s, status_fields()); }
json to_json(const ConflictInfo& c) { return record::write(c, conflict_fields()); }

}  // namespace ostrel::session

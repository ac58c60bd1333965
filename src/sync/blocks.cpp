/*
 * Carries block checks, block uploads and file commits to the service and decodes its answers into
 * plain structs. The three request functions follow one path: send, let check_status turn a failed
 * answer into an error text, then read the body where one is needed. Bodies of commits are written
 * from tables that pair a JSON key with a member, while answers are read by explicit shape checks
 * that give an empty optional when something does not fit. check_blocks finds the digests whose
 * bytes store_block has yet to send, and a commit result can still list missing ones.
 */
#include "sync/blocks.h"

#include "base/record.h"

namespace ostrel::sync {
namespace {

// An optional integer member: absent or null give nothing; any other non-integer fails the decoding.
bool optional_int(const json& object, const char* key, std::optional<std::int64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // A number written as 12.0 is parsed as floating point, so it fails here instead of being
  // rounded to 12.
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

// Gives nothing as soon as one known member has the wrong type; parse_commit_resp then drops the
// whole answer, so a half-read result is not passed on.
std::optional<CommitResult> parse_result(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto path = doc.find("path");
  auto status = doc.find("status");
  if (path == doc.end() || !path->is_string() || status == doc.end() || !status->is_string()) return std::nullopt;
  CommitResult r;
  r.path = path->get<std::string>();
  r.status = status->get<std::string>();
  if (!optional_int(doc, "nodeId", r.node_id) || !optional_int(doc, "versionId", r.version_id) ||
      !optional_int(doc, "headVersionId", r.head_version_id))
    return std::nullopt;
  // Stricter than missing_in: one entry that is not a text fails the result instead of being
  // skipped. Absent or null leaves the list empty.
  if (auto missing = doc.find("missingBlocks"); missing != doc.end() && !missing->is_null()) {
    if (!missing->is_array()) return std::nullopt;
    for (const auto& m : *missing) {
      if (!m.is_string()) return std::nullopt;
      r.missing_blocks.push_back(m.get<std::string>());
    }
  }
  if (auto message = doc.find("message"); message != doc.end() && !message->is_null()) {
    if (!message->is_string()) return std::nullopt;
    r.message = message->get<std::string>();
  }
  return r;
}

}  // namespace

json to_json(const Change& c) {
  static const auto fields = std::tuple{record::required("path", &Change::path),
                                        record::required("kind", &Change::kind),
                                        record::left_out_when_empty("movedFrom", &Change::moved_from),
                                        record::left_out_when_empty("size", &Change::size),
                                        record::left_out_when_empty("hash", &Change::hash),
                                        record::left_out_when_empty("blocks", &Change::blocks),
                                        record::left_out_when_empty("mtime", &Change::mtime),
                                        record::left_out_when_empty("baseVersionId", &Change::base_version_id),
                                        record::left_out_when_empty("delete", &Change::is_delete)};
  return record::write(c, fields);
}

// The request is handed on as an rvalue, so the caller must treat it as spent.
json to_json(CommitRequest&& request) {
  static const auto fields = std::tuple{record::required("targetDeviceId", &CommitRequest::target_device_id),
                                        record::required("changes", &CommitRequest::changes)};
  return record::write(std::move(request), fields);
}

std::optional<CommitResp> parse_commit_resp(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto results = doc.find("results");
  auto seq = doc.find("seq");
  if (results == doc.end() || !results->is_array() || seq == doc.end() || !seq->is_number_integer())
    return std::nullopt;
  CommitResp resp;
  resp.seq = seq->get<std::int64_t>();
  for (const auto& item : *results) {
    auto r = parse_result(item);
    // All or nothing: with 999 good results and one without a status, the caller gets no results
    // at all.
    if (!r) return std::nullopt;
    resp.results.push_back(std::move(*r));
  }
  return resp;
}

std::vector<std::string> missing_in(const json& doc) {
  std::vector<std::string> out;
  if (!doc.is_object()) return out;
  auto missing = doc.find("missing");
  if (missing == doc.end() || !missing->is_array()) return out;
  for (const auto& m : *missing)
    if (m.is_string()) out.push_back(m.get<std::string>());
  return out;
}

std::expected<std::vector<std::string>, std::string> check_blocks(session::ServerClient& client,
                                                                  std::span<const std::string> hashes) {
  std::vector<std::string> missing;
  // With 12000 digests the batches start at 0, 5000 and 10000 and hold 5000, 5000 and 2000; the
  // minimum keeps the last one within the span.
  for (std::size_t at = 0; at < hashes.size(); at += kCheckBatch) {
    auto batch = hashes.subspan(at, std::min(kCheckBatch, hashes.size() - at));
    json body = json::object();
    body["hashes"] = json::array();
    for (const auto& h : batch) body["hashes"].push_back(h);
    // Asking twice which blocks are missing does no harm, so this request may be repeated, unlike
    // a commit.
    auto answer = client.send_json("POST", "/api/sync/blocks/check", body, http::Replay::Allowed);
    // A failure in a later batch also discards the digests gathered from earlier ones; the caller
    // gets the error alone.
    if (auto ok = session::check_status(answer); !ok) return std::unexpected(ok.error());
    auto doc = session::json_body(*answer);
    if (!doc) return std::unexpected(doc.error());
    for (auto& m : missing_in(*doc)) missing.push_back(std::move(m));
  }
  return missing;
}

// The digest is put into the URL as it stands and is not compared with the bytes here, so the
// caller must pass the digest of exactly these bytes. They are moved into the body, which spares a
// copy of the block when the caller moves them in.
std::expected<void, std::string> store_block(session::ServerClient& client, std::string_view hash, std::string bytes) {
  http::Request request;
  request.method = "PUT";
  request.url = "/api/sync/blocks/" + std::string(hash);
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  request.body = std::move(bytes);
  return session::check_status(client.send(std::move(request)));
}

// The changes are copied into the request, so the caller's own stay intact for matching with the
// results. The count is not checked here: 2500 changes need three calls, of 1000, 1000 and 500.
std::expected<CommitResp, std::string> commit(session::ServerClient& client, std::optional<std::int64_t> target,
                                              std::span<const Change> changes) {
  const json body = to_json(CommitRequest{target, std::vector<Change>(changes.begin(), changes.end())});
  // Sent twice, the second copy of a commit that was taken meets the first as a conflict of this device
  // with itself; a commit whose answer was lost fails instead, and the next pull shows what was taken.
  auto answer = client.send_json("POST", "/api/sync/commit", body, http::Replay::Never);
  if (auto ok = session::check_status(answer); !ok) return std::unexpected(ok.error());
  auto doc = session::json_body(*answer);
  if (!doc) return std::unexpected(doc.error());
  auto resp = parse_commit_resp(*doc);
  // The status was already accepted at this point, so this error means an unreadable answer and
  // not that the changes were refused.
  if (!resp) return std::unexpected(std::string(session::kDecodeError));
  return std::move(*resp);
}

}  // namespace ostrel::sync

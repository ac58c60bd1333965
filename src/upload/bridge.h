#pragma once
// The upload bridge's steps: the page opens an upload, hands over its slices, and the native side sends
// them as one multipart request (see send.h). Without a declared size the slices go to a temporary
// file, sent when they are all in; with the size declared at the open, the send starts at once and
// takes the slices from memory as they arrive. Every function runs on a worker of the task runtime and
// answers the user's text on failure.

#include "base/chosen_files.h"
#include "upload/send.h"
#include "upload/state.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::upload {

// An upload id: ASCII letters, digits, "-" and "_" only (at least one).
bool valid_upload_id(std::string_view id);

// The folder of temporary files: "uploads" below the cache folder (the system's temporary folder when
// there is none), created on every call; emptied at the first call of the process.
std::filesystem::path tmp_dir(UploadState& state, const std::filesystem::path& cache_dir);

// Records older than this without a new slice are taken for abandoned (a page that reloaded
// mid-upload) and dropped with their files when the next upload opens.
inline constexpr std::chrono::hours kAbandonedAfter{6};

// Records the id as pending, with a new empty temporary file when no size is given; a record already
// there for the id is replaced (and ended). `size`, when given, is the whole upload's length.
std::expected<void, std::string> open_upload(UploadState& state, const std::filesystem::path& dir,
                                             const std::string& id, std::optional<std::uint64_t> size = std::nullopt);

// Records the id as the upload of a file the user chose (see base/chosen_files.h), read by the send
// itself. Refused when the handle is not in the table, or when the file is no longer as chosen (or
// not of the `size` the page declares).
std::expected<void, std::string> open_chosen(UploadState& state, const ChosenFiles& chosen, const std::string& id,
                                             const std::string& handle, std::optional<std::uint64_t> size);

// Appends one slice and answers the bytes received so far. `id` is the header value, empty when absent.
// A slice beyond the declared size is refused (kTooLongText) and nothing of it is kept. Of declared
// size, a slice waits while kHeldBytes would be exceeded; when no room comes within the record's
// `room_wait`, the upload ends with the stall text.
std::expected<std::uint64_t, std::string> append_chunk(UploadState& state, const std::optional<std::string>& id,
                                                       const std::span<const std::uint8_t>* bytes);

inline constexpr const char* kNotFoundText = "yükleme bulunamadı";
inline constexpr const char* kTooLongText = "yükleme bildirilen boyutu aşıyor";

// The pending record handed to its send: the file and its length or, for an upload of declared size,
// the record itself, whose slices may still be arriving (`arriving`; null when the file is complete and
// the record is gone from the pending map; `path` is empty with it). For a chosen file, its handle
// (`chosen`), with no path and no record.
struct Taken {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::shared_ptr<Pending> arriving{};
  std::string chosen{};
};
std::expected<Taken, std::string> take_pending(UploadState& state, const std::string& id);

// Fills `out` with the next bytes of a declared-size record's slices, waiting for them to come. False
// when the record ended first or `abort` was raised (looked at every few milliseconds, as nothing wakes
// the wait for it).
bool take_bytes(Pending& record, std::span<char> out, const http::AbortFlag& abort);

// The send's source for a declared-size record: its slices, kCancelledText when they will not come.
Source slice_source(std::shared_ptr<Pending> record, std::shared_ptr<http::AbortFlag> abort);

// The send's source for a file the user chose: its bytes read from disk, each block checked against
// the file as it was chosen (changed_choice_text once it is not).
Source chosen_source(std::shared_ptr<OpenedChoice> file);

// After the send, whatever its outcome: ends the record, takes it out of the pending map when it is
// still the id's, and deletes the file.
void finish_send(UploadState& state, const std::string& id, const Taken& taken);

// Sends the pending upload of the id (take_pending) as send.h describes, a chosen file opened from
// `chosen`, and ends it (finish_send) whatever the outcome, also when a step throws, which then goes on
// to the caller. From the call on, cancel_upload reaches the send, which then answers kCancelledText.
std::expected<UploadResponse, std::string> send_upload(UploadState& state, const ChosenFiles& chosen,
                                                       const SendArgs& args, const ProgressSink& progress);

// Aborts the running send of the id and forgets the pending record, deleting its file.
void cancel_upload(UploadState& state, const std::string& id);

}  // namespace ostrel::upload

#pragma once
// The upload bridge's steps: the page opens an upload, appends its slices to a temporary file, and the
// native side sends that file as one multipart request (see send.h). Every function runs on a worker of
// the task runtime and answers the user's text on failure.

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

// Creates (truncating) the temporary file of the id and records it as pending; a record already there
// for the id is replaced.
std::expected<void, std::string> open_upload(UploadState& state, const std::filesystem::path& dir, const std::string& id);

// Appends one slice and answers the bytes received so far. `id` is the header value, empty when absent.
std::expected<std::uint64_t, std::string> append_chunk(UploadState& state, const std::optional<std::string>& id,
                                                       const std::span<const std::uint8_t>* bytes);

// Takes the pending record out for sending: its path and count. The record is gone afterwards.
struct Taken {
  std::filesystem::path path;
  std::uint64_t total = 0;
};
std::expected<Taken, std::string> take_pending(UploadState& state, const std::string& id);

// Aborts the running send of the id and forgets the pending record, deleting its file.
void cancel_upload(UploadState& state, const std::string& id);

}  // namespace ostrel::upload

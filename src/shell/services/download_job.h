#pragma once
// One download of the page's download manager, run by the shell on a thread of its own: the answer's
// body goes from the connection straight into the file, and the page hears only of the head and of
// the count. The file lies below the download folder and is reached through held descriptors: every
// folder below the download folder is opened without following links, the file itself is opened
// without following one and must be a regular file of this user with no other name, and the finished
// part file is renamed into place relative to its held folder, never over another file. So a folder
// swapped for a link, or a part file replaced by a link to another file, makes the download fail with
// a text instead of writing (or appending, or emptying) anything elsewhere.
// Thread-safe; run() blocks until the transfer ends.

#include "base/json.h"
#include "platform/http_client.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::shell::download {

struct Job {
  http::Request request;         // the GET (url, headers, the scope's redirect rule, idle limit)
  std::filesystem::path folder;  // the download folder, the user's choice (followed as it stands)
  std::filesystem::path rel;     // the file below it, written to as it stands ("a.mkv.part", "x/y/b.txt")
  bool make_folders = false;     // the folders of `rel` are made when missing (a folder download)
  // Continue the file from where it ends when the answer is the rest of the same file: the validator
  // and size that the file's bytes were first answered with. Without them the file starts empty.
  std::optional<std::string> validator;
  std::optional<std::uint64_t> total;
  // The finished file is renamed to this name (or its first free numbered form) in its own folder;
  // empty leaves it where it is.
  std::string place_as;
};

// What the page hears while a job runs: the judged head (the validator and size the file's bytes now
// belong to, whether they continue the bytes that were there), and the count now and then.
struct Events {
  std::function<void(const json& head)> head;
  std::function<void(std::uint64_t loaded, std::uint64_t total)> progress;
};

// How often, at most, progress is told.
inline constexpr std::chrono::milliseconds kProgressEvery{250};

// The answer of a job, one of:
//   {done: true, loaded, total, path?}            the file is whole (and placed, with `path`)
//   {aborted: true, loaded}                        stopped by abort()
//   {broke: true, loaded, error}                   the connection broke or stalled: worth another go
//   {error, status?, refused?, noSpace?}           final: an HTTP status, a refused file or folder, a write
json run(const Job& job, const Events& events, const std::shared_ptr<http::AbortFlag>& abort);

// Makes the folder `rel` below the download folder and the missing ones on its way, never through a
// link: the text of behind_link() when one is in the way.
std::expected<void, std::string> make_folder(const std::filesystem::path& folder, const std::filesystem::path& rel);

// "İndirme dosyası kullanılamaz: “{name}” düz bir dosya değil ya da size ait değil"
std::string not_a_plain_file(const std::string& name);
// "Hedef klasör sembolik bir bağlantının ardında: {path}"
std::string behind_link(const std::string& path);

// The name's numbered form "<base> (<n>)<extension>", the extension from the last dot unless that dot
// starts the name.
std::string numbered(const std::string& name, int n);

}  // namespace ostrel::shell::download

#include "shell/services/download_job.h"

#include "platform/fd.h"
#include "platform/held_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstring>

namespace ostrel::shell::download {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kNameMax = 255;

std::string validator_of(const http::Response& head) {
  if (auto etag = head.header("etag"); etag && !etag->empty()) return std::string(*etag);
  if (auto modified = head.header("last-modified"); modified && !modified->empty()) return std::string(*modified);
  return {};
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes <start>-<end>/<total>" or "bytes */<total>"; the start empty for the second form.
struct ContentRange {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> total;
};

std::optional<ContentRange> content_range(const http::Response& head) {
  auto value = head.header("content-range");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (v.size() < 6 || strncasecmp(v.data(), "bytes ", 6) != 0) return std::nullopt;
  v.remove_prefix(6);
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange out;
  auto span = v.substr(0, slash);
  auto total = v.substr(slash + 1);
  if (total != "*") {
    out.total = number(total);
    if (!out.total) return std::nullopt;
  }
  if (span == "*") return out;
  auto dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  out.start = number(span.substr(0, dash));
  if (!out.start || !number(span.substr(dash + 1))) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> content_length(const http::Response& head) {
  auto value = head.header("content-length");
  return value ? number(*value) : std::nullopt;
}

// The file below the download folder, opened for writing as it stands, and its held folder.
struct Target {
  held::Folder folder;
  std::string name;
  UniqueFd fd;
  std::uint64_t size = 0;
};

json final_error(std::string text) { return json{{"error", std::move(text)}}; }
json refusal(std::string text) { return json{{"error", std::move(text)}, {"refused", true}}; }

std::string disk_error(int error) {
  if (error == ENOSPC || error == EDQUOT) return fmt::format("No space left on device (ENOSPC)");
  return std::strerror(error);
}

json write_error(int error) {
  json out{{"error", disk_error(error)}};
  if (error == ENOSPC || error == EDQUOT) out["noSpace"] = true;
  return out;
}

// Opens the folder of `rel` through held descriptors and the file in it without following a link;
// anything but a regular file of this user with one name is refused.
std::expected<Target, json> open_target(const Job& job) {
  const fs::path rel = job.rel.lexically_normal();
  const std::string name = rel.filename().string();
  if (rel.is_absolute() || !held::is_plain_name(name))
    return std::unexpected(final_error("invalid file name: " + job.rel.string()));
  auto root = held::Folder::open_root(job.folder, held::Make::Missing);
  if (!root)
    return std::unexpected(final_error(fmt::format("{}: {}", job.folder.string(), std::strerror(root.error()))));
  auto folder = root->open_below(rel.parent_path(), job.make_folders ? held::Make::Missing : held::Make::No);
  if (!folder) {
    const auto where = (job.folder / rel.parent_path()).string();
    if (folder.error() == ELOOP || folder.error() == ENOTDIR) return std::unexpected(refusal(behind_link(where)));
    return std::unexpected(final_error(fmt::format("{}: {}", where, std::strerror(folder.error()))));
  }
  // O_NONBLOCK: a planted FIFO must not hold the open; the descriptor is judged before any write.
  int raw =
      ::openat(folder->fd(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, held::kFileMode);
  if (raw < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == EISDIR) return std::unexpected(refusal(not_a_plain_file(name)));
    if (error == ENOSPC || error == EDQUOT) return std::unexpected(write_error(error));
    return std::unexpected(final_error(fmt::format("{}: {}", (job.folder / rel).string(), std::strerror(error))));
  }
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
    return std::unexpected(refusal(not_a_plain_file(name)));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return Target{std::move(*folder), name, std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Renames the finished file to the name, or the first free numbered form, never over an entry.
std::expected<std::string, json> place(const Target& target, const std::string& as) {
  if (!held::is_plain_name(as)) return std::unexpected(final_error("invalid file name: " + as));
  for (int n = 0; n <= 999; ++n) {
    const std::string name = n == 0 ? as : numbered(as, n);
    auto moved = target.folder.rename(target.name, target.folder, name, held::Replace::No);
    if (moved) return name;
    if (moved.error() != EEXIST) return std::unexpected(final_error(disk_error(moved.error())));
  }
  return std::unexpected(final_error("Diske yazılamadı"));
}

// How the answer's head stands to the file's bytes.
enum class Verdict { Continue, Fresh, Whole, Restart, Refuse };

struct Judged {
  Verdict verdict = Verdict::Refuse;
  std::uint64_t total = 0;  // the whole file's size, 0 when unknown
  std::string validator;
  int status = 0;
};

Judged judge(const http::Response& head, std::uint64_t offset, const Job& job) {
  Judged out;
  out.status = head.status;
  out.validator = validator_of(head);
  auto range = content_range(head);
  const bool same = job.validator && !out.validator.empty() && out.validator == *job.validator;
  if (offset > 0 && head.status == 206) {
    // Only the rest of the same file, from exactly where the file ends, may be appended: a server or a
    // cache that ignores If-Range answers 206 with another file's validator.
    const bool same_total = !job.total || (range && range->total == job.total);
    if (!range || range->start != offset || !same_total || !same) return {Verdict::Restart, 0, {}, head.status};
    out.verdict = Verdict::Continue;
    out.total = range->total.value_or(offset + content_length(head).value_or(0));
    return out;
  }
  if (offset > 0 && head.status == 416) {
    // Nothing left to send from there: the file is whole when the answer says the file is exactly as
    // long as ours and is still the one our bytes came from (the program ended, or a pause came, after
    // the last byte and before the rename).
    if (range && !range->start && range->total == offset && same && (!job.total || *job.total == offset))
      return {Verdict::Whole, offset, out.validator, head.status};
    return {Verdict::Restart, 0, {}, head.status};
  }
  if (head.status < 200 || head.status > 299) return out;
  out.verdict = Verdict::Fresh;
  out.total = range && range->total ? *range->total : content_length(head).value_or(0);
  return out;
}

}  // namespace

std::string not_a_plain_file(const std::string& name) {
  return fmt::format("İndirme dosyası kullanılamaz: “{}” düz bir dosya değil ya da size ait değil", name);
}

std::string behind_link(const std::string& path) {
  return fmt::format("Hedef klasör sembolik bir bağlantının ardında: {}", path);
}

std::expected<void, std::string> make_folder(const fs::path& folder, const fs::path& rel) {
  auto root = held::Folder::open_root(folder, held::Make::Missing);
  if (!root) return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(root.error())));
  auto made = root->open_below(rel.lexically_normal(), held::Make::Missing);
  if (made) return {};
  if (made.error() == ELOOP || made.error() == ENOTDIR) return std::unexpected(behind_link((folder / rel).string()));
  return std::unexpected(fmt::format("{}: {}", (folder / rel).string(), std::strerror(made.error())));
}

std::string numbered(const std::string& name, int n) {
  const auto dot = name.rfind('.');
  std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  const std::string mark = fmt::format(" ({})", n);
  // A long name loses the end of its base, never in the middle of a character.
  while (!base.empty() && base.size() + mark.size() + ext.size() > kNameMax) {
    base.pop_back();
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
    if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
  }
  return base + mark + ext;
}

json run(const Job& job, const Events& events, const std::shared_ptr<http::AbortFlag>& abort) {
  auto target = open_target(job);
  if (!target) return target.error();
  http::Client client;
  bool resume = job.validator.has_value() && target->size > 0;
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t offset = resume ? target->size : 0;
    http::Request request = job.request;
    request.abort = abort;
    if (offset > 0) {
      request.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
      request.headers.emplace_back("If-Range", *job.validator);
    }
    Judged judged;
    bool had_head = false;
    std::uint64_t at = 0;  // where the next byte goes
    std::optional<int> failed_write;
    auto last_told = Clock::now();
    auto on_head = [&](const http::Response& head) {
      had_head = true;
      judged = judge(head, offset, job);
      if (judged.verdict != Verdict::Continue && judged.verdict != Verdict::Fresh) return false;
      at = judged.verdict == Verdict::Continue ? offset : 0;
      // The file holds only bytes of what the head names before the page hears of it.
      if (::ftruncate(target->fd.get(), static_cast<off_t>(at)) != 0) {
        failed_write = errno;
        return false;
      }
      if (events.head)
        events.head(json{{"validator", judged.validator.empty() ? json(nullptr) : json(judged.validator)},
                         {"total", judged.total},
                         {"append", judged.verdict == Verdict::Continue}});
      if (events.progress) events.progress(at, judged.total);
      return true;
    };
    auto on_chunk = [&](std::span<const char> chunk) {
      auto written = fd::pwrite_all(target->fd.get(),
                                    std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()), at);
      if (!written) {
        failed_write = written.error();
        return false;
      }
      at += chunk.size();
      if (events.progress && Clock::now() - last_told >= kProgressEvery) {
        last_told = Clock::now();
        events.progress(at, judged.total);
      }
      return true;
    };
    auto outcome = client.send_streamed(request, on_head, on_chunk);
    if (failed_write) return write_error(*failed_write);
    if (abort && abort->aborted()) return json{{"aborted", true}, {"loaded", at}};
    if (had_head && judged.verdict == Verdict::Restart) {
      // The service cannot continue this file where it ends: once more from its first byte.
      resume = false;
      continue;
    }
    if (had_head && judged.verdict == Verdict::Refuse) {
      return json{{"error", fmt::format("HTTP {}", judged.status)}, {"status", judged.status}};
    }
    if (!(had_head && judged.verdict == Verdict::Whole)) {
      if (!outcome) {
        const auto& error = outcome.error();
        // A refused redirect or request is final; a connection that broke or stalled is worth another go.
        if (error.kind == http::ErrorKind::Redirect || error.kind == http::ErrorKind::InvalidRequest)
          return json{{"error", http::failure_text(error)}};
        return json{{"broke", true}, {"loaded", at}, {"error", http::failure_text(error)}};
      }
      // A body shorter than announced is a break, not a file.
      if (judged.total > 0 && at != judged.total)
        return json{{"broke", true}, {"loaded", at}, {"error", "İndirme eksik kaldı"}};
    } else {
      at = offset;
    }
    json done{{"done", true}, {"loaded", at}, {"total", judged.total > 0 ? judged.total : at}};
    if (!job.place_as.empty()) {
      auto placed = place(*target, job.place_as);
      if (!placed) return placed.error();
      done["path"] = (job.folder / job.rel.lexically_normal().parent_path() / *placed).string();
    }
    return done;
  }
  return json{{"error", "İndirme eksik kaldı"}};
}

}  // namespace ostrel::shell::download

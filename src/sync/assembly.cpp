#include "sync/assembly.h"

#include "platform/fd.h"
#include "platform/service_answer.h"
#include "platform/rel_path.h"
#include "platform/text.h"
#include "session/layout.h"
#include "sync/fetch_ahead.h"
#include "sync/pull_places.h"
#include "sync/status_events.h"
#include "sync/stop_link.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace ostrel::sync {
namespace fs = std::filesystem;
namespace {

using Fail = std::unexpected<std::string>;

// The native side installs no log output; the records go to GLib's information level, which prints
// nothing unless a developer asks for it.
void note(const std::string& text) { g_info("%s", text.c_str()); }

std::string system_text(const fs::path& path, int error) {
  return fmt::format("{}: {}", session::path_text(path), std::strerror(error));
}

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

UniqueFd create_temp(const fs::path& temp) {
  return UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
}

// What is at a target now, as far as replacing it is concerned.
struct Seen {
  enum class Kind { Nothing, File, Other } kind = Kind::Nothing;
  std::uintmax_t size = 0;
  fs::file_time_type mtime{};
  std::error_code error{};  // why the path could not be looked at (kind Other), as a name too long
  bool operator==(const Seen&) const = default;
};

Seen look(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return {Seen::Kind::Other, 0, {}, ec};
  if (status.type() != fs::file_type::regular) return {Seen::Kind::Other};
  Seen seen{Seen::Kind::File};
  seen.size = fs::file_size(path, ec);
  seen.mtime = fs::last_write_time(path, ec);
  return seen;
}

std::string last_name(std::string_view path) {
  auto slash = path.rfind('/');
  return text::repair_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// One version streamed into a temporary file.
struct Streamed {
  enum class Kind { Done, Refused, Transport, Write, Stopped } kind = Kind::Done;
  http::Response head;  // a refused answer's body is kept here (its first 64 KiB)
  std::string error;    // the transport's or the system's text
  int write_error = 0;  // the system's error of a failed write
  std::uint64_t received = 0;
};

constexpr std::size_t kRefusalBodyLimit = 64 * 1024;

// The whole content of the version into `temp` (created or emptied when the answer is a 2xx), chunk by
// chunk as it arrives. `progress` hears the bytes received and the expected length after every chunk.
Streamed stream_version(session::ServerClient& client, std::int64_t version_id, const fs::path& temp,
                        std::optional<std::int64_t> size_hint, std::stop_token stop,
                        const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  StopLink link(stop);
  Streamed out;
  UniqueFd file;
  std::uint64_t expected = 1;
  bool ok_status = false;
  auto on_head = [&](const http::Response& head) {
    out.head = head;
    ok_status = head.status >= 200 && head.status <= 299;
    if (!ok_status) return true;
    std::uint64_t length = 0;
    if (auto text = head.header("content-length")) length = std::strtoull(std::string(*text).c_str(), nullptr, 10);
    else if (size_hint && *size_hint > 0) length = static_cast<std::uint64_t>(*size_hint);
    expected = std::max<std::uint64_t>(1, length);
    file = create_temp(temp);
    if (!file) {
      out.kind = Streamed::Kind::Write;
      out.write_error = errno;
      out.error = system_text(temp, out.write_error);
      return false;
    }
    return true;
  };
  auto on_chunk = [&](std::span<const char> chunk) {
    if (!ok_status) {
      if (out.head.body.size() < kRefusalBodyLimit)
        out.head.body.append(chunk.data(), std::min(chunk.size(), kRefusalBodyLimit - out.head.body.size()));
      return true;
    }
    if (auto written = fd::write_all(file.get(), std::string_view(chunk.data(), chunk.size())); !written) {
      out.kind = Streamed::Kind::Write;
      out.write_error = written.error();
      out.error = system_text(temp, written.error());
      return false;
    }
    out.received += chunk.size();
    progress(out.received, expected);
    return true;
  };
  auto answer =
      client.send_streamed(link.get(fmt::format("/api/sync/versions/{}/download", version_id)), on_head, on_chunk);
  if (out.kind == Streamed::Kind::Write) return out;
  if (stop.stop_requested()) {
    out.kind = Streamed::Kind::Stopped;
    return out;
  }
  if (!answer) {
    out.kind = Streamed::Kind::Transport;
    out.error = session::request_error(answer.error());
    return out;
  }
  if (!ok_status) {
    out.kind = Streamed::Kind::Refused;
    return out;
  }
  if (!file) file = create_temp(temp);  // an answer without a body still leaves an (empty) file
  if (!file) {
    out.kind = Streamed::Kind::Write;
    out.write_error = errno;
    out.error = system_text(temp, out.write_error);
    return out;
  }
  if (auto closed = file.close(); !closed) {
    out.kind = Streamed::Kind::Write;
    out.write_error = closed.error();
    out.error = system_text(temp, closed.error());
  }
  return out;
}

// A version fetched ahead, written whole into `temp` as stream_version would have left it.
Streamed write_fetched(const fs::path& temp, std::string_view bytes) {
  Streamed out;
  out.head.status = 200;
  auto failed = [&](int error) {
    out.kind = Streamed::Kind::Write;
    out.write_error = error;
    out.error = system_text(temp, error);
    return out;
  };
  UniqueFd file = create_temp(temp);
  if (!file) return failed(errno);
  if (auto written = fd::write_all(file.get(), bytes); !written) return failed(written.error());
  if (auto closed = file.close(); !closed) return failed(closed.error());
  out.received = bytes.size();
  return out;
}

// Reports the transfer's progress: at every whole percent and at least every quarter second, not after
// each of the thousands of chunks a large file arrives in (each report is an event to the page).
class ProgressReport {
 public:
  ProgressReport(App& app, session::SyncState& state) : app_(app), state_(state) {}
  void operator()(std::uint64_t received, std::uint64_t expected) {
    const float progress = static_cast<float>(static_cast<double>(received) / static_cast<double>(expected));
    const auto now = std::chrono::steady_clock::now();
    if (progress < last_ + 0.01f && now - at_ < std::chrono::milliseconds(250) && received < expected) return;
    last_ = progress;
    at_ = now;
    report_status(app_, state_, [&](session::Status& s) {
      if (s.transferring) s.transferring->progress = progress;
    });
  }

 private:
  App& app_;
  session::SyncState& state_;
  float last_ = 0;
  std::chrono::steady_clock::time_point at_{};
};

void start_transfer(App& app, session::SyncState& state, std::string_view path, float progress) {
  report_status(app, state, [&](session::Status& s) {
    s.state = "syncing";
    s.transferring = session::Transfer{last_name(path), progress, "down"};
  });
}

// Renames the checked temporary file onto the target, provided the target is still what was seen when
// the fetch decided to replace it (a file edited or created meanwhile is left alone). Removes the
// temporary file when it does not go into place. True when it went into place; the problem when the
// rename failed.
std::expected<bool, WriteProblem> put_in_place(const fs::path& temp, const fs::path& target, const Seen& seen,
                                               std::string_view path) {
  if (look(target) != seen) {
    note(fmt::format("sync: yerel değişiklik korunuyor {}", path));
    remove_quietly(temp);
    return false;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    note(fmt::format("sync: yerine konamadı {}: {}", path, ec.message()));
    remove_quietly(temp);
    return std::unexpected(WriteProblem{target, ec.message()});
  }
  return true;
}

// A folder entry's name holds at most 255 bytes on the usual file systems.
constexpr std::size_t kNameMax = 255;

// The temporary name when it fits; for a target whose name leaves no room for the suffix, a short hidden
// name beside it, made from the target's name so that the same download always uses the same one.
fs::path fitted_temp(const fs::path& target, const std::string& name) {
  if (name.size() <= kNameMax) return target.parent_path() / name;
  return target.parent_path() /
         ("." + session::sha256_hex(target.filename().native()).substr(0, 16) + "." + std::string(kTempSuffix));
}

void write_row(IndexDb& db, const NodeChange& change, const fs::path& target, std::int64_t size,
               const std::vector<std::string>& blocks) {
  IndexRow row;
  row.size = size;
  row.mtime = session::mtime_ms(target);
  row.hash = *change.hash;
  row.version_id = change.version_id;
  row.blocks = join_blocks(blocks);
  idx_put(db, change.device_id, change.path, row, change.id);
}

}  // namespace

fs::path fetch_temp_path(const fs::path& target) {
  // Built by hand: replace_extension would take the leading "." of ".zemlor-tmp" as its own separator.
  std::string extension = target.extension().native();
  if (!extension.empty()) extension.erase(0, 1);
  return fitted_temp(target,
                     target.stem().native() + "." + text::repair_utf8(extension) + "." + std::string(kTempSuffix));
}

fs::path download_temp_path(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension(std::string(kTempSuffix));
  return fitted_temp(target, temp.filename().native());
}

void report_status(App& app, session::SyncState& state, const std::function<void(session::Status&)>& change) {
  set_status(app, state, change);
}

std::expected<std::optional<session::HashResult>, std::string> assemble_blocks(
    session::ServerClient& client, const fs::path& target, std::string_view local_blocks,
    std::string_view expected_hash, std::int64_t node_id, std::int64_t version_id, const fs::path& temp,
    std::stop_token stop) {
  StopLink link(stop);
  auto answer = client.send(link.get(fmt::format("/api/sync/nodes/{}/versions", node_id)));
  if (!answer) return Fail(session::request_error(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::nullopt;
  auto versions = service_answer::parse_ordered(answer->body);
  if (!versions || !versions->is_array()) return Fail(std::string(session::kDecodeError));

  std::vector<std::string> remote;
  bool found = false;
  for (const auto& v : *versions) {
    if (!v.is_object()) continue;
    auto id = v.find("id");
    if (id == v.end() || !(id->is_number_integer() || id->is_number_unsigned())) continue;
    if (id->is_number_unsigned() ? id->get<std::uint64_t>() != static_cast<std::uint64_t>(version_id)
                                 : id->get<std::int64_t>() != version_id)
      continue;
    auto blocks = v.find("blocks");
    if (blocks == v.end() || !blocks->is_array()) return std::nullopt;
    for (const auto& b : *blocks)
      if (b.is_string()) remote.push_back(b.get<std::string>());
    found = true;
    break;
  }
  if (!found || remote.empty()) return std::nullopt;
  // A name that is not a digest would change what the block request asks for.
  for (const auto& hash : remote)
    if (!is_digest(hash)) return std::nullopt;

  std::map<std::string, std::size_t, std::less<>> position;
  const auto local = split_blocks(local_blocks);
  for (std::size_t i = 0; i < local.size(); ++i) position.try_emplace(local[i], i);
  std::size_t reused = 0;
  for (const auto& hash : remote) reused += position.contains(hash) ? 1 : 0;
  if (reused == 0) return std::nullopt;

  UniqueFd source(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return Fail(system_text(target, errno));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return Fail(system_text(target, errno));
  const auto length = static_cast<std::uint64_t>(info.st_size);
  UniqueFd out = create_temp(temp);
  if (!out) return Fail(system_text(temp, errno));

  std::vector<std::uint8_t> buffer(session::kBlockSize);
  for (const auto& hash : remote) {
    if (stop.stop_requested()) return Fail(std::string(kStopped));
    if (auto at = position.find(hash); at != position.end()) {
      const std::uint64_t offset = static_cast<std::uint64_t>(at->second) * session::kBlockSize;
      const std::size_t n =
          offset >= length ? 0
                           : static_cast<std::size_t>(std::min<std::uint64_t>(session::kBlockSize, length - offset));
      auto got = fd::pread_full(source.get(), std::span(buffer.data(), n), offset);
      if (!got) return Fail(system_text(target, got.error()));
      if (*got != n) return Fail(system_text(target, EIO));
      const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), n);
      if (session::sha256_hex(bytes) != hash) return std::nullopt;  // the local file changed since it was indexed
      if (auto written = fd::write_all(out.get(), bytes); !written) return Fail(system_text(temp, written.error()));
      continue;
    }
    int status = 0;
    std::optional<int> write_error;
    auto on_head = [&](const http::Response& head) {
      status = head.status;
      return status >= 200 && status <= 299;
    };
    auto on_chunk = [&](std::span<const char> chunk) {
      auto written = fd::write_all(out.get(), std::string_view(chunk.data(), chunk.size()));
      if (!written) write_error = written.error();
      return written.has_value();
    };
    auto request = link.get("/api/sync/blocks/" + hash);
    request.max_body = service_answer::limit(service_answer::Kind::Data);  // far above a block, never unbounded
    auto block = client.send_streamed(std::move(request), on_head, on_chunk);
    if (write_error) return Fail(system_text(temp, *write_error));
    if (stop.stop_requested()) return Fail(std::string(kStopped));
    if (status != 0 && (status < 200 || status > 299)) return std::nullopt;
    if (!block) return Fail(session::request_error(block.error()));
  }
  if (auto closed = out.close(); !closed) return Fail(system_text(temp, closed.error()));
  auto digest = session::hash_file(temp);
  if (digest && digest->hash == expected_hash) {
    note(fmt::format("sync: blok birleştirme {} → {}/{} blok yerelden", session::path_text(target), reused,
                     remote.size()));
    return std::optional<session::HashResult>(std::move(*digest));
  }
  remove_quietly(temp);
  return std::nullopt;
}

std::expected<Applied, std::string> fetch_version(FetchContext& ctx, const NodeChange& change, const fs::path& target,
                                                  const std::optional<IndexRow>& local) {
  Seen seen = look(target);
  if (seen.kind == Seen::Kind::Other) {
    if (seen.error) return WriteProblem{target, seen.error.message()};
    // A folder that became a file elsewhere leaves its folder here once its files are deleted; anything
    // else in the way is not ours to remove, and the change waits until it is gone.
    if (!remove_empty_folders(target)) {
      note(fmt::format("sync: hedef bir dosya değil, atlandı {}", change.path));
      return WriteProblem{target, std::string(kNotAFile)};
    }
    seen = look(target);
  }
  // Only a file that is still the version its row records may be replaced; anything else holds edits
  // the service has not seen, which the scanner commits next (and the service reports as a conflict).
  std::optional<session::HashResult> present;
  if (seen.kind == Seen::Kind::File) {
    auto digest = session::hash_file(target);
    if (!local || !digest || digest->hash != local->hash) {
      note(fmt::format("sync: yerel değişiklik korunuyor {}", change.path));
      return Applied{};
    }
    present = std::move(*digest);
  }
  const fs::path temp = fetch_temp_path(target);

  if (present && local->blocks && !split_blocks(*local->blocks).empty()) {
    start_transfer(ctx.app, ctx.state, change.path, 0.5f);
    auto assembled = assemble_blocks(ctx.client, target, *local->blocks, *change.hash, change.id, *change.version_id,
                                     temp, ctx.stop);
    if (ctx.stop.stop_requested()) return Fail(std::string(kStopped));
    if (!assembled) {
      note(fmt::format("sync: birleştirme başarısız {}: {}", change.path, assembled.error()));
    } else if (*assembled) {
      auto placed = put_in_place(temp, target, seen, change.path);
      if (!placed) return placed.error();
      if (*placed)
        write_row(ctx.db, change, target, static_cast<std::int64_t>((*assembled)->size), (*assembled)->blocks);
      return Applied{};
    }
  }

  start_transfer(ctx.app, ctx.state, change.path, 0.0f);
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  std::optional<std::string> ahead = ctx.ahead ? ctx.ahead->take(ctx.at, *change.version_id) : std::nullopt;
  ProgressReport progress(ctx.app, ctx.state);
  Streamed got = ahead
                     ? write_fetched(temp, *ahead)
                     : stream_version(ctx.client, *change.version_id, temp, change.size, ctx.stop, std::ref(progress));
  switch (got.kind) {
    case Streamed::Kind::Stopped: return Fail(std::string(kStopped));
    case Streamed::Kind::Transport: return Fail(got.error);
    case Streamed::Kind::Refused:
      note(fmt::format("sync: indirilemedi {} ({} {})", change.path, got.head.status, got.head.reason));
      return Applied{};
    case Streamed::Kind::Write:
      note(fmt::format("sync: yazılamadı {}: {}", change.path, got.error));
      remove_quietly(temp);
      return WriteProblem{target, std::strerror(got.write_error)};
    case Streamed::Kind::Done: break;
  }
  auto digest = session::hash_file(temp);
  if (!digest || digest->hash != *change.hash) {
    note(fmt::format("sync: indirilen içerik sürümün özetiyle eşleşmiyor {}", change.path));
    remove_quietly(temp);
    return Applied{};
  }
  auto placed = put_in_place(temp, target, seen, change.path);
  if (!placed) return placed.error();
  if (*placed) write_row(ctx.db, change, target, static_cast<std::int64_t>(digest->size), digest->blocks);
  return Applied{};
}

std::expected<std::string, std::string> download_version(App& app, session::SyncState& state,
                                                         const DownloadRequest& request) {
  std::optional<session::ServerClient> client;
  session::SyncConfig cfg;
  std::map<std::int64_t, std::string> slugs;
  fs::path dir;
  {
    std::lock_guard lock(state.mutex);
    auto made = session::client(state.inner);
    if (!made) return Fail(made.error());
    client.emplace(std::move(*made));
    cfg = state.inner.cfg;
    slugs = state.inner.slugs;
    dir = state.inner.dir;
  }
  if (!rel_path::is_contained(request.path)) return Fail(fmt::format("Geçersiz dosya yolu: {}", request.path));

  const session::Node node{request.device_id, request.path};
  auto target = session::local_target(cfg, slugs, node);
  fs::path base;
  if (target) {
    base = *target_base(cfg, node);
  } else {
    // The place a mirror of the device would give the file; a slug that is not one plain folder name
    // falls back to the device's id.
    auto slug = slugs.find(request.device_id);
    std::string folder = slug != slugs.end() && rel_path::is_single_name(slug->second)
                             ? slug->second
                             : "device-" + std::to_string(request.device_id);
    base = session::mirror_root(cfg);
    target = base / folder / request.path;
  }
  if (reached_through_link(base, *target))
    return Fail(fmt::format("Hedef klasör sembolik bir bağlantının ardında: {}", session::path_text(*target)));

  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return Fail(fmt::format("{}: {}", session::path_text(target->parent_path()), ec.message()));
  auto db = sync::db(dir);
  if (!db) return Fail(db.error());

  const Seen seen = look(*target);
  if (seen.kind == Seen::Kind::Other)
    return Fail(fmt::format("Hedefte dosya olmayan bir öğe var: {}", session::path_text(*target)));
  if (seen.kind == Seen::Kind::File) {
    auto row = idx_get(*db, request.device_id, request.path);
    auto digest = session::hash_file(*target);
    const bool as_indexed = digest && row && digest->hash == row->hash;
    const bool same = digest && digest->hash == request.hash;
    if (!as_indexed && !same)
      return Fail(fmt::format("Yerel dosyada henüz eşitlenmemiş değişiklikler var: {}", session::path_text(*target)));
  }

  const fs::path temp = download_temp_path(*target);
  Streamed got = stream_version(*client, request.version_id, temp, std::nullopt, std::stop_token(),
                                [](std::uint64_t, std::uint64_t) {});
  switch (got.kind) {
    case Streamed::Kind::Stopped: return Fail(std::string(kStopped));
    case Streamed::Kind::Transport: return Fail(got.error);
    case Streamed::Kind::Refused: return Fail(session::api_err(got.head));
    case Streamed::Kind::Write: remove_quietly(temp); return Fail(got.error);
    case Streamed::Kind::Done: break;
  }
  auto digest = session::hash_file(temp);
  if (!digest || digest->hash != request.hash) {
    remove_quietly(temp);
    return Fail(fmt::format("İndirilen içerik sürümün özetiyle eşleşmiyor: {}", request.path));
  }
  if (look(*target) != seen) {
    remove_quietly(temp);
    return Fail(fmt::format("Yerel dosya indirme sırasında değişti: {}", session::path_text(*target)));
  }
  fs::rename(temp, *target, ec);
  if (ec) {
    remove_quietly(temp);
    return Fail(fmt::format("{}: {}", session::path_text(*target), ec.message()));
  }
  IndexRow row;
  row.size = static_cast<std::int64_t>(got.received);
  row.mtime = session::mtime_ms(*target);
  row.hash = request.hash;
  row.version_id = request.version_id;
  row.blocks = join_blocks(digest->blocks);
  idx_put(*db, request.device_id, request.path, row);
  app.emit("sync:changed", json::object());
  return session::path_text(*target);
}

}  // namespace ostrel::sync

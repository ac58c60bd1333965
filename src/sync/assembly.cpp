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
#include "sync/stream_digest.h"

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

std::string system_text(const fs::path& path, int error) {
  return fmt::format("{}: {}", session::path_text(path), std::strerror(error));
}

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// What is at a target now, as far as replacing it is concerned.
struct Seen {
  enum class Kind { Nothing, File, Other } kind = Kind::Nothing;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  dev_t device = 0;
  ino_t inode = 0;
  int error = 0;  // why the entry could not be looked at (kind Other), as a name too long
  bool operator==(const Seen&) const = default;
};

Seen look(const HeldPlace& place) {
  auto st = place.folder.look(place.name);
  if (!st) return st.error() == ENOENT ? Seen{} : Seen{Seen::Kind::Other, 0, 0, 0, 0, st.error()};
  if (!S_ISREG(st->st_mode)) return {Seen::Kind::Other};
  return {Seen::Kind::File,
          static_cast<std::uint64_t>(st->st_size),
          static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec,
          st->st_dev,
          st->st_ino,
          0};
}

std::string last_name(std::string_view path) {
  auto slash = path.rfind('/');
  return text::repair_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A temporary file in the target's held folder: its name there, and its path for texts.
struct Temp {
  const HeldPlace& place;
  std::string name;
  fs::path path;

  std::expected<UniqueFd, int> create() const { return place.folder.create_file(name); }
  void remove() const { (void)place.folder.remove_file(name); }
};

Temp temp_beside(const HeldPlace& place, const fs::path& temp_path) {
  return Temp{place, temp_path.filename().native(), temp_path};
}

// One version streamed into a temporary file, hashed as it was written.
struct Streamed {
  // Oversize: the answer held more than the version's announced size, and was broken off there.
  enum class Kind { Done, Refused, Transport, Write, Oversize, Stopped } kind = Kind::Done;
  http::Response head;  // a refused answer's body is kept here (its first 64 KiB)
  std::string error;    // the transport's or the system's text
  int write_error = 0;  // the system's error of a failed write
  std::uint64_t received = 0;
  session::HashResult digest;  // of the bytes written, when Done
};

constexpr std::size_t kRefusalBodyLimit = 64 * 1024;

// The user's text of an answer longer than the size its version was announced with.
std::string oversize_text(std::uint64_t size) {
  return fmt::format("sunucu sürümün duyurulan boyutundan ({} bayt) fazlasını gönderdi", size);
}

// The whole content of the version into the temporary file (created or emptied when the answer is a
// 2xx), chunk by chunk as it arrives. `announced`, the size the version was announced with, bounds the
// answer: a head whose length says more is refused before a byte is written, and a body that goes on
// past it is broken off there. `progress` hears the bytes received and the expected length after every
// chunk.
Streamed stream_version(session::ServerClient& client, std::int64_t version_id, const Temp& temp,
                        std::optional<std::int64_t> announced, std::stop_token stop,
                        const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  StopLink link(stop);
  Streamed out;
  UniqueFd file;
  StreamDigest digest;
  std::uint64_t expected = 1;
  const std::optional<std::uint64_t> limit = announced && *announced >= 0
                                                 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*announced))
                                                 : std::nullopt;
  bool ok_status = false;
  auto fail_write = [&](int error) {
    out.kind = Streamed::Kind::Write;
    out.write_error = error;
    out.error = system_text(temp.path, error);
    return false;
  };
  auto on_head = [&](const http::Response& head) {
    out.head = head;
    ok_status = head.status >= 200 && head.status <= 299;
    if (!ok_status) return true;
    std::optional<std::uint64_t> length;
    if (auto text = head.header("content-length")) length = std::strtoull(std::string(*text).c_str(), nullptr, 10);
    if (length && limit && *length > *limit) {
      out.kind = Streamed::Kind::Oversize;
      return false;
    }
    expected = std::max<std::uint64_t>(1, length.value_or(limit.value_or(0)));
    auto created = temp.create();
    if (!created) return fail_write(created.error());
    file = std::move(*created);
    return true;
  };
  auto on_chunk = [&](std::span<const char> chunk) {
    if (!ok_status) {
      if (out.head.body.size() < kRefusalBodyLimit)
        out.head.body.append(chunk.data(), std::min(chunk.size(), kRefusalBodyLimit - out.head.body.size()));
      return true;
    }
    if (limit && chunk.size() > *limit - out.received) {
      out.kind = Streamed::Kind::Oversize;
      return false;
    }
    const std::string_view bytes(chunk.data(), chunk.size());
    if (auto written = fd::write_all(file.get(), bytes); !written) return fail_write(written.error());
    digest.add(bytes);
    out.received += chunk.size();
    progress(out.received, expected);
    return true;
  };
  auto answer =
      client.send_streamed(link.get(fmt::format("/api/sync/versions/{}/download", version_id)), on_head, on_chunk);
  if (out.kind == Streamed::Kind::Write) return out;
  if (out.kind == Streamed::Kind::Oversize) {
    out.error = oversize_text(*limit);
    if (file) temp.remove();
    return out;
  }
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
  if (!file) {  // an answer without a body still leaves an (empty) file
    auto created = temp.create();
    if (!created) {
      fail_write(created.error());
      return out;
    }
    file = std::move(*created);
  }
  if (auto closed = file.close(); !closed) fail_write(closed.error());
  out.digest = digest.finish();
  return out;
}

// A version fetched ahead, written whole into the temporary file as stream_version would have left it.
Streamed write_fetched(const Temp& temp, FetchAhead::Fetched fetched) {
  const std::string_view bytes = fetched.bytes;
  Streamed out;
  out.head.status = 200;
  auto failed = [&](int error) {
    out.kind = Streamed::Kind::Write;
    out.write_error = error;
    out.error = system_text(temp.path, error);
    return out;
  };
  auto file = temp.create();
  if (!file) return failed(file.error());
  if (auto written = fd::write_all(file->get(), bytes); !written) return failed(written.error());
  if (auto closed = file->close(); !closed) return failed(closed.error());
  out.received = bytes.size();
  out.digest = std::move(fetched.digest);
  return out;
}

// Reports the transfer's progress: at every whole percent and at least every quarter second, not after
// each of the thousands of chunks a large file arrives in (each report is an event to the page).
class ProgressReport {
 public:
  ProgressReport(App& app, SyncState& state) : app_(app), state_(state) {}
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
  SyncState& state_;
  float last_ = 0;
  std::chrono::steady_clock::time_point at_{};
};

void start_transfer(App& app, SyncState& state, std::string_view path, float progress) {
  report_status(app, state, [&](session::Status& s) {
    s.state = "syncing";
    s.transferring = session::Transfer{last_name(path), progress, "down"};
  });
}

// Renames the checked temporary file onto the target in their held folder, provided the target is still
// what was seen when the fetch decided to replace it (a file edited or created meanwhile is left alone).
// Removes the temporary file when it does not go into place. True when it went into place; the problem
// when the rename failed.
std::expected<bool, WriteProblem> put_in_place(const Temp& temp, const fs::path& target, const Seen& seen,
                                               std::string_view path) {
  if (look(temp.place) != seen) {
    note(fmt::format("sync: yerel değişiklik korunuyor {}", path));
    temp.remove();
    return false;
  }
  if (auto renamed = temp.place.folder.rename(temp.name, temp.place.folder, temp.place.name, held::Replace::Yes);
      !renamed) {
    const std::string reason = std::strerror(renamed.error());
    note(fmt::format("sync: yerine konamadı {}: {}", path, reason));
    temp.remove();
    return std::unexpected(WriteProblem{target, reason});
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

// The modification time of the entry, in the unit of the index rows; 0 when it cannot be looked at.
std::int64_t mtime_in(const HeldPlace& place) {
  auto st = place.folder.look(place.name);
  return st ? mtime_of(*st) : 0;
}

void write_row(IndexDb& db, const NodeChange& change, const HeldPlace& place, std::int64_t size,
               const std::vector<std::string>& blocks) {
  IndexRow row;
  row.size = size;
  row.mtime = mtime_in(place);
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

void report_status(App& app, SyncState& state, const std::function<void(session::Status&)>& change) {
  set_status(app, state, change);
}

std::expected<std::optional<session::HashResult>, std::string> assemble_blocks(
    session::ServerClient& client, const HeldPlace& place, std::string_view local_blocks,
    std::string_view expected_hash, std::int64_t node_id, std::int64_t version_id, std::string_view temp_name,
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

  const Temp temp{place, std::string(temp_name), fs::path(place.name).replace_filename(temp_name)};
  auto source = place.folder.open_regular(place.name);
  if (!source) return Fail(system_text(place.name, source.error()));
  struct stat info {};
  if (::fstat(source->get(), &info) != 0) return Fail(system_text(place.name, errno));
  const auto length = static_cast<std::uint64_t>(info.st_size);
  auto out = temp.create();
  if (!out) return Fail(system_text(temp.path, out.error()));
  StreamDigest digest;

  std::vector<std::uint8_t> buffer(session::kBlockSize);
  for (const auto& hash : remote) {
    if (stop.stop_requested()) return Fail(std::string(kStopped));
    if (auto at = position.find(hash); at != position.end()) {
      const std::uint64_t offset = static_cast<std::uint64_t>(at->second) * session::kBlockSize;
      const std::size_t n =
          offset >= length ? 0
                           : static_cast<std::size_t>(std::min<std::uint64_t>(session::kBlockSize, length - offset));
      auto got = fd::pread_full(source->get(), std::span(buffer.data(), n), offset);
      if (!got) return Fail(system_text(place.name, got.error()));
      if (*got != n) return Fail(system_text(place.name, EIO));
      const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), n);
      if (session::sha256_hex(bytes) != hash) return std::nullopt;  // the local file changed since it was indexed
      if (auto written = fd::write_all(out->get(), bytes); !written)
        return Fail(system_text(temp.path, written.error()));
      digest.add(bytes);
      continue;
    }
    int status = 0;
    std::optional<int> write_error;
    // No block is longer than the block size: an answer that goes on is broken off there.
    std::uint64_t block_bytes = 0;
    bool too_long = false;
    auto on_head = [&](const http::Response& head) {
      status = head.status;
      if (auto length = head.header("content-length");
          length && std::strtoull(std::string(*length).c_str(), nullptr, 10) > session::kBlockSize)
        too_long = true;
      return status >= 200 && status <= 299 && !too_long;
    };
    auto on_chunk = [&](std::span<const char> chunk) {
      block_bytes += chunk.size();
      if (block_bytes > session::kBlockSize) {
        too_long = true;
        return false;
      }
      const std::string_view bytes(chunk.data(), chunk.size());
      auto written = fd::write_all(out->get(), bytes);
      if (!written) write_error = written.error();
      else digest.add(bytes);
      return written.has_value();
    };
    auto block = client.send_streamed(link.get("/api/sync/blocks/" + hash), on_head, on_chunk);
    if (write_error) return Fail(system_text(temp.path, *write_error));
    if (stop.stop_requested()) return Fail(std::string(kStopped));
    if (too_long) {
      note(fmt::format("sync: blok boyundan uzun bir yanıt kesildi {}", hash));
      return std::nullopt;
    }
    if (status != 0 && (status < 200 || status > 299)) return std::nullopt;
    if (!block) return Fail(session::request_error(block.error()));
  }
  if (auto closed = out->close(); !closed) return Fail(system_text(temp.path, closed.error()));
  // The bytes as they went into the file, hashed as a whole once more before the file is accepted.
  auto assembled = digest.finish();
  if (assembled.hash == expected_hash) {
    note(fmt::format("sync: blok birleştirme {} → {}/{} blok yerelden", place.name, reused, remote.size()));
    return std::optional<session::HashResult>(std::move(assembled));
  }
  temp.remove();
  return std::nullopt;
}

std::expected<Applied, std::string> fetch_version(FetchContext& ctx, const NodeChange& change, const fs::path& base,
                                                  const fs::path& target, const std::optional<IndexRow>& local) {
  // Everything below happens in the target's folder as it was reached here: a folder on the way swapped
  // for a link later changes nothing, and one swapped before is refused.
  auto held = hold_place(base, target, held::Make::Missing, &ctx.places);
  if (!held) {
    note(fmt::format("sync: yazılamadı {}: {}", change.path, place_error(held.error())));
    return WriteProblem{target, place_error(held.error())};
  }
  const HeldPlace& place = *held;
  Seen seen = look(place);
  if (seen.kind == Seen::Kind::Other) {
    if (seen.error != 0) return WriteProblem{target, std::strerror(seen.error)};
    // A folder that became a file elsewhere leaves its folder here once its files are deleted; anything
    // else in the way is not ours to remove, and the change waits until it is gone.
    if (!remove_empty_folders(place)) {
      note(fmt::format("sync: hedef bir dosya değil, atlandı {}", change.path));
      return WriteProblem{target, std::string(kNotAFile)};
    }
    ctx.places.forget_folders();
    seen = look(place);
  }
  // Only a file that is still the version its row records may be replaced; anything else holds edits
  // the service has not seen, which the scanner commits next (and the service reports as a conflict).
  std::optional<session::HashResult> present;
  if (seen.kind == Seen::Kind::File) {
    auto file = place.folder.open_regular(place.name);
    auto digest = file ? digest_fd(file->get()) : std::unexpected(file.error());
    if (!local || !digest || digest->hash != local->hash) {
      note(fmt::format("sync: yerel değişiklik korunuyor {}", change.path));
      return Applied{};
    }
    present = std::move(*digest);
  }
  const Temp temp = temp_beside(place, fetch_temp_path(target));

  if (present && local->blocks && !split_blocks(*local->blocks).empty()) {
    start_transfer(ctx.app, ctx.state, change.path, 0.5f);
    auto assembled = assemble_blocks(ctx.client, place, *local->blocks, *change.hash, change.id, *change.version_id,
                                     temp.name, ctx.stop);
    if (ctx.stop.stop_requested()) return Fail(std::string(kStopped));
    if (!assembled) {
      note(fmt::format("sync: birleştirme başarısız {}: {}", change.path, assembled.error()));
    } else if (*assembled) {
      auto placed = put_in_place(temp, target, seen, change.path);
      if (!placed) return placed.error();
      if (*placed)
        write_row(ctx.db, change, place, static_cast<std::int64_t>((*assembled)->size), (*assembled)->blocks);
      return Applied{};
    }
  }

  start_transfer(ctx.app, ctx.state, change.path, 0.0f);
  auto ahead = ctx.ahead ? ctx.ahead->take(ctx.at, *change.version_id) : std::nullopt;
  ProgressReport progress(ctx.app, ctx.state);
  Streamed got;
  if (!ahead) {
    got = stream_version(ctx.client, *change.version_id, temp, change.size, ctx.stop, std::ref(progress));
  } else if (change.size && ahead->bytes.size() > static_cast<std::uint64_t>(std::max<std::int64_t>(0, *change.size))) {
    got.kind = Streamed::Kind::Oversize;
    got.error = oversize_text(static_cast<std::uint64_t>(*change.size));
  } else {
    got = write_fetched(temp, std::move(*ahead));
  }
  switch (got.kind) {
    case Streamed::Kind::Stopped: return Fail(std::string(kStopped));
    case Streamed::Kind::Transport: return Fail(got.error);
    case Streamed::Kind::Refused:
      note(fmt::format("sync: indirilemedi {} ({} {})", change.path, got.head.status, got.head.reason));
      return Applied{};
    case Streamed::Kind::Oversize:
      note(fmt::format("sync: indirme kesildi {}: {}", change.path, got.error));
      return WriteProblem{target, got.error};
    case Streamed::Kind::Write:
      note(fmt::format("sync: yazılamadı {}: {}", change.path, got.error));
      temp.remove();
      return WriteProblem{target, std::strerror(got.write_error)};
    case Streamed::Kind::Done: break;
  }
  if (got.digest.hash != *change.hash) {
    note(fmt::format("sync: indirilen içerik sürümün özetiyle eşleşmiyor {}", change.path));
    temp.remove();
    return Applied{};
  }
  auto placed = put_in_place(temp, target, seen, change.path);
  if (!placed) return placed.error();
  if (*placed) write_row(ctx.db, change, place, static_cast<std::int64_t>(got.digest.size), got.digest.blocks);
  return Applied{};
}

std::expected<std::string, std::string> download_version(App& app, SyncState& state, const DownloadRequest& request) {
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
  const auto behind_link = [&] {
    return Fail(fmt::format("Hedef klasör sembolik bir bağlantının ardında: {}", session::path_text(*target)));
  };
  if (reached_through_link(base, *target)) return behind_link();

  auto held = hold_place(base, *target, held::Make::Missing);
  if (!held) {
    if (held.error() == ELOOP) return behind_link();
    return Fail(fmt::format("{}: {}", session::path_text(target->parent_path()), std::strerror(held.error())));
  }
  const HeldPlace& place = *held;
  auto db = sync::db(dir);
  if (!db) return Fail(db.error());

  const Seen seen = look(place);
  if (seen.kind == Seen::Kind::Other)
    return Fail(fmt::format("Hedefte dosya olmayan bir öğe var: {}", session::path_text(*target)));
  if (seen.kind == Seen::Kind::File) {
    auto row = idx_get(*db, request.device_id, request.path);
    auto file = place.folder.open_regular(place.name);
    auto digest = file ? digest_fd(file->get()) : std::unexpected(file.error());
    const bool as_indexed = digest && row && digest->hash == row->hash;
    const bool same = digest && digest->hash == request.hash;
    if (!as_indexed && !same)
      return Fail(fmt::format("Yerel dosyada henüz eşitlenmemiş değişiklikler var: {}", session::path_text(*target)));
  }

  const Temp temp = temp_beside(place, download_temp_path(*target));
  Streamed got = stream_version(*client, request.version_id, temp, std::nullopt, std::stop_token(),
                                [](std::uint64_t, std::uint64_t) {});
  switch (got.kind) {
    case Streamed::Kind::Stopped: return Fail(std::string(kStopped));
    case Streamed::Kind::Transport: return Fail(got.error);
    case Streamed::Kind::Refused: return Fail(session::api_err(got.head));
    case Streamed::Kind::Oversize: return Fail(got.error);
    case Streamed::Kind::Write: temp.remove(); return Fail(got.error);
    case Streamed::Kind::Done: break;
  }
  if (got.digest.hash != request.hash) {
    temp.remove();
    return Fail(fmt::format("İndirilen içerik sürümün özetiyle eşleşmiyor: {}", request.path));
  }
  if (look(place) != seen) {
    temp.remove();
    return Fail(fmt::format("Yerel dosya indirme sırasında değişti: {}", session::path_text(*target)));
  }
  if (auto renamed = place.folder.rename(temp.name, place.folder, place.name, held::Replace::Yes); !renamed) {
    temp.remove();
    return Fail(fmt::format("{}: {}", session::path_text(*target), std::strerror(renamed.error())));
  }
  IndexRow row;
  row.size = static_cast<std::int64_t>(got.received);
  row.mtime = mtime_in(place);
  row.hash = request.hash;
  row.version_id = request.version_id;
  row.blocks = join_blocks(got.digest.blocks);
  idx_put(*db, request.device_id, request.path, row);
  app.emit("sync:changed", json::object());
  return session::path_text(*target);
}

}  // namespace ostrel::sync

#include "ssh/known_hosts.h"

#include "base/json.h"
#include "platform/folders.h"
#include "platform/json_read.h"

#include <fmt/format.h>

#include <cerrno>
#include <expected>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::ssh {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kBase64[(v >> shift) & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    if (rest == 2) out += kBase64[(v >> 6) & 63];
  }
  return out;
}

// Guards the file and `accepted_this_run` for every connection of the process.
std::mutex store_mutex;
// Entries added during this run, per store file, kept even when writing the file failed.
std::map<std::string, std::string> accepted_this_run;

std::string memory_key(const std::filesystem::path& file, const std::string& entry) {
  return file.string() + '\n' + entry;
}

// The store's entries; empty for a missing file; an error text for a file that exists but is unusable.
std::expected<json, std::string> read_store(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return json::object();
    return std::unexpected(fmt::format("{} okunamadı: {}", file.string(), std::strerror(errno)));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{} okunamadı: {}", file.string(), std::strerror(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto read = json_read::parse_ordered(text);
  json parsed = read ? std::move(*read) : json(nullptr);
  bool usable = parsed.is_object();
  if (usable)
    for (const auto& [key, value] : parsed.items()) usable = usable && value.is_string();
  if (!usable)
    return std::unexpected(
        fmt::format("{} bozuk (metin değerli bir JSON nesnesi değil); dosya değiştirilmedi", file.string()));
  return parsed;
}

// Writes the whole store beside the file and renames it into place. Returns false on any failure.
bool write_store(const std::filesystem::path& file, const json& entries) {
  (void)files::make_folders(file.parent_path(), files::FolderMode::Private);  // the program's data folder
  std::string temp = (file.parent_path() / (file.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  std::string body = entries.dump(2);
  bool ok = true;
  for (std::size_t done = 0; ok && done < body.size();) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::string fingerprint_text(std::span<const std::uint8_t> sha256_digest) { return base64_unpadded(sha256_digest); }

KeyVerdict ClientHandler::check_server_key(const std::string& key_fingerprint) const {
  const std::string entry = host + ":" + std::to_string(port);
  std::lock_guard lock(store_mutex);
  auto store = read_store(known_hosts);
  if (!store) return {false, store.error()};
  if (auto it = store->find(entry); it != store->end()) {
    if (it->get<std::string>() == key_fingerprint) return {true, {}};
    return {false, fmt::format("{} için kayıtlı sunucu anahtarı farklı", entry)};
  }
  // The user may have removed the entry to accept a new key; an entry added during this run whose write
  // failed is still known here.
  if (auto it = accepted_this_run.find(memory_key(known_hosts, entry)); it != accepted_this_run.end()) {
    if (it->second == key_fingerprint) return {true, {}};
    return {false, fmt::format("{} için kayıtlı sunucu anahtarı farklı", entry)};
  }
  (*store)[entry] = key_fingerprint;
  accepted_this_run[memory_key(known_hosts, entry)] = key_fingerprint;
  write_store(known_hosts, *store);
  return {true, {}};
}

}  // namespace ostrel::ssh

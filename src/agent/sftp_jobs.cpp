// The SFTP kinds: file and directory work on the job's own SSH connection, and the two transfers between
// the remote host and the user's storage on the service.

#include "agent/result_items.h"
#include "agent/run.h"

#include "platform/service_answer.h"
#include "platform/text.h"
#include "session/client.h"
#include "sftp/session.h"
#include "sftp/transfer.h"

#include <fmt/format.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <random>

namespace ostrel::agent {
namespace {

constexpr std::int64_t kReadDefault = 65'536;
constexpr std::int64_t kReadMax = 200'000;
constexpr std::size_t kChunk = 32'768;

struct FileCloser {
  void operator()(sftp_file f) const { sftp_close(f); }
};
using FilePtr = std::unique_ptr<std::remove_pointer_t<sftp_file>, FileCloser>;

std::string failed(std::string_view templ, sftp::SftpConn& s) {
  return fmt::format(fmt::runtime(templ), sftp::sftp_error(s));
}

// Reads the open file until its end or until `cap` bytes have arrived, checking before every request
// that the job still runs. Fails with "Okuma hatası: {}".
std::expected<std::string, std::string> read_up_to(const RunContext& ctx, sftp::SftpConn& s, sftp_file file,
                                                   std::size_t cap) {
  std::string bytes;
  while (bytes.size() < cap) {
    if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
    const std::size_t want = std::min(kChunk, cap - bytes.size());
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    ssize_t n = sftp_read(file, bytes.data() + at, want);
    if (n < 0) return std::unexpected(failed("Okuma hatası: {}", s));
    bytes.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return bytes;
}

// The job's bytes for an upload, handed out while the job still runs.
class JobBytes final : public sftp::UploadSource {
 public:
  JobBytes(const RunContext& ctx, std::string_view bytes) : ctx_(ctx), rest_(bytes) {}
  std::expected<std::string_view, std::string> next(std::size_t most) override {
    if (auto ok = ctx_.go_on(); !ok) return std::unexpected(ok.error());
    std::string_view piece = rest_.substr(0, most);
    rest_.remove_prefix(piece.size());
    return piece;
  }

 private:
  const RunContext& ctx_;
  std::string_view rest_;
};

// Writes the bytes to the remote file through a temporary file beside it, which takes the file's place
// only once every byte is written and committed: a write that fails (a full disk, a size limit) or the
// job's deadline leaves a file that was there whole. A failed commit is reported too, since it is the
// server's only word on a full disk. Takes the connection's lock itself.
std::expected<void, std::string> write_file(const RunContext& ctx, sftp::SftpConn& s, const std::string& path,
                                            std::string_view bytes) {
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  JobBytes source(ctx, bytes);
  sftp::UploadTexts texts;
  texts.commit = "Yazma hatası: {}";
  auto written = sftp::upload(s, source, path, texts);
  if (!written) {
    // Past the deadline the socket was shut under the upload; the job ends as every job then does.
    if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
    return std::unexpected(written.error());
  }
  return {};
}

ListedEntry listed(const sftp::FileEntry& e) {
  return {e.name, e.is_dir, e.size, e.has_mtime ? std::optional(e.mtime) : std::nullopt};
}

std::expected<json, std::string> sftp_read_job(const RunContext& ctx, sftp::SftpConn& s, const AgentJob& job,
                                               const std::string& path) {
  const std::int64_t limit = std::clamp<std::int64_t>(arg_n(job.args, "maxBytes").value_or(kReadDefault), 1, kReadMax);
  FilePtr file(sftp_open(s.sftp.get(), path.c_str(), O_RDONLY, 0));
  if (!file) return std::unexpected(failed("Dosya açılamadı: {}", s));
  auto bytes = read_up_to(ctx, s, file.get(), static_cast<std::size_t>(limit) + 1);
  if (!bytes) return std::unexpected(bytes.error());
  const bool truncated = bytes->size() > static_cast<std::size_t>(limit);
  if (truncated) bytes->resize(static_cast<std::size_t>(limit));
  if (bytes->find('\0') != std::string::npos)
    return std::unexpected("İkili dosya; metin olarak okunamaz (sftp_fetch ile Dosyalarım'a alın)");
  const std::size_t valid = text::utf8_prefix(*bytes);
  if (valid != bytes->size()) {
    if (!truncated) return std::unexpected("İkili ya da UTF-8 olmayan dosya");
    bytes->resize(valid);
  }
  json result = json::object();
  result["content"] = std::move(*bytes);
  result["truncated"] = truncated;
  return result;
}

std::string file_name_of(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "dosya" : name;
}

// A multipart boundary that the file's bytes are vanishingly unlikely to hold.
std::string boundary() {
  std::random_device rd;
  return fmt::format("----ostrel-agent-{:016x}{:016x}", (std::uint64_t(rd()) << 32) | rd(),
                     (std::uint64_t(rd()) << 32) | rd());
}

// The file name as a quoted form-data parameter: quotes, backslashes and line breaks percent-encoded, as
// browsers do, so a remote name cannot break out of its header.
std::string quoted_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else if (c == '\\') out += "%5C";
    else out += c;
  }
  return out;
}

std::expected<json, std::string> upload_to_storage(const RunContext& ctx, const std::string& bytes,
                                                   const std::string& name, std::optional<std::int64_t> folder) {
  auto server = server_client(ctx.creds);
  if (!server) return std::unexpected(server.error());
  const std::string mark = boundary();
  std::string body =
      "--" + mark + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + quoted_name(name) + "\"\r\n\r\n";
  body += bytes;
  body += "\r\n--" + mark + "--\r\n";
  http::Request request;
  request.method = "POST";
  request.url =
      folder && *folder >= 1 ? fmt::format("/api/storage/upload?folderId={}", *folder) : "/api/storage/upload";
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + mark);
  request.body = std::move(body);
  request.timeout = ctx.left();
  request.abort = ctx.abort;
  request.replay = http::Replay::Never;  // each arrival is a file of its own in the user's storage
  auto answer = server->send(std::move(request));
  if (!answer) return std::unexpected("Yüklenemedi: " + session::request_error(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("Dosyalarım'a yüklenemedi (HTTP {})", answer->status));
  if (answer->body.empty()) return json(nullptr);
  auto doc = service_answer::parse_ordered(answer->body);
  return doc ? std::move(*doc) : json(nullptr);
}

std::expected<std::string, std::string> download_from_storage(const RunContext& ctx, const std::string& file_id) {
  auto server = server_client(ctx.creds);
  if (!server) return std::unexpected(server.error());
  http::Request request;
  request.method = "GET";
  request.url = "/api/storage/download/" + path_segment(file_id);
  request.timeout = ctx.left();
  request.abort = ctx.abort;
  request.max_body = kTransferCap;
  auto answer = server->send(std::move(request));
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("Dosyalarım'dan indirilemedi (HTTP {})", answer->status));
  return std::move(answer->body);
}

const json* member(const json& j, const char* name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

std::expected<json, std::string> sftp_fetch_job(const RunContext& ctx, sftp::SftpConn& s, const AgentJob& job,
                                                const std::string& path) {
  FilePtr file(sftp_open(s.sftp.get(), path.c_str(), O_RDONLY, 0));
  if (!file) return std::unexpected(failed("Dosya açılamadı: {}", s));
  // The cap holds while reading, so an endless file (a device, a growing log) cannot exhaust memory.
  auto bytes = read_up_to(ctx, s, file.get(), kTransferCap + 1);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kTransferCap) return std::unexpected(kTransferTooLarge);
  file.reset();
  const std::string name = file_name_of(path);
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto answer = upload_to_storage(ctx, *bytes, name, arg_n(job.args, "folderId"));
  if (!answer) return std::unexpected(answer.error());
  const json* f = member(*answer, "file");
  if (!f) f = member(*answer, "item");
  if (!f) f = &*answer;
  json result = json::object();
  const json* id = member(*f, "fileId");
  if (!id) id = member(*f, "id");
  result["fileId"] = id ? *id : json(nullptr);
  const json* stored = member(*f, "fileName");
  if (!stored) stored = member(*f, "name");
  result["fileName"] = stored ? *stored : json(name);
  result["size"] = bytes->size();
  return result;
}

std::expected<json, std::string> sftp_put_job(const RunContext& ctx, sftp::SftpConn& s, const AgentJob& job,
                                              const std::string& path) {
  std::optional<std::string> file_id = arg_s(job.args, "fileId");
  if (!file_id) {
    if (auto n = arg_n(job.args, "fileId")) file_id = std::to_string(*n);
  }
  if (!file_id) return std::unexpected("fileId yok");
  // The whole file arrives before the remote one is created, so a failed download changes nothing there.
  auto bytes = download_from_storage(ctx, *file_id);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_file(ctx, s, path, *bytes); !written) return std::unexpected(written.error());
  return json::object();
}

std::expected<json, std::string> sftp_kind(const RunContext& ctx, sftp::SftpConn& s, const AgentJob& job) {
  const std::string path = arg_s(job.args, "path").value_or(".");
  const std::string& kind = job.kind;
  if (kind == "sftp_list") {
    std::vector<sftp::FileEntry> entries;
    {
      // sftp::list takes the connection's lock itself.
      auto listed = sftp::list(s, path);
      if (!listed) return std::unexpected(listed.error());
      entries = std::move(*listed);
    }
    json items = json::array();
    for (const auto& e : entries) items.push_back(to_json(listed(e)));
    json result = json::object();
    result["items"] = std::move(items);
    return result;
  }
  if (kind == "sftp_mkdir") {
    if (auto ok = sftp::mkdir(s, path); !ok) return std::unexpected(ok.error());
    return json::object();
  }
  if (kind == "sftp_rename") {
    auto to = arg_s(job.args, "newPath");
    if (!to) return std::unexpected("newPath yok");
    if (auto ok = sftp::rename(s, path, *to); !ok) return std::unexpected(ok.error());
    return json::object();
  }
  if (kind == "sftp_delete") {
    bool is_dir = false;
    {
      std::lock_guard lock(s.conn->mutex);
      if (sftp_attributes a = sftp_stat(s.sftp.get(), path.c_str())) {
        is_dir = (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) && (a->permissions & 0xf000) == 0x4000;
        if (a->type == SSH_FILEXFER_TYPE_DIRECTORY) is_dir = true;
        sftp_attributes_free(a);
      }
    }
    if (auto ok = sftp::remove(s, path, is_dir); !ok) return std::unexpected(ok.error());
    return json::object();
  }
  if (kind == "sftp_write") {
    auto written = write_file(ctx, s, path, arg_s(job.args, "content").value_or(""));
    if (!written) return std::unexpected(written.error());
    return json::object();
  }
  if (kind == "sftp_put") return sftp_put_job(ctx, s, job, path);
  std::lock_guard lock(s.conn->mutex);
  if (kind == "sftp_read") return sftp_read_job(ctx, s, job, path);
  if (kind == "sftp_fetch") return sftp_fetch_job(ctx, s, job, path);
  return std::unexpected("Bilinmeyen iş: " + kind);
}

}  // namespace

std::expected<json, std::string> run_sftp(const RunContext& ctx, const AgentJob& job,
                                          std::unique_ptr<ssh::Connection> connection) {
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  const int socket = ssh_get_fd(connection->session.get());
  auto opened = sftp::open_sftp(std::move(connection));
  if (!opened) return std::unexpected(opened.error());
  // At the deadline the connection's socket is shut: a request the server does not answer (a read that
  // waits on a pipe, a stalled disk) would otherwise hold the job's work and connection for good. The
  // socket stays open until the session below is released, after this callback.
  std::stop_callback cut(ctx.stop, [socket] { ::shutdown(socket, SHUT_RDWR); });
  // Whatever the outcome, the file, the SFTP session and the connection go when this returns: the file
  // inside the kind, then the session before the connection (SftpConn's member order).
  return sftp_kind(ctx, **opened, job);
}

}  // namespace ostrel::agent

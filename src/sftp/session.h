#pragma once
// SFTP sessions and the file operations on them, for the SFTP panel and the device agent's jobs.
//
// Each session runs on an SSH connection of its own. libssh lets one thread at a time use a connection, so
// every operation holds the connection's mutex for its whole run: commands on one session take turns (a
// transfer holds up a listing on the same session until it ends), commands on different sessions run at
// the same time.

#include "base/json.h"
#include "ssh/connection.h"

#include <libssh/sftp.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::sftp {

struct SftpDeleter {
  void operator()(sftp_session s) const { sftp_free(s); }
};
using SftpPtr = std::unique_ptr<std::remove_pointer_t<sftp_session>, SftpDeleter>;

// One open session: the connection and the SFTP session on its channel. Commands hold a shared reference
// for their whole run, so a session closed or replaced meanwhile lives until they end.
struct SftpConn {
  std::unique_ptr<ssh::Connection> conn;  // declared first: released after the SFTP session
  SftpPtr sftp;
};

// One row of a directory listing.
struct FileEntry {
  std::string name;  // valid UTF-8: bytes that are not are replaced by U+FFFD
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::uint32_t permissions = 0;
  bool has_mtime = false;  // whether the server sent a time at all (mtime 0 then means 1970)
};
json to_json(const FileEntry& entry);

// Opens the "sftp" subsystem on a new channel of the connection and starts SFTP version 3. Texts:
// "Kanal açılamadı: {}", "SFTP subsystem hatası: {}", "SFTP başlatılamadı: {}".
std::expected<std::shared_ptr<SftpConn>, std::string> open_sftp(std::unique_ptr<ssh::Connection> conn);

// The operations; each failure is the user's text with its template.
std::expected<std::string, std::string> realpath(SftpConn& s, const std::string& path);
// The server's order, except that the entries of a later READDIR reply come before those of an earlier
// one; "." and ".." are left out.
std::expected<std::vector<FileEntry>, std::string> list(SftpConn& s, const std::string& path);
// Streams the remote file into a temporary file beside the target and renames it into place on success;
// on failure the target is untouched and the temporary file removed.
std::expected<void, std::string> download(SftpConn& s, const std::string& remote, const std::filesystem::path& local);
// Streams the local file to the remote path (created or emptied), then commits it with the fsync extension
// when the server offers it, and closes it; a failed flush or close is reported.
std::expected<void, std::string> upload(SftpConn& s, const std::filesystem::path& local, const std::string& remote);
std::expected<void, std::string> mkdir(SftpConn& s, const std::string& path);
std::expected<void, std::string> remove(SftpConn& s, const std::string& path, bool is_dir);
std::expected<void, std::string> rename(SftpConn& s, const std::string& from, const std::string& to);

// The SFTP client's description of its last failure on the session, as valid UTF-8.
std::string sftp_error(SftpConn& s);

}  // namespace ostrel::sftp

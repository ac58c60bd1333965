#pragma once
// Whole-file transfers between the local disk (or bytes held in memory, for uploads) and an SFTP session,
// streamed with many requests in flight.
// Neither direction leaves a partial file under its target's name: each writes a temporary file beside
// the target and renames it into place once every byte is written and committed. Each holds its session
// for its whole run (see session.h).

#include "sftp/session.h"
#include "sftp/stop.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::sftp {

// Streams the remote file into a temporary file beside `local`, commits it to the disk and renames it
// into place. On failure, or once `stop` is asked (answered with kTransferStopped), the target is as it
// was and the temporary file is gone.
std::expected<void, std::string> download(SftpConn& s, const std::string& remote, const std::filesystem::path& local,
                                          const TransferStop* stop = nullptr);

// The bytes an upload sends, from the first to the last: a local file, or bytes a caller holds.
class UploadSource {
 public:
  virtual ~UploadSource() = default;
  // The next bytes, at most `most`, valid until the next call; empty at the end. A failure's text ends
  // the upload as a failure of its own.
  virtual std::expected<std::string_view, std::string> next(std::size_t most) = 0;
};

// The templates an upload words its failures with; the placeholder takes the cause.
struct UploadTexts {
  const char* create = "Dosya oluşturulamadı: {}";  // making the file, or putting it in the target's place
  const char* write = "Yazma hatası: {}";
  const char* commit = "Flush hatası: {}";  // the commit to the server's disk, and the close
};

// Streams the source into a temporary file beside the remote target, commits it with the fsync
// extension when the server offers it, and renames it over the target (in one step with
// posix-rename@openssh.com when the server offers it). A failed upload leaves the file that was there as
// it was, and no temporary file, unless the session itself was lost meanwhile (then nothing more can be
// asked of the server, and the temporary file stays beside the untouched target). A target that exists
// keeps its permission bits; one reached through a symbolic link is replaced where the link points, and
// the link stays. Where the server lets no new file be made beside the target (a folder the user may not
// write, holding a file they may), or the target is no regular file, the target itself is written, as
// before such care: emptied, then written as far as it goes.
std::expected<void, std::string> upload(SftpConn& s, UploadSource& source, const std::string& remote,
                                        const UploadTexts& texts = {});

// The same for a local file; failures to read it are "Yerel dosya okunamadı: {}".
std::expected<void, std::string> upload(SftpConn& s, const std::filesystem::path& local, const std::string& remote);

}  // namespace ostrel::sftp

#pragma once
// Whole-file transfers between the local disk and an SFTP session, streamed with many requests in flight.
// Neither direction leaves a partial file under its target's name: each writes a temporary file beside
// the target and renames it into place once every byte is written and committed. Each holds its session
// for its whole run (see session.h).

#include "sftp/session.h"
#include "sftp/stop.h"

#include <expected>
#include <filesystem>
#include <string>

namespace ostrel::sftp {

// Streams the remote file into a temporary file beside `local`, commits it to the disk and renames it
// into place. On failure, or once `stop` is asked (answered with kTransferStopped), the target is as it
// was and the temporary file is gone.
std::expected<void, std::string> download(SftpConn& s, const std::string& remote, const std::filesystem::path& local,
                                          const TransferStop* stop = nullptr);

// Streams the local file into a temporary file beside the remote target, commits it with the fsync
// extension when the server offers it, and renames it over the target (in one step with
// posix-rename@openssh.com when the server offers it). A failed upload leaves the file that was there as
// it was, and no temporary file. A target that exists keeps its permission bits; one reached through a
// symbolic link is replaced where the link points, and the link stays. Where the server lets no new file
// be made beside the target (a folder the user may not write, holding a file they may), or the target is
// no regular file, the target itself is written, as before such care: emptied, then written as far as it
// goes.
std::expected<void, std::string> upload(SftpConn& s, const std::filesystem::path& local, const std::string& remote);

}  // namespace ostrel::sftp

#pragma once
// The SFTP panel's rows of the command table: sftp_connect, sftp_realpath, sftp_list, sftp_download,
// sftp_upload, sftp_mkdir, sftp_remove, sftp_rename, sftp_cancel, sftp_close.

#include "base/command.h"

#include <span>

namespace ostrel::sftp {

std::span<const CommandRow> commands();

}  // namespace ostrel::sftp

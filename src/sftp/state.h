#pragma once
// SFTP sessions, keyed by the session id that the page chooses; any thread may use the table.

#include "base/session_table.h"

#include <memory>

namespace ostrel::sftp {

struct SftpConn;

struct SftpState {
  SessionTable<std::shared_ptr<SftpConn>> sessions{"SFTP oturumu bulunamadı"};
};

}  // namespace ostrel::sftp

#pragma once
// SFTP sessions, keyed by the session id that the page chooses, and the transfers the page may stop, keyed
// by the transfer id it chooses; any thread may use either table.

#include "base/session_table.h"
#include "sftp/stop.h"

#include <memory>

namespace ostrel::sftp {

struct SftpConn;

struct SftpState {
  SessionTable<std::shared_ptr<SftpConn>> sessions{"SFTP oturumu bulunamadı"};
  TransferStops stops;
};

}  // namespace ostrel::sftp

#pragma once
// SFTP sessions, keyed by the session id that the page chooses.
// Guarded by `mutex`, held only to look a session up, insert or remove it.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::sftp {

struct SftpConn;

struct SftpState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SftpConn>> sessions;
};

}  // namespace ostrel::sftp

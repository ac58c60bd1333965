/*
 * Joins the command rows of the separate areas into one table, built on the first call and shared
 * by later ones. Rows keep the order of the area list, and within an area the order of its own
 * span.
 */
#include "app/command_table.h"

#include "agent/commands.h"
#include "app/shell_commands.h"
#include "archive/commands.h"
#include "clipsync/commands.h"
#include "db/commands.h"
#include "net/commands.h"
#include "redisdb/commands.h"
#include "sftp/commands.h"
#include "ssh/commands.h"
#include "sync/commands.h"
#include "sync/download_commands.h"
#include "sysdeps/commands.h"
#include "upload/commands.h"
#include "voice/commands.h"

#include <vector>

namespace ostrel {

std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> all;
    for (auto area :
         {shell_commands::commands(), sysdeps::commands(), net::commands(), archive::commands(), sync::commands(),
          sync::download_commands(), upload::commands(), db::commands(), redisdb::commands(), ssh::commands(),
          sftp::commands(), voice::commands(), clipsync::commands(), agent::commands()})
      all.insert(all.end(), area.begin(), area.end());
    return all;
  }();
  // The span points into the static vector, which is not changed after it is built, so it stays
  // valid until static destruction.
  return rows;
}

}  // namespace ostrel

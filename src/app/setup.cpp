#include "app/setup.h"

#include "agent/access.h"
#include "agent/running.h"
#include "base/chosen_files.h"
#include "clipsync/receive.h"
#include "clipsync/state.h"
#include "db/state.h"
#include "redisdb/state.h"
#include "sftp/state.h"
#include "ssh/state.h"
#include "sync/state.h"
#include "upload/state.h"
#include "voice/state.h"

namespace ostrel {

void register_states(App& app) {
  ssh::init(app);
  app.manage(std::make_shared<sftp::SftpState>());
  app.manage(std::make_shared<db::DbState>());
  app.manage(std::make_shared<redisdb::RedisState>());
  app.manage(std::make_shared<voice::VoiceState>());
  sync::register_state(app, std::make_shared<sync::SyncState>());
  app.manage(std::make_shared<upload::UploadState>());
  app.manage(std::make_shared<ChosenFiles>());
  app.manage(std::make_shared<clipsync::ClipState>());
  clipsync::follow_sign_ins(app);
  app.manage(std::make_shared<agent::AgentState>());
  // The agent follows the device session's sign-ins from the start: jobs a killed run left are reported
  // at the first sign-in of their account.
  agent::running_jobs(app);
}

}  // namespace ostrel

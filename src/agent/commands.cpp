#include "agent/commands.h"

#include "agent/access.h"
#include "agent/service.h"
#include "agent/task.h"
#include "platform/runtime.h"

namespace ostrel::agent {
namespace {

// Hands the job to a task of its own and answers at once; nothing waits for or tracks it.
Result on_agent_run_job(Call& c) {
  OSTREL_TRY(auto job, c.arg<AgentJob>("job"));
  App* app = c.app;
  runtime::spawn([app, job = std::move(job)] { handle_job(*app, job); });
  return nullptr;
}

Result on_agent_identity(Call& c) {
  auto self = identity(*c.app);
  if (!self) return nullptr;
  return to_json(*self);
}

Result on_agent_device_put(Call& c) {
  OSTREL_TRY(auto device_id, c.arg<std::int64_t>("deviceId"));
  OSTREL_TRY(auto body, c.arg<json>("body"));
  auto answer = device_put(*c.app, device_id, body);
  if (!answer) return std::unexpected(answer.error());
  remember_saved(*c.app, device_id, body);
  return *answer;
}

constexpr CommandRow kRows[] = {
    {"agent_run_job", Runs::Main, on_agent_run_job, "job"},
    {"agent_identity", Runs::Main, on_agent_identity, ""},
    {"agent_device_put", Runs::Task, on_agent_device_put, "deviceId body"},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::agent

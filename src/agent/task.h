#pragma once
// The job task: announces the job, runs it under its time limit, fits the result and posts the outcome.

#include "agent/job.h"
#include "base/app.h"

#include <cstddef>

namespace ostrel::agent {

// Runs one job to its end on the calling thread: "running" event and post, the work on a thread of its
// own under the time limit, then exactly one final post and event ("done" or "error"). When the limit
// passes first the work is told to stop, starts nothing more and closes what it opened by itself.
void handle_job(App& app, const AgentJob& job);

// Jobs whose work has not ended yet (a timed-out job's work winds down after its error was posted).
std::size_t running_work();

}  // namespace ostrel::agent

#pragma once
// The program's standard output and error pass through a redactor (platform/redact.h) before they reach
// whatever the program was started with. WebKit's web processes inherit both, and under the test switch
// the page's console is echoed there, so this is set up before anything starts a web process.

namespace ostrel::output_redaction {

// The reader process's name (its /proc/<pid>/comm).
inline constexpr char kReaderName[] = "ostrel-output";

// Puts a redacting reader between the process and its standard output and error: a process of its own,
// so that what was written reaches the real outputs even when this one crashes. It lets each stream out
// line by line, in order, and a last unfinished line once every writer has gone. Call it before any
// thread or child process exists. Answers false (and leaves the outputs as they were) when it cannot.
bool install();

}  // namespace ostrel::output_redaction

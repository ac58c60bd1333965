#include "ssh/commands.h"

#include "ssh/key_file.h"
#include "ssh/terminal.h"

namespace ostrel::ssh {

namespace {

Result on_ssh_connect(Call& call) {
  TerminalArgs args;
  OSTREL_TRY(args.session_id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(args.connect.host, call.arg<std::string>("host"));
  OSTREL_TRY(args.connect.port, call.arg<std::uint16_t>("port"));
  OSTREL_TRY(args.connect.username, call.arg<std::string>("username"));
  OSTREL_TRY(args.connect.password, call.opt<std::string>("password"));
  OSTREL_TRY(args.connect.private_key, call.opt<std::string>("privateKey"));
  OSTREL_TRY(args.cols, call.arg<std::uint32_t>("cols"));
  OSTREL_TRY(args.rows, call.arg<std::uint32_t>("rows"));
  if (auto opened = open_terminal(*call.app, args); !opened) return std::unexpected(opened.error());
  return nullptr;
}

Result on_ssh_write(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto data, call.arg<std::string>("data"));
  if (auto sent = write_terminal(call.app->state<SshState>(), id, std::move(data)); !sent)
    return std::unexpected(sent.error());
  return nullptr;
}

Result on_ssh_resize(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto cols, call.arg<std::uint32_t>("cols"));
  OSTREL_TRY(auto rows, call.arg<std::uint32_t>("rows"));
  resize_terminal(call.app->state<SshState>(), id, cols, rows);
  return nullptr;
}

Result on_ssh_ack(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto bytes, call.arg<std::uint64_t>("bytes"));
  acknowledge_output(call.app->state<SshState>(), id, bytes);
  return nullptr;
}

Result on_ssh_close(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  close_terminal(call.app->state<SshState>(), id);
  return nullptr;
}

Result on_ssh_read_key_file(Call& call) {
  OSTREL_TRY(auto path, call.arg<std::string>("path"));
  auto text = read_key_file(path);
  if (!text) return std::unexpected(text.error());
  return *text;
}

constexpr CommandRow kRows[] = {
    {"ssh_connect", Runs::Task, on_ssh_connect, "sessionId host port username password? privateKey? cols rows"},
    // Keys, and sizes while the window is dragged, come a call each, the next before the last is answered;
    // a pool's threads would take them in any order, so they go on the main thread in the order they came.
    // Both only queue a command for the session's thread.
    {"ssh_write", Runs::Main, on_ssh_write, "sessionId data"},
    {"ssh_resize", Runs::Main, on_ssh_resize, "sessionId cols rows"},
    // The page has written this much more of the session's output (see kOutputWindow).
    {"ssh_ack", Runs::Task, on_ssh_ack, "sessionId bytes"},
    {"ssh_close", Runs::Task, on_ssh_close, "sessionId"},
    {"ssh_read_key_file", Runs::Task, on_ssh_read_key_file, "path"},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::ssh

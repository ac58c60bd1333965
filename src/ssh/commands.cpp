#include "ssh/commands.h"

#include "ssh/key_file.h"
#include "ssh/terminal.h"

#include <array>

namespace ostrel::ssh {

namespace {

Result connect_command(Call& call) {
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

Result write_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto data, call.arg<std::string>("data"));
  if (auto sent = write_terminal(call.app->state<SshState>(), id, std::move(data)); !sent)
    return std::unexpected(sent.error());
  return nullptr;
}

Result resize_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto cols, call.arg<std::uint32_t>("cols"));
  OSTREL_TRY(auto rows, call.arg<std::uint32_t>("rows"));
  resize_terminal(call.app->state<SshState>(), id, cols, rows);
  return nullptr;
}

Result close_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  close_terminal(call.app->state<SshState>(), id);
  return nullptr;
}

Result read_key_file_command(Call& call) {
  OSTREL_TRY(auto path, call.arg<std::string>("path"));
  auto text = read_key_file(path);
  if (!text) return std::unexpected(text.error());
  return *text;
}

constexpr std::array kRows{
    CommandRow{"ssh_connect", Runs::Task, connect_command,
               "sessionId host port username password? privateKey? cols rows"},
    CommandRow{"ssh_write", Runs::Task, write_command, "sessionId data"},
    CommandRow{"ssh_resize", Runs::Task, resize_command, "sessionId cols rows"},
    CommandRow{"ssh_close", Runs::Task, close_command, "sessionId"},
    CommandRow{"ssh_read_key_file", Runs::Task, read_key_file_command, "path"},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::ssh

#include "ssh/exec.h"

#include <libssh/callbacks.h>

#include <fmt/format.h>

#include <chrono>

namespace ostrel::ssh {

namespace {

// How long a stopped command has to end after a signal before the next, harder one.
constexpr std::chrono::milliseconds kSignalGrace{1000};

struct ExecPump {
  ExecResult result;
  std::size_t keep = 0;
  bool closed = false;
};

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* pump = static_cast<ExecPump*>(user);
  std::string& stream = is_stderr ? pump->result.err : pump->result.out;
  if (stream.size() < pump->keep) stream.append(static_cast<const char*>(data), len);
  return static_cast<int>(len);
}

void on_close(ssh_session, ssh_channel, void* user) { static_cast<ExecPump*>(user)->closed = true; }

void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  static_cast<ExecPump*>(user)->result.exit_code = status;
}

}  // namespace

std::expected<ExecResult, std::string> exec(Connection& conn, const std::string& command, std::size_t keep,
                                            std::stop_token stop) {
  std::lock_guard lock(conn.mutex);
  ssh_session s = conn.session.get();
  ChannelPtr channel(ssh_channel_new(s));
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
    return std::unexpected(fmt::format("Kanal açılamadı: {}", last_error(s)));

  ExecPump pump;
  pump.keep = keep;
  ssh_channel_callbacks_struct callbacks{};
  callbacks.userdata = &pump;
  callbacks.channel_data_function = on_data;
  callbacks.channel_close_function = on_close;
  callbacks.channel_exit_status_function = on_exit_status;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel.get(), &callbacks);

  if (ssh_channel_request_exec(channel.get(), command.c_str()) != SSH_OK) {
    ssh_remove_channel_callbacks(channel.get(), &callbacks);
    return std::unexpected(fmt::format("Komut başlatılamadı: {}", last_error(s)));
  }
  ssh_event event = ssh_event_new();
  if (event && ssh_event_add_session(event, s) == SSH_OK) {
    auto pump_until = [&](auto go_on) {
      while (!pump.closed && go_on()) {
        if (ssh_event_dopoll(event, 100) == SSH_ERROR) return false;
        if (!ssh_is_connected(s) || ssh_channel_is_closed(channel.get())) return false;
      }
      return !pump.closed;
    };
    const bool open = pump_until([&] { return !stop.stop_requested(); });
    // Closing the channel alone leaves the command running on the server (no terminal, so no hang-up).
    // sshd runs it as the leader of a process group of its own and delivers a "signal" request to that
    // whole group: first TERM, then KILL for a command that ignores it.
    if (open && stop.stop_requested()) {
      for (const char* signal : {"TERM", "KILL"}) {
        if (ssh_channel_request_send_signal(channel.get(), signal) != SSH_OK) break;
        const auto grace = std::chrono::steady_clock::now() + kSignalGrace;
        if (!pump_until([&] { return std::chrono::steady_clock::now() < grace; })) break;
      }
      ssh_channel_close(channel.get());
    }
    ssh_event_remove_session(event, s);
  }
  if (event) ssh_event_free(event);
  ssh_remove_channel_callbacks(channel.get(), &callbacks);
  return std::move(pump.result);
}

}  // namespace ostrel::ssh

#include "ssh/terminal.h"

#include "platform/runtime.h"

#include <libssh/callbacks.h>

#include <fmt/format.h>

#include <poll.h>

#include <algorithm>

namespace ostrel::ssh {

namespace {

// The largest piece handed to libssh in one write, so that one pass of the loop stays short and output
// keeps flowing while a large paste goes out.
constexpr std::size_t kWriteSlice = 32 * 1024;

json output_payload(const std::string& session_id, const void* data, std::uint32_t len) {
  json bytes = json::array();
  auto& array = bytes.get_ref<json::array_t&>();
  array.reserve(len);
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t i = 0; i < len; ++i) array.emplace_back(p[i]);
  json payload = json::object();
  payload["session_id"] = session_id;
  payload["data"] = std::move(bytes);
  return payload;
}

// Everything the session thread owns.
struct Pump {
  App& app;
  std::shared_ptr<SshState> state;
  std::string session_id;
  std::unique_ptr<Connection> conn;
  ChannelPtr channel;
  std::shared_ptr<TerminalSession> queue;

  bool ended = false;
  std::deque<std::string> pending;  // input not yet taken by the channel's window, in order
  std::size_t pending_offset = 0;   // bytes of pending.front() already sent
  ssh_channel_callbacks_struct callbacks{};

  void run();
  void take_commands();
  void write_pending();
  void finish();
};

int on_terminal_data(ssh_session, ssh_channel, void* data, uint32_t len, int /*is_stderr*/, void* user) {
  auto* pump = static_cast<Pump*>(user);
  pump->app.emit("ssh://output", output_payload(pump->session_id, data, len));
  return static_cast<int>(len);
}

void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Pump*>(user)->ended = true; }
void on_terminal_close(ssh_session, ssh_channel, void* user) { static_cast<Pump*>(user)->ended = true; }

int on_wake(socket_t, int, void* user) {
  static_cast<TerminalSession*>(user)->clear_wake();
  return 0;
}

void Pump::take_commands() {
  Cmd cmd;
  for (;;) {
    switch (queue->take(cmd)) {
      case TerminalSession::Next::Empty: return;
      case TerminalSession::Next::Closed: ended = true; return;
      case TerminalSession::Next::Command: break;
    }
    switch (cmd.kind) {
      case Cmd::Kind::Write:
        if (!cmd.bytes.empty()) pending.push_back(std::move(cmd.bytes));
        break;
      case Cmd::Kind::Resize:
        ssh_channel_change_pty_size(channel.get(), static_cast<int>(cmd.cols), static_cast<int>(cmd.rows));
        break;
      case Cmd::Kind::Close: ended = true; return;
    }
  }
}

// Sends what the channel's window takes right now and keeps the rest queued, so that reading never waits
// for a write.
void Pump::write_pending() {
  while (!pending.empty() && !ended) {
    std::uint32_t window = ssh_channel_window_size(channel.get());
    if (window == 0) return;
    const std::string& front = pending.front();
    std::size_t n = std::min<std::size_t>({front.size() - pending_offset, window, kWriteSlice});
    int written = ssh_channel_write(channel.get(), front.data() + pending_offset, static_cast<std::uint32_t>(n));
    if (written < 0) {  // the connection is failing; the loop notices it
      pending.clear();
      pending_offset = 0;
      return;
    }
    pending_offset += static_cast<std::size_t>(written);
    if (pending_offset >= front.size()) {
      pending.pop_front();
      pending_offset = 0;
    }
  }
}

void Pump::run() {
  ssh_session s = conn->session.get();
  callbacks.userdata = this;
  callbacks.channel_data_function = on_terminal_data;
  callbacks.channel_eof_function = on_eof;
  callbacks.channel_close_function = on_terminal_close;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel.get(), &callbacks);

  ssh_event event = ssh_event_new();
  if (!event || ssh_event_add_session(event, s) != SSH_OK ||
      ssh_event_add_fd(event, queue->wake_fd(), POLLIN, on_wake, queue.get()) != SSH_OK)
    ended = true;
  while (!ended) {
    take_commands();
    if (ended) break;
    write_pending();
    if (ended) break;
    // Waits for server traffic (output, window adjustments) or a command; the timeout only bounds the
    // check of the connection's state.
    if (ssh_event_dopoll(event, 1000) == SSH_ERROR) break;
    if (!ssh_is_connected(s) || ssh_channel_is_closed(channel.get())) break;
  }
  if (event) {
    ssh_event_remove_fd(event, queue->wake_fd());
    ssh_event_remove_session(event, s);
    ssh_event_free(event);
  }
  ssh_remove_channel_callbacks(channel.get(), &callbacks);
  finish();
}

void Pump::finish() {
  queue->receiver_gone();
  // A newer session may have taken the id: its entry is not ours to remove.
  state->sessions.take_if_same(session_id, queue);
  app.emit("ssh://closed", session_id);
  channel.reset();
  conn.reset();
}

}  // namespace

std::expected<void, std::string> open_terminal(App& app, const TerminalArgs& args) {
  auto state = app.try_state<SshState>();
  if (!state) return std::unexpected("SSH state is not registered");
  auto conn = connect_handle(app, args.connect);
  if (!conn) return std::unexpected(conn.error());
  ssh_session s = (*conn)->session.get();

  ChannelPtr channel(ssh_channel_new(s));
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
    return std::unexpected(fmt::format("Kanal açılamadı: {}", last_error(s)));
  if (ssh_channel_request_pty_size(channel.get(), "xterm-256color", static_cast<int>(args.cols),
                                   static_cast<int>(args.rows)) != SSH_OK)
    return std::unexpected(fmt::format("PTY isteği başarısız: {}", last_error(s)));
  if (ssh_channel_request_shell(channel.get()) != SSH_OK)
    return std::unexpected(fmt::format("Shell isteği başarısız: {}", last_error(s)));

  auto queue = std::make_shared<TerminalSession>();
  if (auto replaced = state->sessions.put(args.session_id, queue)) (*replaced)->drop_sender();

  auto pump = std::shared_ptr<Pump>(
      new Pump{app, state, args.session_id, std::move(*conn), std::move(channel), queue, false, {}, 0, {}});
  runtime::spawn([pump] { pump->run(); });
  return {};
}

std::expected<void, std::string> write_terminal(SshState& state, const std::string& session_id, std::string bytes) {
  auto sent = state.sessions.with(session_id, [&](auto& queue) {
    return queue->send(Cmd{Cmd::Kind::Write, std::move(bytes), 0, 0});
  });
  if (!sent) return std::unexpected(sent.error());
  if (!*sent) return std::unexpected("Oturum kapalı");
  return {};
}

void resize_terminal(SshState& state, const std::string& session_id, std::uint32_t cols, std::uint32_t rows) {
  (void)state.sessions.with(session_id, [&](auto& queue) { queue->send(Cmd{Cmd::Kind::Resize, {}, cols, rows}); });
}

std::vector<std::weak_ptr<TerminalSession>> close_all_terminals(SshState& state) {
  std::vector<std::weak_ptr<TerminalSession>> ending;
  for (auto& [id, queue] : state.sessions.take_all()) {
    queue->send(Cmd{Cmd::Kind::Close, {}, 0, 0});
    queue->drop_sender();
    ending.push_back(queue);
  }
  return ending;
}

void close_terminal(SshState& state, const std::string& session_id) {
  auto queue = state.sessions.take(session_id);
  if (!queue) return;
  (*queue)->send(Cmd{Cmd::Kind::Close, {}, 0, 0});
  (*queue)->drop_sender();
}

}  // namespace ostrel::ssh

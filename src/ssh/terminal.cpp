#include "ssh/terminal.h"

#include "base/json_text.h"
#include "base/record.h"
#include "platform/runtime.h"

#include <libssh/callbacks.h>

#include <fmt/format.h>

#include <poll.h>

#include <algorithm>
#include <string_view>

namespace ostrel::ssh {

namespace {

// The largest piece handed to libssh in one write, so that one pass of the loop stays short and output
// keeps flowing while a large paste goes out.
constexpr std::size_t kWriteSlice = 32 * 1024;

// The decimal text of every byte value, for the payload's array of numbers.
struct ByteNumbers {
  char text[256][3];
  std::uint8_t length[256];
  constexpr ByteNumbers() : text{}, length{} {
    for (int b = 0; b < 256; ++b) {
      int n = 0;
      if (b >= 100) text[b][n++] = static_cast<char>('0' + b / 100);
      if (b >= 10) text[b][n++] = static_cast<char>('0' + b / 10 % 10);
      text[b][n++] = static_cast<char>('0' + b % 10);
      length[b] = static_cast<std::uint8_t>(n);
    }
  }
};
constexpr ByteNumbers kByteNumbers;

using Clock = std::chrono::steady_clock;

// Everything the session thread owns.
struct Pump {
  App& app;
  std::shared_ptr<SshState> state;
  std::string session_id;
  std::unique_ptr<Connection> conn;
  ChannelPtr channel;
  std::shared_ptr<TerminalSession> queue;

  // Why the loop ends: the server ended the shell (or the connection is lost), whose last output still
  // goes to the page; or the page closed the session (or gave its id to another), which wants no more.
  enum class Ending { No, Remote, Local };
  Ending ending = Ending::No;
  std::deque<std::string> pending{};  // input not yet taken by the channel's window, in order
  std::size_t pending_offset = 0;     // bytes of pending.front() already sent
  std::string output{};               // read from the channel, not yet sent to the page
  Clock::time_point output_since{};   // when the first byte of `output` came
  std::uint64_t in_flight = 0;        // sent to the page and not yet acknowledged
  bool paced = false;                 // the page acknowledges what it writes, so in_flight holds output back
  ssh_channel_callbacks_struct callbacks{};

  bool ended() const { return ending != Ending::No; }
  bool held_back() const { return paced && in_flight >= kOutputWindow; }
  void run();
  void take_commands();
  void write_pending();
  void send_output(bool everything);
  int wait_ms() const;
  void wait_for_wake(int timeout_ms);
  void finish();
};

int on_terminal_data(ssh_session, ssh_channel, void* data, uint32_t len, int /*is_stderr*/, void* user) {
  auto* pump = static_cast<Pump*>(user);
  if (pump->output.empty()) pump->output_since = Clock::now();
  pump->output.append(static_cast<const char*>(data), len);
  return static_cast<int>(len);
}

void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Pump*>(user)->ending = Pump::Ending::Remote; }
void on_terminal_close(ssh_session, ssh_channel, void* user) {
  static_cast<Pump*>(user)->ending = Pump::Ending::Remote;
}

int on_wake(socket_t, int, void* user) {
  static_cast<TerminalSession*>(user)->clear_wake();
  return 0;
}

void Pump::take_commands() {
  Cmd cmd;
  for (;;) {
    switch (queue->take(cmd)) {
      case TerminalSession::Next::Empty: return;
      case TerminalSession::Next::Closed: ending = Ending::Local; return;
      case TerminalSession::Next::Command: break;
    }
    switch (cmd.kind) {
      case Cmd::Kind::Write:
        if (!cmd.bytes.empty()) pending.push_back(std::move(cmd.bytes));
        break;
      case Cmd::Kind::Resize:
        ssh_channel_change_pty_size(channel.get(), static_cast<int>(cmd.cols), static_cast<int>(cmd.rows));
        break;
      case Cmd::Kind::Close: ending = Ending::Local; return;
    }
  }
}

// Sends what the channel's window takes right now and keeps the rest queued, so that reading never waits
// for a write.
void Pump::write_pending() {
  while (!pending.empty() && !ended()) {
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

// Sends the gathered output once it fills an event or has waited its time, while a page that acknowledges
// is less than a window behind; `everything` sends what is left regardless (the shell has ended).
void Pump::send_output(bool everything) {
  in_flight -= std::min(in_flight, queue->take_acknowledged());
  paced = paced || queue->paced();
  std::size_t sent = 0;
  while (sent < output.size()) {
    const std::size_t left = output.size() - sent;
    if (!everything) {
      if (held_back()) break;
      if (left < kOutputEvent && Clock::now() - output_since < kOutputGather) break;
    }
    const std::size_t n = std::min(left, kOutputEvent);
    // Output no page receives (none is loaded) is lost, as it was never in flight.
    if (app.emit("ssh://output", to_json(OutputPayload{session_id, {std::string_view(output).substr(sent, n)}})))
      in_flight += n;
    sent += n;
  }
  output.erase(0, sent);
}

// How long the loop may wait for traffic: until the gathered output is due, when the page may have it.
int Pump::wait_ms() const {
  if (output.empty() || held_back()) return 1000;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(output_since + kOutputGather - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1000));
}

// Waits for a command or an acknowledgement only: the connection is not read, so the server holds the
// shell's output until the page has caught up.
void Pump::wait_for_wake(int timeout_ms) {
  pollfd fd{queue->wake_fd(), POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) > 0) queue->clear_wake();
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
    ending = Ending::Local;
  while (!ended()) {
    take_commands();
    if (ended()) break;
    write_pending();
    if (ended()) break;
    send_output(false);
    // A whole event waiting for the page stops the reading until the page acknowledges.
    if (output.size() >= kOutputEvent) {
      wait_for_wake(1000);
      continue;
    }
    // Waits for server traffic (output, window adjustments) or a command; the timeout bounds the
    // gathering of output and the check of the connection's state.
    if (ssh_event_dopoll(event, wait_ms()) == SSH_ERROR || !ssh_is_connected(s) ||
        ssh_channel_is_closed(channel.get())) {
      if (!ended()) ending = Ending::Remote;
    }
  }
  if (ending == Ending::Remote) send_output(true);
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

json to_json(const OutputBytes& data) {
  std::vector<std::uint8_t> text;
  text.reserve(data.bytes.size() * 4 + 2);
  text.push_back('[');
  for (std::size_t i = 0; i < data.bytes.size(); ++i) {
    if (i) text.push_back(',');
    const auto b = static_cast<unsigned char>(data.bytes[i]);
    text.insert(text.end(), kByteNumbers.text[b], kByteNumbers.text[b] + kByteNumbers.length[b]);
  }
  text.push_back(']');
  return json_text(std::move(text));
}

namespace {
const auto& output_fields() {
  static const auto fields = std::tuple{record::required("session_id", &OutputPayload::session_id),
                                        record::required("data", &OutputPayload::data)};
  return fields;
}
}  // namespace

json to_json(const OutputPayload& payload) { return record::write(payload, output_fields()); }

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

  auto pump = std::shared_ptr<Pump>(new Pump{app, state, args.session_id, std::move(*conn), std::move(channel), queue});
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

void acknowledge_output(SshState& state, const std::string& session_id, std::uint64_t bytes) {
  (void)state.sessions.with(session_id, [&](auto& queue) { queue->acknowledge(bytes); });
}

void close_terminal(SshState& state, const std::string& session_id) {
  auto queue = state.sessions.take(session_id);
  if (!queue) return;
  (*queue)->send(Cmd{Cmd::Kind::Close, {}, 0, 0});
  (*queue)->drop_sender();
}

}  // namespace ostrel::ssh

/*
 * Runs the voice connection: connect opens the audio devices and the socket, performs the
 * handshake and starts three tasks that send microphone packets, receive datagrams and tick every
 * 100 ms. Received audio is decoded into one queue per speaker in Shared, while room replies go
 * through the RoomWatch, on which join waits. session_mutex guards which session is current and
 * its tasks, room and audio stop; whoever moves the session out of the state must end it.
 * connect_mutex is taken before session_mutex and keeps connect and set_devices from overlapping.
 * Slow work such as joining threads, starting audio or waiting for a reply is done without
 * session_mutex.
 */
#include "voice/session.h"

#include "platform/runtime.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace ostrel::voice {

namespace {

// With kHelloWait, a silent server makes the handshake fail after 3 × 3 = 9 seconds.
constexpr int kHelloTries = 3;
constexpr auto kHelloWait = std::chrono::seconds(3);
constexpr auto kJoinWait = std::chrono::seconds(5);
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kSilence = std::chrono::milliseconds(300);
// 50 ticks of 100 ms: a ping about every 5 seconds, the first one 5 seconds after the connection.
constexpr int kPingEveryTicks = 50;
constexpr std::size_t kHandshakeBuffer = 2048;
constexpr std::size_t kReceiveBuffer = 4096;

std::string os_text(int err) { return std::strerror(err); }

// Waits until the socket is readable, the timeout passes (false) or stop is requested (false).
bool wait_readable(int fd, std::chrono::milliseconds timeout, std::stop_token stop = {}) {
  // The deadline is fixed once, so neither the short polls below nor interrupted ones lengthen the
  // total wait.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (stop.stop_requested()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Polls for at most 100 ms at a time, because a stop request does not wake poll; it is noticed
    // when the slice ends. The default token never asks for a stop, so the handshake always waits
    // its full time.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let recv report it
  }
}

void emit_state(App& app, const RoomWatch& watch) { app.emit("voice:state", state_event(watch.current())); }

// Stops everything of a session that was taken out of the state: leaves the room, stops the tasks (all
// but the calling one, which is ending anyway) and the audio, then reports the all-off state, so no event
// of the session follows it.
void end_session(App& app, VoiceState& state, const std::shared_ptr<Session>& s) {
  std::vector<std::jthread> tasks;
  AudioStop audio_stop;
  bool in_room;
  {
    // The lock covers only the taking of the members. Joining under it could deadlock, since the
    // receive task locks the same mutex when its socket fails.
    std::lock_guard lock(state.session_mutex);
    tasks = std::move(s->tasks);
    audio_stop = std::exchange(s->audio_stop, nullptr);
    in_room = s->room.has_value();
  }
  if (in_room) (void)s->socket->send(encode_leave());
  // Every task is asked to stop before the first join, so their waits overlap instead of adding
  // up.
  for (auto& t : tasks) t.request_stop();
  s->watch->close();
  for (auto& t : tasks) {
    // The receive task itself gets here after a failed recv, and a thread cannot join itself.
    // Detaching also keeps the jthread destructor from trying to.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else if (t.joinable()) t.join();
  }
  if (audio_stop) audio_stop();
  app.emit("voice:state", all_off_event());
}

// The task shares ownership of all it uses and never touches the Session. It ends when pop returns
// nothing. A packet popped outside a room is discarded, not put back, so it is not sent after a
// later join.
std::jthread start_sender_task(std::shared_ptr<PacketQueue> queue, std::shared_ptr<UdpSocket> socket,
                               std::shared_ptr<RoomWatch> watch) {
  return std::jthread([queue, socket, watch](std::stop_token stop) {
    while (auto d = queue->pop(stop)) {
      // The microphone reaches the server only while the client is in a room.
      if (watch->current()) (void)socket->send(*d);
    }
  });
}

// Holds only a weak pointer, since the session owns this task and a shared one would form a cycle.
// The plain reference taken below stays valid because end_session joins the task while its caller
// still holds the session; when the task ends the session itself, `mine` holds it.
std::jthread start_receive_task(App& app, VoiceState& state, std::weak_ptr<Session> weak) {
  return std::jthread([&app, &state, weak](std::stop_token stop) {
    auto s = weak.lock();
    if (!s) return;
    Session& session = *s;
    s.reset();  // the task must not keep its own session alive
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    while (!stop.stop_requested()) {
      if (!wait_readable(session.socket->fd, std::chrono::milliseconds(200), stop)) continue;
      ssize_t n = ::recv(session.socket->fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      // Checked again after recv, so a datagram that arrives during shutdown raises no event.
      if (stop.stop_requested()) return;
      if (n < 0) {
        std::shared_ptr<Session> mine;
        {
          std::lock_guard lock(state.session_mutex);
          // Takes the session only if it is still this one. A disconnect may have moved it out
          // already, or a newer session may stand in its place, and neither may be ended from
          // here.
          if (state.session && state.session.get() == &session) mine = std::move(state.session);
        }
        if (mine) end_session(app, state, mine);
        else app.emit("voice:state", all_off_event());
        return;
      }
      receive_datagram(app, session, std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
  });
}

std::jthread start_ticker_task(App& app, std::shared_ptr<Shared> shared, std::shared_ptr<UdpSocket> socket) {
  return std::jthread([&app, shared, socket](std::stop_token stop) {
    std::uint64_t round = 0;
    // The sleep ends early on a stop request, and its result ends the loop. A round lasts the tick
    // plus the work done in it, so the ping interval is approximate.
    while (runtime::sleep_for(kTick, stop)) {
      ++round;
      if (round % kPingEveryTicks == 0) (void)socket->send(encode_ping(wall_clock_ms()));
      std::vector<std::string> quiet = tick_speakers(*shared, Clock::now());
      if (stop.stop_requested()) return;
      for (const auto& id : quiet) app.emit("voice:speaking", to_json(SpeakingEv{id, false}));
      app.emit("voice:level", to_json(LevelEv{shared->level.load(std::memory_order_relaxed)}));
    }
  });
}

// The connected socket, or the user's text.
std::expected<std::shared_ptr<UdpSocket>, std::string> open_socket(const std::string& host, std::uint16_t port) {
  // The zeroed hints leave the address family open, so the host may resolve to IPv4 or IPv6. Only
  // the first result is tried.
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(fmt::format("Sunucu çözümlenemedi: {}", ::gai_strerror(rc)));
  if (!found) return std::unexpected("Sunucu adresi bulunamadı");
  sockaddr_storage server{};
  socklen_t server_len = found->ai_addrlen;
  // The address is copied out because it belongs to the list freed next.
  std::memcpy(&server, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);

  int fd = ::socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("UDP soketi: {}", os_text(errno)));
  // From here the UdpSocket owns the descriptor, so the error returns below close it.
  auto socket = std::make_shared<UdpSocket>(fd);
  // An all-zero address of the server's family lets the system pick the local address and a free
  // port.
  sockaddr_storage any{};
  any.ss_family = server.ss_family;
  socklen_t any_len = server.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), any_len) != 0)
    return std::unexpected(fmt::format("UDP soketi: {}", os_text(errno)));
  // Connecting a UDP socket exchanges no packets. It fixes the peer, so send needs no address and
  // the kernel drops datagrams from other senders; it also lets an unreachable port show up as an
  // error of a later send or recv.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), server_len) != 0)
    return std::unexpected(fmt::format("UDP bağlantısı: {}", os_text(errno)));
  return socket;
}

// Sends the hello up to three times and answers the client identifier, or the user's text.
std::expected<std::string, std::string> handshake(const UdpSocket& socket, const Datagram& hello) {
  std::vector<std::uint8_t> buffer(kHandshakeBuffer);
  // A timeout, a datagram of another type and one too short each use up a try, after which the
  // hello is sent again. A socket error ends the handshake at once.
  for (int attempt = 0; attempt < kHelloTries; ++attempt) {
    if (auto sent = socket.send(hello); !sent) return std::unexpected(sent.error());
    if (!wait_readable(socket.fd, kHelloWait)) continue;
    ssize_t n = ::recv(socket.fd, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::unexpected(fmt::format("UDP alım hatası: {}", os_text(errno)));
    if (n < 2 || buffer[0] != kAuthReply) continue;
    return read_auth_reply(std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  return std::unexpected("Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)");
}

}  // namespace

// The session and its tasks share the socket, so the descriptor closes only when the last of them
// lets go, and no task can be left using a reused number.
UdpSocket::~UdpSocket() {
  if (fd >= 0) ::close(fd);
}

// Retries only when a signal interrupted the call; other errors go back to the caller as text.
std::expected<void, std::string> UdpSocket::send(const Datagram& d) const {
  for (;;) {
    if (::send(fd, d.data(), d.size(), 0) >= 0) return {};
    if (errno != EINTR) return std::unexpected(os_text(errno));
  }
}

json state_event(const std::optional<RoomWatch::Value>& room, bool connected) {
  if (!room) return to_json(VoiceStateEv{connected, false, std::nullopt, 0, 0});
  return to_json(VoiceStateEv{connected, true, room->room_id, room->user_count, room->max_users});
}

json all_off_event() { return state_event(std::nullopt, false); }

// Returns the ids that just fell silent so that the caller can emit their events after the lock is
// released. The comparison is strict: a speaker last heard exactly 300 ms ago still counts as
// speaking until the next tick.
std::vector<std::string> tick_speakers(Shared& shared, Clock::time_point now) {
  std::vector<std::string> quiet;
  std::lock_guard lock(shared.speakers_mutex);
  for (auto it = shared.speakers.begin(); it != shared.speakers.end();) {
    Sender& sender = it->second;
    if (sender.speaking && now - sender.last_packet > kSilence) {
      sender.speaking = false;
      quiet.push_back(it->first);
    }
    // Independent of the check above, so a speaker dropped while still marked as speaking is
    // reported as quiet first. erase returns the next entry, which is why the loop header does not
    // advance.
    if (now - sender.last_packet > kSpeakerForgotten) it = shared.speakers.erase(it);
    else ++it;
  }
  return quiet;
}

// Called on the receive task for each datagram. The audio samples still point into that task's
// buffer, so they are decoded into the queue before this returns.
void receive_datagram(App& app, Session& session, std::span<const std::uint8_t> datagram) {
  Incoming in = read_incoming(datagram);
  if (auto* audio = std::get_if<AudioIn>(&in)) {
    Shared& shared = *session.shared;
    bool started = false;
    {
      // Held while the frame is placed, since the ticker, leave and set_volume change the same
      // table. The volumes lock nests inside this one; taking them the other way round elsewhere
      // could deadlock.
      std::lock_guard lock(shared.speakers_mutex);
      float gain = 1.0f;
      {
        std::lock_guard volumes(shared.volumes_mutex);
        if (auto it = shared.volumes.find(audio->speaker); it != shared.volumes.end()) gain = it->second;
      }
      auto it = shared.speakers.find(audio->speaker);
      if (it == shared.speakers.end()) {
        // A full table takes no new id; the ticker makes room once a speaker has long been silent.
        if (shared.speakers.size() >= kMaxSpeakers) return;
        it = shared.speakers.try_emplace(audio->speaker).first;
        it->second.gain = gain;
      }
      Sender& sender = it->second;
      // A frame the network delivered twice is played once.
      if (sender.jitter.admit(audio->seq)) {
        sender.jitter.arrived(audio->seq, shared.mixed);
        SampleRing& queue = sender.queue;
        const std::size_t length = audio->samples.size();
        // The table has 256 entries and the index is one byte, so no sample value can fall outside
        // it.
        auto decoded = [&](std::size_t i) { return session.decode[audio->samples[i]]; };
        if (sender.frames.overtaken(audio->seq)) {
          // Late: played in its place when that is still to come, never after the frames that overtook it.
          if (queue.size() + length <= queue.capacity())
            if (auto place = sender.frames.place(audio->seq, length)) queue.insert(*place, length, decoded);
        } else {
          for (std::size_t i = 0; i < length; ++i) queue.push_back(decoded(i));
          sender.frames.appended(audio->seq, length);
        }
        // Bounds the delay by dropping the oldest samples. The frame record is told the size only
        // afterwards, so that it matches what is left in the queue.
        queue.keep_newest(kMaxQueuedSamples);
        sender.frames.trimmed(queue.size());
      }
      // Runs for a refused duplicate too, so any frame from a known speaker keeps that speaker
      // from being marked quiet.
      sender.last_packet = Clock::now();
      // Only the change from quiet to speaking raises an event, which is emitted once the lock is
      // released.
      started = !sender.speaking;
      sender.speaking = true;
    }
    if (started) app.emit("voice:speaking", to_json(SpeakingEv{audio->speaker, true}));
  } else if (auto* room = std::get_if<RoomStateIn>(&in)) {
    RoomWatch::Value value{room->room_id, room->user_count, room->max_users};
    // Only a room state that the watch accepts is reported.
    if (session.watch->offer(value)) app.emit("voice:state", state_event(value));
  } else if (auto* pong = std::get_if<PongIn>(&in)) {
    app.emit("voice:rtt", to_json(RttEv{round_trip_ms(wall_clock_ms(), pong->echoed)}));
  } else if (auto* error = std::get_if<ServerErrorIn>(&in)) {
    app.emit("voice:error", to_json(ErrorEv{error->message}));
  }
}

// Moves the session out under the lock but ends it outside, because end_session locks the same
// mutex. Without a session it does nothing and emits no event.
void disconnect(App& app, VoiceState& state) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(state.session_mutex);
    s = std::move(state.session);
  }
  if (s) end_session(app, state, s);
}

// Ends the old session first, then opens audio, opens the socket, shakes hands, starts the tasks
// and publishes the session last. A failure at any step leaves the client disconnected; the
// previous session is not restored.
std::expected<std::string, std::string> connect(App& app, VoiceState& state, const ConnectArgs& args) {
  std::lock_guard serial(state.connect_mutex);
  disconnect(app, state);

  auto s = std::make_shared<Session>();
  s->shared = std::make_shared<Shared>();
  s->watch = std::make_shared<RoomWatch>();
  s->decode = mulaw_decode_table();
  auto packets = std::make_shared<PacketQueue>();
  std::optional<PacketSender> sender(std::in_place, packets);

  // The audio devices are opened before the server hears of this client: the protocol has no goodbye, so a
  // handshake followed by a failure here would leave a client on the server that holds a slot until it
  // times out. What the microphone takes meanwhile waits in the queue and leaves only once in a room.
  std::optional<std::string> input, output;
  {
    // Copied under the lock, so that choosing a device never waits for the audio start.
    std::lock_guard lock(state.device_mutex);
    input = state.input_device;
    output = state.output_device;
  }
  auto audio = start_audio(s->shared, std::move(*sender), input, output);
  sender.reset();
  if (!audio) {
    app.emit("voice:error", to_json(ErrorEv{audio.error()}));
    return std::unexpected(audio.error());
  }
  // Closes the devices again on every way out before the session holds them.
  AudioStop pending_stop = std::move(*audio);
  auto give_up = [&pending_stop] {
    if (pending_stop) std::exchange(pending_stop, nullptr)();
  };

  auto socket = open_socket(args.host, args.port);
  if (!socket) {
    give_up();
    return std::unexpected(socket.error());
  }
  // The hello carries the API key and secret: it is built here and never logged.
  auto client_id = handshake(**socket, encode_hello(args.api_key, args.api_secret, args.user_id, args.display_name));
  if (!client_id) {
    give_up();
    return std::unexpected(client_id.error());
  }

  // Must be set before the tasks start: the receive task reads the socket through the session
  // without a lock.
  s->socket = *socket;
  std::vector<std::jthread> tasks;
  tasks.push_back(start_sender_task(packets, s->socket, s->watch));
  tasks.push_back(start_receive_task(app, state, s));
  tasks.push_back(start_ticker_task(app, s->shared, s->socket));
  {
    std::lock_guard lock(state.session_mutex);
    // The session gets its audio stop and tasks before it is published, so whoever takes it out of
    // the state finds everything that has to be stopped.
    s->audio_stop = std::exchange(pending_stop, nullptr);
    s->tasks = std::move(tasks);
  }
  // Emitted before the session is published. A disconnect on another thread cannot find the
  // session yet, so its all-off event cannot come ahead of this one.
  emit_state(app, *s->watch);
  std::shared_ptr<Session> displaced;
  {
    std::lock_guard lock(state.session_mutex);
    displaced = std::exchange(state.session, s);
  }
  if (displaced) end_session(app, state, displaced);
  return *client_id;
}

std::expected<void, std::string> join(App& app, VoiceState& state, const std::string& room_id,
                                      const std::optional<std::string>& password,
                                      std::optional<std::uint16_t> max_users) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(state.session_mutex);
    if (!state.session) return std::unexpected("Bağlı değil");
    s = state.session;
  }
  // The version is read before the request goes out, so a reply that arrives before the wait
  // begins still counts as new.
  std::uint64_t since = s->watch->version();
  s->watch->expect(room_id);
  if (auto sent = s->socket->send(encode_join(room_id, max_users, password)); !sent)
    return std::unexpected(sent.error());
  // Waits up to 5 seconds without the session lock, so the receive task and a disconnect can go on
  // meanwhile.
  if (!s->watch->wait_joined(since, Clock::now() + kJoinWait))
    return std::unexpected("Odaya katılınamadı (şifre yanlış olabilir)");
  std::lock_guard lock(state.session_mutex);
  // The session may have been ended or replaced during the wait. The room is recorded only on the
  // current one; end_session later uses it to decide whether to send a leave.
  if (state.session == s) {
    s->room = room_id;
    emit_state(app, *s->watch);
  }
  return {};
}

std::expected<void, std::string> leave(App& app, VoiceState& state) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(state.session_mutex);
    if (!state.session) return std::unexpected("Bağlı değil");
    s = state.session;
    s->room.reset();
    s->watch->clear();
    // Taken inside the session lock, in the same order as in set_volume. Clearing the table drops
    // the queued audio of everyone in the room that is being left.
    std::lock_guard speakers(s->shared->speakers_mutex);
    s->shared->speakers.clear();
  }
  (void)s->socket->send(encode_leave());
  std::lock_guard lock(state.session_mutex);
  // Reports only if this session is still current, so a leave that was overtaken by a reconnect
  // does not report the old room state over the new one.
  if (state.session == s) emit_state(app, *s->watch);
  return {};
}

std::expected<void, std::string> mute_player(VoiceState& state, const std::string& user_id, bool mute) {
  // Copying the pointer keeps the socket open through the send even if the session ends meanwhile.
  std::shared_ptr<UdpSocket> socket;
  {
    std::lock_guard lock(state.session_mutex);
    if (!state.session) return std::unexpected("Bağlı değil");
    socket = state.session->socket;
  }
  return socket->send(encode_mute_player(user_id, mute));
}

// Without a session the call has no effect. The flag lives in Shared, which connect creates anew,
// so it applies to one session. Relaxed order is enough because no other data is published through
// it.
void set_muted(VoiceState& state, bool muted) {
  std::lock_guard lock(state.session_mutex);
  if (state.session) state.session->shared->muted.store(muted, std::memory_order_relaxed);
}

void set_deafened(VoiceState& state, bool deafened) {
  std::lock_guard lock(state.session_mutex);
  if (state.session) state.session->shared->deafened.store(deafened, std::memory_order_relaxed);
}

// The volume is stored by user id even if that user has not been heard yet; receive_datagram
// applies it when the speaker is first added. A value of 3 becomes 2, and NaN, which clamp would
// let through, becomes 0.
void set_volume(VoiceState& state, const std::string& user_id, float volume) {
  std::lock_guard lock(state.session_mutex);
  if (!state.session) return;
  float v = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 2.0f);
  Shared& shared = *state.session->shared;
  {
    // The map is written before the speaker table is searched. A speaker added in between with the
    // old gain is thus found below and corrected. The two locks are held one after the other,
    // never nested.
    std::lock_guard volumes(shared.volumes_mutex);
    shared.volumes[user_id] = v;
  }
  std::lock_guard speakers(shared.speakers_mutex);
  if (auto it = shared.speakers.find(user_id); it != shared.speakers.end()) it->second.gain = v;
}

// Saves the choice first, so it also serves the next connect when there is no session now. A
// running session keeps its socket and room while only its audio is restarted.
std::expected<void, std::string> set_devices(VoiceState& state, std::optional<std::string> input,
                                             std::optional<std::string> output) {
  {
    std::lock_guard lock(state.device_mutex);
    state.input_device = input;
    state.output_device = output;
  }
  // Keeps connect from replacing the session during the restart; disconnect does not take this
  // lock and can still end it.
  std::lock_guard serial(state.connect_mutex);
  std::shared_ptr<Session> s;
  AudioStop old_stop;
  auto packets = std::make_shared<PacketQueue>();
  std::optional<PacketSender> sender(std::in_place, packets);
  {
    std::lock_guard lock(state.session_mutex);
    if (!state.session) return {};
    s = state.session;
    old_stop = std::exchange(s->audio_stop, nullptr);
    // The new capture gets its own queue and sender task. Adding the task to the session's list
    // lets end_session stop and join it with the others.
    s->tasks.push_back(start_sender_task(packets, s->socket, s->watch));
  }
  // The restart runs without the session lock, so mute, deafen and volume never wait for it.
  if (old_stop) old_stop();
  auto audio = start_audio(s->shared, std::move(*sender), std::move(input), std::move(output));
  sender.reset();
  // The old audio is already stopped, so after a failure the session stays connected without
  // audio, and its audio_stop stays null until another restart succeeds.
  if (!audio) return std::unexpected(audio.error());
  // New streams that find their session gone have no owner to stop them, so they are stopped here,
  // after the lock is released.
  AudioStop orphan;
  {
    std::lock_guard lock(state.session_mutex);
    if (state.session == s) s->audio_stop = std::move(*audio);
    else orphan = std::move(*audio);  // the session ended meanwhile
  }
  if (orphan) orphan();
  return {};
}

}  // namespace ostrel::voice

// Voice over a bad network: two sessions in one room through the stand-in's voice server, with a relay on
// loopback between them and the server that holds, delays, drops and duplicates the audio datagrams the
// server sends to the listener. The mouth numbers its frames in the audio itself (each 20 ms frame is a
// constant µ-law level out of 64), so the ear knows which frame it plays and when it was spoken.
//   Network   with VOICE_BENCH_STAND_IN_PORT; in one run, counters:
//     clean_delay_ms        median mouth-to-ear delay of continuous speech, no impairment (aim: at most 70)
//     stall_delay_ms        the delay just before the relay releases a 500 ms stall
//     stall_peak_ms         the longest delay after the release
//     stall_recovery_s      from the release until the delay is under 100 ms (aim: at most 2); stall_relapses:
//                           blocks played 100 ms late or more after that
//     jitter_broken         bursts of 1 s that break up (a silent block inside) under ±30 ms of
//                           uniform random delay, of jitter_bursts (aim: at most 1 in 20)
//     duplicate_extra_ms    how much longer than spoken a 200 ms burst is heard at most, when every datagram
//                           comes twice (aim: about 0; a frame played twice adds 20)
//     loss_broken           bursts that break up with 5 % loss and ±10 ms jitter, of loss_bursts (no aim)

#include "bench_app.h"
#include "voice/audio_dsp.h"
#include "voice/audio_engine.h"
#include "voice/paced_host.h"
#include "voice/session.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace ostrel::voice;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the relay does to the audio the server sends towards the clients.
struct Impairment {
  double jitter_ms = 0;  // uniform in ±jitter_ms
  double loss = 0;
  bool duplicate = false;
  std::optional<Clock::time_point> hold_until;  // a stall: nothing leaves before then
};

int udp_socket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// One socket facing the clients; one socket per client facing the server, so the server tells them apart.
class Relay {
 public:
  explicit Relay(std::uint16_t server_port) : front_(udp_socket()) {
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(server_port);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Relay() {
    thread_.request_stop();
    thread_.join();
    for (auto& [port, up] : ups_) ::close(up.fd);
    ::close(front_);
  }
  std::uint16_t port() const { return port_of(front_); }
  void set(Impairment i) {
    std::lock_guard lock(mutex_);
    impairment_ = i;
  }

 private:
  struct Up {
    int fd;
    sockaddr_in client;
  };
  struct Due {
    Clock::time_point at;
    std::uint64_t order;
    std::vector<std::uint8_t> bytes;
    sockaddr_in to;
    bool operator>(const Due& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  void from_server(const Up& up, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    auto at = now;
    int copies = 1;
    if (!bytes.empty() && bytes[0] == kAudio) {
      if (std::uniform_real_distribution<double>(0, 1)(random_) < impairment_.loss) return;
      if (impairment_.jitter_ms > 0) {
        double ms = std::uniform_real_distribution<double>(0, 2 * impairment_.jitter_ms)(random_);
        at += std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
      }
      if (impairment_.hold_until && *impairment_.hold_until > at) at = *impairment_.hold_until;
      if (impairment_.duplicate) copies = 2;
    }
    for (int c = 0; c < copies; ++c) due_.push(Due{at, order_++, bytes, up.client});
  }

  void run(std::stop_token stop) {
    std::vector<std::uint8_t> buffer(4096);
    while (!stop.stop_requested()) {
      std::vector<pollfd> fds{{front_, POLLIN, 0}};
      std::vector<std::uint16_t> order;
      for (auto& [port, up] : ups_) {
        fds.push_back({up.fd, POLLIN, 0});
        order.push_back(port);
      }
      ::poll(fds.data(), fds.size(), 1);
      if (fds[0].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = ::recvfrom(front_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got >= 0) {
          auto [it, fresh] = ups_.try_emplace(ntohs(from.sin_port), Up{-1, from});
          if (fresh) it->second.fd = udp_socket();
          ::sendto(it->second.fd, buffer.data(), static_cast<std::size_t>(got), 0,
                   reinterpret_cast<sockaddr*>(&server_), sizeof server_);
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
        if (got >= 0) from_server(ups_.at(order[i - 1]), {buffer.begin(), buffer.begin() + got});
      }
      std::lock_guard lock(mutex_);
      for (auto now = Clock::now(); !due_.empty() && due_.top().at <= now; due_.pop()) {
        const Due& d = due_.top();
        ::sendto(front_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
      }
    }
  }

  int front_;
  sockaddr_in server_{};
  std::map<std::uint16_t, Up> ups_;  // by the client's port; relay thread only
  std::mutex mutex_;
  Impairment impairment_;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
  std::uint64_t order_ = 0;
  std::mt19937 random_{20261216};
  std::jthread thread_;
};

// The 64 loud µ-law codes the mouth numbers its frames with.
std::array<std::uint8_t, 64> frame_codes() {
  std::array<std::uint8_t, 64> codes{};
  for (int i = 0; i < 32; ++i) {
    codes[i] = static_cast<std::uint8_t>(0x80 + i);
    codes[32 + i] = static_cast<std::uint8_t>(i);
  }
  return codes;
}

struct Heard {
  Clock::time_point at;
  int frame;            // the frame id (0 to 63), -1 for a silent block, -2 for anything else (a cut's blend)
  double delay_ms = 0;  // since that frame was spoken
};

void Network(benchmark::State& state) {
  const char* port_text = std::getenv("VOICE_BENCH_STAND_IN_PORT");
  if (!port_text || !*port_text) {
    state.SkipWithError("VOICE_BENCH_STAND_IN_PORT is not set: run bench/voice/run");
    return;
  }
  const auto decode = mulaw_decode_table();
  const auto codes = frame_codes();
  std::map<float, int> id_of;
  for (int i = 0; i < 64; ++i) id_of[decode[codes[i]]] = i;
  for (int i = 0; i < 64; ++i)
    if (mulaw_encode(decode[codes[i]]) != codes[i]) return state.SkipWithError("a frame code does not survive µ-law");

  for (auto _ : state) {
    std::atomic<bool> speaking{false};
    std::array<std::atomic<std::int64_t>, 64> spoken_ns{};
    auto ns = [](Clock::time_point t) {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    PacedDevice mouth{.name = "ağız", .direction = Direction::Capture, .config = {1, 48000}, .source = {}, .sink = {}};
    mouth.source = [&](std::uint64_t sample, unsigned) {
      if (!speaking) return 0.0f;
      std::size_t id = (sample / kFrameSamples) % 64;
      if (sample % kFrameSamples == 0) spoken_ns[id] = ns(Clock::now());
      return decode[codes[id]];
    };
    std::mutex heard_mutex;
    std::vector<Heard> heard;
    heard.reserve(20000);
    PacedDevice ear{.name = "kulak", .direction = Direction::Playback, .config = {2, 48000}, .source = {}, .sink = {}};
    ear.sink = [&](std::span<const float> block) {
      float x = block[0];
      auto it = id_of.find(x);
      int frame = it != id_of.end() ? it->second : std::fabs(x) < 1e-6f ? -1 : -2;
      auto now = Clock::now();
      double delay = frame >= 0 ? static_cast<double>(ns(now) - spoken_ns[frame]) / 1e6 : 0;
      std::lock_guard lock(heard_mutex);
      heard.push_back({now, frame, delay});
    };
    PacedDevice quiet{
        .name = "sessiz", .direction = Direction::Capture, .config = {1, 48000}, .source = {}, .sink = {}};
    PacedDevice nowhere{
        .name = "boş", .direction = Direction::Playback, .config = {2, 48000}, .source = {}, .sink = {}};
    set_audio_host(std::make_shared<PacedHost>(std::vector{mouth, quiet, ear, nowhere}, "sessiz", "boş"));

    Relay relay(static_cast<std::uint16_t>(std::atoi(port_text)));
    voice_bench::BenchApp app;
    VoiceState speaker_state, listener_state;
    (void)set_devices(speaker_state, "ağız", "boş");
    (void)set_devices(listener_state, "sessiz", "kulak");
    ConnectArgs args{"127.0.0.1", relay.port(), "voice-api-key", "voice-api-secret", "", ""};
    args.user_id = "dinleyen";
    if (auto r = connect(app, listener_state, args); !r) return state.SkipWithError(r.error().c_str());
    args.user_id = "konuşan";
    if (auto r = connect(app, speaker_state, args); !r) return state.SkipWithError(r.error().c_str());
    (void)join(app, listener_state, "ag", std::nullopt, std::nullopt);
    (void)join(app, speaker_state, "ag", std::nullopt, std::nullopt);
    std::this_thread::sleep_for(500ms);

    // The delay of what the ear plays at each block, from `from` to `to`, in ms.
    auto delays = [&](Clock::time_point from, Clock::time_point to) {
      std::vector<std::pair<Clock::time_point, double>> out;
      std::lock_guard lock(heard_mutex);
      for (const auto& h : heard)
        if (h.at >= from && h.at < to && h.frame >= 0) out.emplace_back(h.at, h.delay_ms);
      return out;
    };
    // Per burst [start, end): whether the ear went silent between its first and last sound, and how
    // long it sounded.
    struct Burst {
      Clock::time_point start, end;
    };
    auto judge = [&](const std::vector<Burst>& bursts, Clock::duration tail) {
      std::vector<std::pair<bool, double>> out;
      std::lock_guard lock(heard_mutex);
      for (const auto& b : bursts) {
        std::vector<int> frames;
        for (const auto& h : heard)
          if (h.at >= b.start && h.at < b.end + tail) frames.push_back(h.frame);
        auto first = std::find_if(frames.begin(), frames.end(), [](int f) { return f != -1; });
        auto last = std::find_if(frames.rbegin(), frames.rend(), [](int f) { return f != -1; });
        bool broken = first == frames.end() || std::find(first, last.base(), -1) != last.base();
        if (broken && std::getenv("VOICE_BENCH_BREAKS")) {
          for (int f : frames) std::fprintf(stderr, "%c", f == -1 ? '.' : f == -2 ? '~' : 'a' + f % 26);
          std::fprintf(stderr, "\n");
        }
        double sounded =
            10.0 * static_cast<double>(std::count_if(frames.begin(), frames.end(), [](int f) { return f != -1; }));
        out.emplace_back(broken, sounded - std::chrono::duration<double, std::milli>(b.end - b.start).count());
      }
      return out;
    };
    auto bursts_of = [&](int count, Clock::duration on, Clock::duration off) {
      std::vector<Burst> out;
      for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        speaking = true;
        std::this_thread::sleep_for(on);
        speaking = false;
        out.push_back({start, Clock::now()});
        std::this_thread::sleep_for(off);
      }
      return out;
    };

    // Clean: continuous speech.
    relay.set({});
    speaking = true;
    std::this_thread::sleep_for(1s);
    auto clean_from = Clock::now();
    std::this_thread::sleep_for(2s);
    auto clean = delays(clean_from, Clock::now());
    std::vector<double> clean_ms;
    for (auto& [t, d] : clean) clean_ms.push_back(d);
    std::sort(clean_ms.begin(), clean_ms.end());

    // A stall of 500 ms during speech.
    auto release = Clock::now() + 500ms;
    relay.set({.hold_until = release});
    std::this_thread::sleep_until(release);
    auto before = delays(release - 700ms, release - 500ms);
    std::this_thread::sleep_for(4s);
    auto after = delays(release, Clock::now());
    speaking = false;
    relay.set({});
    if (std::getenv("VOICE_BENCH_TRACE"))
      for (std::size_t i = 0; i < after.size() && i < 400; i += 10)
        std::fprintf(stderr, "%.3f s %.1f ms\n", std::chrono::duration<double>(after[i].first - release).count(),
                     after[i].second);
    // Recovered: the first block after the release played under 100 ms late; and how many later ones were not.
    double recovery_s = -1;
    double relapses = 0;
    for (auto& [t, d] : after) {
      if (recovery_s < 0 && d < 100) recovery_s = std::chrono::duration<double>(t - release).count();
      else if (recovery_s >= 0 && d >= 100) ++relapses;
    }
    std::this_thread::sleep_for(1s);

    if (std::getenv("VOICE_BENCH_TRACE")) return;
    // ±30 ms of jitter: twenty bursts of a second.
    relay.set({.jitter_ms = 30});
    auto jittered = judge(bursts_of(20, 1s, 600ms), 300ms);
    // Every datagram twice: ten bursts of 200 ms.
    relay.set({.duplicate = true});
    auto doubled = judge(bursts_of(10, 200ms, 600ms), 300ms);
    // 5 % loss with ±10 ms of jitter.
    relay.set({.jitter_ms = 10, .loss = 0.05});
    auto lossy = judge(bursts_of(10, 1s, 600ms), 300ms);
    relay.set({});

    disconnect(app, speaker_state);
    disconnect(app, listener_state);
    if (clean_ms.empty() || after.empty()) return state.SkipWithError("the speech never reached the other speaker");
    auto broken = [](auto& v) {
      return static_cast<double>(std::count_if(v.begin(), v.end(), [](auto& p) { return p.first; }));
    };
    double dup_max = -1e9;
    for (auto& [b, ms] : doubled) dup_max = std::max(dup_max, ms);
    state.counters["clean_delay_ms"] = clean_ms[clean_ms.size() / 2];
    state.counters["stall_delay_ms"] = before.empty() ? -1 : before.back().second;
    state.counters["stall_recovery_s"] = recovery_s;
    state.counters["stall_relapses"] = relapses;
    double peak = 0;
    for (auto& [t, d] : after) peak = std::max(peak, d);
    state.counters["stall_peak_ms"] = peak;
    state.counters["jitter_broken"] = broken(jittered);
    state.counters["jitter_bursts"] = static_cast<double>(jittered.size());
    state.counters["duplicate_extra_ms"] = dup_max;
    state.counters["loss_broken"] = broken(lossy);
    state.counters["loss_bursts"] = static_cast<double>(lossy.size());
  }
}

BENCHMARK(Network)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

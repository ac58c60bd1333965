// The voice engine's callbacks and its pacing:
//   Capture/<rate>                   one 10 ms stereo block of a tone through the capture callback
//   Playback/<speakers>/<rate>       one 10 ms stereo block mixed from that many speakers; counter
//                                    lock_ns = the longest hold of the speakers' lock
//   PacedUnderruns                   two speakers fed a datagram every 20 ms (as the receive task does)
//                                    and played on a paced 48 kHz device for VOICE_BENCH_SECONDS (60);
//                                    counter underruns (aim: 0)
//   MouthToEar                       with VOICE_BENCH_STAND_IN_PORT (the stand-in's voice port, bench/voice/run
//                                    starts it): two sessions in one room over loopback, the time from a
//                                    tone's onset at one microphone to its first sample at the other's
//                                    speaker; counter latency_ms (aim: at most 150)
// bench/voice/run runs them and the callbacks once more under callgrind for repeatable instruction counts.

#include "bench_app.h"
#include "voice/audio_dsp.h"
#include "voice/audio_engine.h"
#include "voice/paced_host.h"
#include "voice/session.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

namespace {

using namespace ostrel::voice;
using Clock = std::chrono::steady_clock;

std::vector<float> tone_block(std::size_t frames, unsigned channels, unsigned rate) {
  std::vector<float> block(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < channels; ++c)
      block[f * channels + c] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * f / rate));
  return block;
}

void Capture(benchmark::State& state) {
  auto rate = static_cast<unsigned>(state.range(0));
  auto shared = std::make_shared<Shared>();
  auto queue = std::make_shared<PacketQueue>();
  CaptureProcessor capture({2, rate}, shared, PacketSender(queue));
  auto block = tone_block(rate / 100, 2, rate);
  std::stop_source stop;
  std::size_t calls = 0;
  for (auto _ : state) {
    capture.process(block);
    if (++calls % 64 == 0) {
      state.PauseTiming();
      stop.request_stop();
      while (queue->pop(stop.get_token())) {}
      stop = std::stop_source();
      state.ResumeTiming();
    }
  }
}

void Playback(benchmark::State& state) {
  auto speakers = static_cast<int>(state.range(0));
  auto rate = static_cast<unsigned>(state.range(1));
  auto shared = std::make_shared<Shared>();
  PlaybackMixer mixer({2, rate}, shared);
  std::vector<float> block(2 * (rate / 100));
  auto refill = [&] {
    std::lock_guard lock(shared->speakers_mutex);
    for (int s = 0; s < speakers; ++s) {
      Sender& sender = shared->speakers["speaker-" + std::to_string(s)];
      while (sender.queue.size() < kMaxQueuedSamples) sender.queue.push_back(0.01f * static_cast<float>(s));
    }
  };
  refill();
  std::size_t calls = 0;
  for (auto _ : state) {
    mixer.fill(block);
    benchmark::DoNotOptimize(block.data());
    if (++calls % 24 == 0) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
  }
  state.counters["lock_ns"] = static_cast<double>(mixer.longest_lock_ns());
}

int seconds_to_run() {
  const char* s = std::getenv("VOICE_BENCH_SECONDS");
  return s && *s ? std::max(1, std::atoi(s)) : 60;
}

void PacedUnderruns(benchmark::State& state) {
  for (auto _ : state) {
    auto shared = std::make_shared<Shared>();
    auto mixer = std::make_shared<PlaybackMixer>(StreamConfig{2, 48000}, shared);
    PacedHost host(
        {PacedDevice{
            .name = "hoparlör", .direction = Direction::Playback, .config = {2, 48000}, .source = {}, .sink = {}}},
        std::nullopt, "hoparlör");
    auto stream = host.build_stream("hoparlör", Direction::Playback, {2, 48000}, {},
                                    [mixer](std::span<float> b) { mixer->fill(b); }, {});
    (*stream)->start();
    auto end = Clock::now() + std::chrono::seconds(seconds_to_run());
    auto next = Clock::now();
    while (Clock::now() < end) {
      {
        std::lock_guard lock(shared->speakers_mutex);
        for (const char* id : {"ayla", "bora"}) {
          Sender& s = shared->speakers[id];
          for (std::size_t i = 0; i < kFrameSamples; ++i) s.queue.push_back(0.1f);
          s.queue.keep_newest(kMaxQueuedSamples);
        }
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    stream->reset();
    state.counters["underruns"] = static_cast<double>(mixer->underruns());
    state.counters["lock_ns"] = static_cast<double>(mixer->longest_lock_ns());
  }
}

void MouthToEar(benchmark::State& state) {
  const char* port_text = std::getenv("VOICE_BENCH_STAND_IN_PORT");
  if (!port_text || !*port_text) {
    state.SkipWithError("VOICE_BENCH_STAND_IN_PORT is not set: run bench/voice/run");
    return;
  }
  for (auto _ : state) {
    std::atomic<std::int64_t> onset_ns{0}, heard_ns{0};
    auto now_ns = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    };
    // The mouth is silent for its first second, then speaks a tone; the ear notes its first loud sample.
    PacedDevice mouth{.name = "ağız", .direction = Direction::Capture, .config = {1, 48000}, .source = {}, .sink = {}};
    mouth.source = [&](std::uint64_t frame, unsigned) {
      if (frame < 48000) return 0.0f;
      if (frame == 48000) onset_ns = now_ns();
      return test_tone(frame);
    };
    PacedDevice quiet{
        .name = "sessiz", .direction = Direction::Capture, .config = {1, 48000}, .source = {}, .sink = {}};
    PacedDevice ear{.name = "kulak", .direction = Direction::Playback, .config = {2, 48000}, .source = {}, .sink = {}};
    ear.sink = [&](std::span<const float> block) {
      if (heard_ns == 0)
        for (float x : block)
          if (std::fabs(x) > 0.05f) {
            heard_ns = now_ns();
            break;
          }
    };
    PacedDevice nowhere{
        .name = "boş", .direction = Direction::Playback, .config = {2, 48000}, .source = {}, .sink = {}};
    set_audio_host(std::make_shared<PacedHost>(std::vector{mouth, quiet, ear, nowhere}, "sessiz", "boş"));
    voice_bench::BenchApp app;
    VoiceState speaker_state, listener_state;
    (void)set_devices(speaker_state, "ağız", "boş");
    (void)set_devices(listener_state, "sessiz", "kulak");
    ConnectArgs args{
        "127.0.0.1", static_cast<std::uint16_t>(std::atoi(port_text)), "voice-api-key", "voice-api-secret", "", ""};
    args.user_id = "dinleyen";
    if (auto r = connect(app, listener_state, args); !r) state.SkipWithError(r.error().c_str());
    args.user_id = "konuşan";
    if (auto r = connect(app, speaker_state, args); !r) state.SkipWithError(r.error().c_str());
    (void)join(app, listener_state, "gecikme", std::nullopt, std::nullopt);
    (void)join(app, speaker_state, "gecikme", std::nullopt, std::nullopt);
    for (auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end && heard_ns == 0;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    disconnect(app, speaker_state);
    disconnect(app, listener_state);
    if (heard_ns == 0 || onset_ns == 0) {
      state.SkipWithError("the tone never reached the other speaker");
      return;
    }
    state.counters["latency_ms"] = static_cast<double>(heard_ns - onset_ns) / 1e6;
  }
}

}  // namespace

// The callbacks are registered here rather than statically so that VOICE_BENCH_CALLS can fix their number of
// calls: instruction counts per call need a known count, and this version of the benchmark library has no
// "200x" form of --benchmark_min_time.
int main(int argc, char** argv) {
  const char* calls_text = std::getenv("VOICE_BENCH_CALLS");
  const int calls = calls_text && *calls_text ? std::max(1, std::atoi(calls_text)) : 0;
  auto fixed = [calls](benchmark::internal::Benchmark* b) {
    if (calls) b->Iterations(calls);
  };
  fixed(benchmark::RegisterBenchmark("Capture", Capture)->Arg(48000)->Arg(44100));
  fixed(benchmark::RegisterBenchmark("Playback", Playback)->ArgsProduct({{1, 4, 16}, {48000, 44100}}));
  benchmark::RegisterBenchmark("PacedUnderruns", PacedUnderruns)
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("MouthToEar", MouthToEar)->Iterations(1)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

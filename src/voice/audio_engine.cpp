/*
 * Starting audio is a handshake between the caller and a detached thread. The thread opens both
 * streams, reports through StartResult, then sleeps on StopChannel until told to stop, closes the
 * streams and marks itself finished. The caller waits a limited time for the report and gets back
 * a function that stops the thread and waits for the close. StopSender ties the thread's life to
 * that function, so a failed or late start also ends the thread. The host in use is a process-wide
 * pointer behind its own mutex.
 */
#include "voice/audio_engine.h"

#include "voice/alsa_host.h"
#include "voice/audio_dsp.h"

#include <fmt/format.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace ostrel::voice {

namespace {

// Guards installed_host. Callers receive a shared pointer, so a host that is replaced lives on
// while a session's thread still holds it.
std::mutex host_mutex;
std::shared_ptr<AudioHost> installed_host;

// Ends the audio thread: by an explicit stop, or when the last holder lets go.
struct StopChannel {
  std::mutex mutex;
  // One condition variable serves both flags, so each change notifies all waiters and each wait
  // checks its own flag.
  std::condition_variable cv;
  bool stopped = false;
  bool finished = false;  // the thread has closed its streams

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    cv.notify_all();
  }
  void wait_stopped() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return stopped; });
  }
  void finish() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    cv.notify_all();
  }
  // Bounded, so a device that hangs on close cannot hang the session.
  void wait_finished() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(3), [&] { return finished; });
  }
};

// The stop sender: the thread ends when it is called or when it is gone. Not copyable: a copy's end
// would stop the thread while the original is still held.
struct StopSender {
  explicit StopSender(std::shared_ptr<StopChannel> c) : channel(std::move(c)) {}
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { channel->stop(); }
  std::shared_ptr<StopChannel> channel;
};

// The start result, reported once by the thread; `abandoned` once start_engine stopped waiting.
struct StartResult {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::expected<void, std::string>> result;
  bool abandoned = false;
  bool ended = false;

  // False when nobody waits any more.
  bool report(std::expected<void, std::string> r) {
    {
      std::lock_guard lock(mutex);
      // Checked under the same mutex that start_engine holds when it gives up, so a result is
      // either seen by the caller or refused here, never lost between the two.
      if (abandoned) return false;
      result = std::move(r);
    }
    cv.notify_all();
    return true;
  }
  void thread_ended() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    cv.notify_all();
  }
};

// A wanted device that is no longer offered falls back to the default instead of failing. The
// answer is empty only when the host has no default either.
std::optional<std::string> choose(AudioHost& host, Direction direction, const std::optional<std::string>& wanted) {
  if (wanted)
    for (auto& name : host.devices(direction))
      if (name == *wanted) return name;
  return host.default_device(direction);
}

struct Streams {
  std::unique_ptr<AudioStream> capture;
  std::unique_ptr<AudioStream> playback;
};

// Steps 2 to 6 of a start: the running streams, or the user's text.
std::expected<Streams, std::string> open_streams(AudioHost& host, const std::shared_ptr<Shared>& shared,
                                                 const PacketSender& packets, const std::optional<std::string>& input,
                                                 const std::optional<std::string>& output) {
  auto mic = choose(host, Direction::Capture, input);
  auto speaker = choose(host, Direction::Playback, output);
  if (!mic || !speaker) return std::unexpected("Ses cihazı bulunamadı");

  // Both streams are built before either starts, so a speaker that cannot be opened leaves no
  // microphone running. On an early return, the destructor of `s` closes whatever was built.
  Streams s;
  auto mic_config = host.default_config(*mic, Direction::Capture);
  if (!mic_config) return std::unexpected(fmt::format("Mikrofon yapılandırması: {}", mic_config.error()));
  // Held by a shared pointer because std::function needs a copyable callable. The callback keeps
  // the processor alive for as long as the stream keeps the callback.
  auto capture = std::make_shared<CaptureProcessor>(*mic_config, shared, packets);
  auto built_mic = host.build_stream(
      *mic, Direction::Capture, *mic_config, [capture](std::span<const float> block) { capture->process(block); }, {},
      [](const std::string& text) { std::fprintf(stderr, "voice input err: %s\n", text.c_str()); });
  if (!built_mic) return std::unexpected(fmt::format("Mikrofon açılamadı: {}", built_mic.error()));
  s.capture = std::move(*built_mic);

  auto speaker_config = host.default_config(*speaker, Direction::Playback);
  if (!speaker_config) return std::unexpected(fmt::format("Hoparlör yapılandırması: {}", speaker_config.error()));
  auto mixer = std::make_shared<PlaybackMixer>(*speaker_config, shared);
  auto built_speaker = host.build_stream(
      *speaker, Direction::Playback, *speaker_config, {}, [mixer](std::span<float> block) { mixer->fill(block); },
      [](const std::string& text) { std::fprintf(stderr, "voice output err: %s\n", text.c_str()); });
  if (!built_speaker) return std::unexpected(fmt::format("Hoparlör açılamadı: {}", built_speaker.error()));
  s.playback = std::move(*built_speaker);

  if (auto r = s.capture->start(); !r) return std::unexpected(fmt::format("Mikrofon başlatılamadı: {}", r.error()));
  if (auto r = s.playback->start(); !r) return std::unexpected(fmt::format("Hoparlör başlatılamadı: {}", r.error()));
  return s;
}

void close_streams(Streams& s) {
  s.capture.reset();
  s.playback.reset();
}

}  // namespace

void set_audio_host(std::shared_ptr<AudioHost> host) {
  std::lock_guard lock(host_mutex);
  installed_host = std::move(host);
}

std::shared_ptr<AudioHost> audio_host() {
  std::lock_guard lock(host_mutex);
  // The ALSA host is made on first use, so installing another one beforehand means it is never
  // created. Installing null brings it back at the next call.
  if (!installed_host) installed_host = std::make_shared<AlsaHost>();
  return installed_host;
}

std::expected<AudioStop, std::string> start_audio(std::shared_ptr<Shared> shared, PacketSender packets,
                                                  std::optional<std::string> input, std::optional<std::string> output) {
  return start_engine(audio_host(), std::move(shared), std::move(packets), std::move(input), std::move(output));
}

json list_devices(AudioHost& host) {
  // The values are positional and must follow the member order of Devices: inputs, outputs,
  // default input, default output.
  return to_json(Devices{host.devices(Direction::Capture), host.devices(Direction::Playback),
                         host.default_device(Direction::Capture), host.default_device(Direction::Playback)});
}

std::expected<AudioStop, std::string> start_engine(std::shared_ptr<AudioHost> host, std::shared_ptr<Shared> shared,
                                                   PacketSender packets, std::optional<std::string> input,
                                                   std::optional<std::string> output, std::chrono::milliseconds wait) {
  auto channel = std::make_shared<StopChannel>();
  // The thread is given the channel but not this sender. If it held the sender too, the last
  // release could never come from the caller's side, and dropping the answer would not stop the
  // thread.
  auto stop_sender = std::make_shared<StopSender>(channel);
  auto start = std::make_shared<StartResult>();
  try {
    // Everything is captured by value, because after a timeout the thread outlives this call and
    // its arguments.
    std::thread thread([host, shared, packets, input, output, channel, start] {
      auto streams = open_streams(*host, shared, packets, input, output);
      if (!streams) {
        start->report(std::unexpected(streams.error()));
      } else if (start->report({})) {
        channel->wait_stopped();
      }
      // Closing comes before finish(), so whoever waits on the channel returns after the devices
      // have been released, unless the wait times out first.
      if (streams) close_streams(*streams);
      channel->finish();
      start->thread_ended();
    });
    ::pthread_setname_np(thread.native_handle(), "voice-audio");
    // The thread is named before this, since a detached std::thread gives up its native handle.
    thread.detach();
  } catch (const std::system_error& e) { return std::unexpected(e.code().message()); }

  std::unique_lock lock(start->mutex);
  // The lock is kept from here until `abandoned` is set, which is what makes the check in report()
  // reliable.
  bool answered = start->cv.wait_for(lock, wait, [&] { return start->result.has_value() || start->ended; });
  if (!answered || !start->result) {
    start->abandoned = true;  // a late start closes its streams at once: nobody holds the stop sender
    return std::unexpected("Ses cihazı yanıt vermedi");
  }
  if (!*start->result) return std::unexpected(start->result->error());
  // The answer owns the stop sender. Calling it stops the thread explicitly and waits; letting the
  // last copy go runs the sender's destructor, which stops the thread without waiting.
  return AudioStop([stop_sender, channel] {
    channel->stop();
    channel->wait_finished();
  });
}

}  // namespace ostrel::voice

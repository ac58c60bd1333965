/*
 * Opens PCM devices with alsa-lib and moves sound between them and callbacks that work on
 * interleaved float samples. default_config proposes channels and a rate; build_stream opens the
 * device anew, fixes its parameters and gives the PCM to an AlsaStream. After start(), the
 * stream's thread waits for a period of frames, then reads and calls the capture callback, or
 * calls the playback callback and writes. Callbacks and error reports run on that thread, which is
 * joined before the PCM is closed.
 */
#include "voice/alsa_host.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace ostrel::voice {

namespace {

struct PcmClose {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmClose>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
  void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

// A short period keeps the mouth-to-ear delay low; the playback buffer holds four of them.
constexpr unsigned kPeriodMicros = 10000;
constexpr unsigned kPlaybackBufferMicros = 40000;
// Ten periods, so a late reader has about 100 ms before captured sound is lost.
constexpr unsigned kCaptureBufferMicros = 100000;
constexpr unsigned kPreferredRate = 48000;
constexpr unsigned kPreferredChannels = 2;

void silent_alsa_error(const char*, int, const char*, int, const char*, ...) {}

std::string alsa_text(int err) { return snd_strerror(err); }

snd_pcm_stream_t stream_of(Direction d) {
  return d == Direction::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

// With SND_PCM_NONBLOCK, which the callers here pass, a busy device fails at once, and later reads
// and writes answer -EAGAIN instead of blocking.
std::expected<Pcm, std::string> open_pcm(const std::string& device, Direction direction, int mode) {
  snd_pcm_t* raw = nullptr;
  if (int err = snd_pcm_open(&raw, device.c_str(), stream_of(direction), mode); err < 0)
    return std::unexpected(alsa_text(err));
  return Pcm(raw);
}

// Starts from every configuration the device offers; the callers narrow it down.
std::expected<HwParams, std::string> any_params(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (int err = snd_pcm_hw_params_malloc(&raw); err < 0) return std::unexpected(alsa_text(err));
  HwParams params(raw);
  if (int err = snd_pcm_hw_params_any(pcm, params.get()); err < 0) return std::unexpected(alsa_text(err));
  return params;
}

class AlsaStream final : public AudioStream {
 public:
  AlsaStream(Pcm pcm, Direction direction, StreamConfig config, snd_pcm_format_t format, snd_pcm_uframes_t period,
             CaptureCallback capture, PlaybackCallback playback, StreamErrorCallback on_error)
      : pcm_(std::move(pcm)),
        direction_(direction),
        config_(config),
        format_(format),
        period_(period),
        capture_(std::move(capture)),
        playback_(std::move(playback)),
        on_error_(std::move(on_error)) {
    // Room for one period: 480 frames of 2 channels make 960 floats. The second buffer is needed
    // only when the device takes 16-bit samples.
    samples_.resize(period_ * config_.channels);
    if (format_ == SND_PCM_FORMAT_S16_LE) wire16_.resize(samples_.size());
  }

  // The thread uses the PCM, so it is joined first; that can take the 100 ms wait in run() or the
  // rest of a callback. A callback must not destroy its own stream, because a thread cannot join
  // itself.
  ~AlsaStream() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (pcm_) snd_pcm_drop(pcm_.get());
  }

  // To be called once: a second call would assign over a joinable std::thread, which terminates
  // the process.
  std::expected<void, std::string> start() override {
    if (direction_ == Direction::Playback) {
      // Start from a buffer of silence, so the first callbacks do not underrun.
      std::fill(samples_.begin(), samples_.end(), 0.0f);
      // Whole periods are written while they fit: 1920 free frames and a period of 480 give four
      // writes. A negative answer is taken as no room.
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
      for (snd_pcm_sframes_t left = std::max<snd_pcm_sframes_t>(avail, 0);
           left >= static_cast<snd_pcm_sframes_t>(period_); left -= static_cast<snd_pcm_sframes_t>(period_))
        if (snd_pcm_sframes_t n = write_period(); n < 0) break;
    }
    // The silence may have started playback already, as the start threshold is one period.
    // snd_pcm_start then fails on a running PCM, so the state decides whether that is an error.
    if (int err = snd_pcm_start(pcm_.get()); err < 0 && snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING)
      return std::unexpected(alsa_text(err));
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  // Answers the frames written or a negative error. For 16-bit devices samples are clamped before
  // scaling, as larger ones would not fit: 1.5 becomes 32767 and -1.0 becomes -32767.
  snd_pcm_sframes_t write_period() {
    if (format_ == SND_PCM_FORMAT_S16_LE) {
      for (std::size_t i = 0; i < samples_.size(); ++i)
        wire16_[i] = static_cast<std::int16_t>(std::clamp(samples_[i], -1.0f, 1.0f) * 32767.0f);
      return snd_pcm_writei(pcm_.get(), wire16_.data(), period_);
    }
    return snd_pcm_writei(pcm_.get(), samples_.data(), period_);
  }

  // Dividing by 32768 maps -32768 to exactly -1.0 and keeps 32767 just below 1.0. On an error n is
  // negative, so the loop does not run.
  snd_pcm_sframes_t read_period() {
    if (format_ == SND_PCM_FORMAT_S16_LE) {
      snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), wire16_.data(), period_);
      for (snd_pcm_sframes_t i = 0; i < n * static_cast<snd_pcm_sframes_t>(config_.channels); ++i)
        samples_[static_cast<std::size_t>(i)] = static_cast<float>(wire16_[static_cast<std::size_t>(i)]) / 32768.0f;
      return n;
    }
    return snd_pcm_readi(pcm_.get(), samples_.data(), period_);
  }

  // snd_pcm_recover prepares the PCM again after an overrun, underrun or suspend. Capture must
  // then be started explicitly; playback restarts once a written period reaches its start
  // threshold.
  void report(int err) {
    if (on_error_) on_error_(alsa_text(err));
    if (snd_pcm_recover(pcm_.get(), err, 1) >= 0 && direction_ == Direction::Capture) snd_pcm_start(pcm_.get());
  }

  void run() {
    while (!stop_) {
      // The limit bounds how long a quiet device can hold up the destructor; a timeout just leads
      // back to the check of stop_.
      int ready = snd_pcm_wait(pcm_.get(), 100);
      if (stop_) break;
      if (ready < 0) {
        report(ready);
        continue;
      }
      if (ready == 0) continue;
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
      if (avail < 0) {
        report(static_cast<int>(avail));
        continue;
      }
      // Keeps reads and writes to whole periods. avail_min asks for the same, but build_stream
      // goes on when that setting fails.
      if (avail < static_cast<snd_pcm_sframes_t>(period_)) continue;
      if (direction_ == Direction::Capture) {
        snd_pcm_sframes_t n = read_period();
        if (n < 0) {
          // -EAGAIN only means that the nonblocking PCM had nothing to give, so it is not
          // reported.
          if (n != -EAGAIN) report(static_cast<int>(n));
          continue;
        }
        // A read may bring less than a period, so the span follows n: 300 stereo frames are 600
        // floats.
        capture_(std::span<const float>(samples_.data(), static_cast<std::size_t>(n) * config_.channels));
      } else {
        // The buffer still holds the previous period, so the callback has to write the whole span
        // or old sound repeats.
        playback_(std::span<float>(samples_));
        snd_pcm_sframes_t n = write_period();
        if (n < 0 && n != -EAGAIN) report(static_cast<int>(n));
      }
    }
  }

  Pcm pcm_;
  Direction direction_;
  StreamConfig config_;
  snd_pcm_format_t format_;
  snd_pcm_uframes_t period_;
  CaptureCallback capture_;
  PlaybackCallback playback_;
  StreamErrorCallback on_error_;
  std::vector<float> samples_;
  std::vector<std::int16_t> wire16_;
  // Set by the destroying thread and read by the stream's thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

AlsaHost::AlsaHost() {
  static std::once_flag silenced;
  // The handler belongs to the whole process, so the first host sets it for all.
  std::call_once(silenced, [] { snd_lib_error_set_handler(silent_alsa_error); });
}

std::vector<std::string> AlsaHost::devices(Direction direction) {
  std::vector<std::string> names;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return names;
  const char* wanted = direction == Direction::Capture ? "Input" : "Output";
  for (void** h = hints; *h; ++h) {
    // alsa-lib allocates both strings for the caller, who frees them; free accepts the null of an
    // absent one.
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* ioid = snd_device_name_get_hint(*h, "IOID");  // absent: both directions
    if (name && (!ioid || std::strcmp(ioid, wanted) == 0)) names.emplace_back(name);
    std::free(name);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
  return names;
}

std::optional<std::string> AlsaHost::default_device(Direction direction) {
  // "default" is alsa-lib's default device; it counts only when it can be opened in that direction.
  if (!open_pcm("default", direction, SND_PCM_NONBLOCK)) return std::nullopt;
  return "default";
}

std::expected<StreamConfig, std::string> AlsaHost::default_config(const std::string& device, Direction direction) {
  auto pcm = open_pcm(device, direction, SND_PCM_NONBLOCK);
  if (!pcm) return std::unexpected(pcm.error());
  auto params = any_params(pcm->get());
  if (!params) return std::unexpected(params.error());
  StreamConfig config;
  unsigned min_channels = 0, max_channels = 0;
  if (int err = snd_pcm_hw_params_get_channels_min(params->get(), &min_channels); err < 0)
    return std::unexpected(alsa_text(err));
  if (int err = snd_pcm_hw_params_get_channels_max(params->get(), &max_channels); err < 0)
    return std::unexpected(alsa_text(err));
  // Two channels where the range allows: 1 to 8 gives 2, 1 to 1 gives 1, 4 to 8 gives 4.
  config.channels = std::clamp(kPreferredChannels, min_channels, max_channels);
  // The test leaves the parameters unchanged. Otherwise set_rate_near overwrites `rate` with the
  // closest one: a device that runs only at 44100 answers 44100.
  if (snd_pcm_hw_params_test_rate(pcm->get(), params->get(), kPreferredRate, 0) == 0) {
    config.rate = kPreferredRate;
  } else {
    unsigned rate = kPreferredRate;
    if (int err = snd_pcm_hw_params_set_rate_near(pcm->get(), params->get(), &rate, nullptr); err < 0)
      return std::unexpected(alsa_text(err));
    config.rate = rate;
  }
  return config;
}

// Channels and rate must be met exactly, or the call fails. On every early return `pcm` still owns
// the device and closes it.
std::expected<std::unique_ptr<AudioStream>, std::string> AlsaHost::build_stream(
    const std::string& device, Direction direction, StreamConfig config, CaptureCallback capture,
    PlaybackCallback playback, StreamErrorCallback on_error) {
  auto pcm = open_pcm(device, direction, SND_PCM_NONBLOCK);
  if (!pcm) return std::unexpected(pcm.error());
  auto params = any_params(pcm->get());
  if (!params) return std::unexpected(params.error());
  snd_pcm_t* p = pcm->get();
  snd_pcm_hw_params_t* hw = params->get();
  if (int err = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED); err < 0)
    return std::unexpected(alsa_text(err));
  // Float samples where the device takes them; else 16-bit samples converted on the stream's thread.
  snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
  if (snd_pcm_hw_params_test_format(p, hw, format) != 0) format = SND_PCM_FORMAT_S16_LE;
  if (int err = snd_pcm_hw_params_set_format(p, hw, format); err < 0) return std::unexpected(alsa_text(err));
  if (int err = snd_pcm_hw_params_set_channels(p, hw, config.channels); err < 0) return std::unexpected(alsa_text(err));
  if (int err = snd_pcm_hw_params_set_rate(p, hw, config.rate, 0); err < 0) return std::unexpected(alsa_text(err));
  unsigned period_us = kPeriodMicros;
  unsigned buffer_us = direction == Direction::Capture ? kCaptureBufferMicros : kPlaybackBufferMicros;
  // Both times are wishes: the closest possible value is taken and a failure is passed over, so
  // the period in force is read back below.
  snd_pcm_hw_params_set_buffer_time_near(p, hw, &buffer_us, nullptr);
  snd_pcm_hw_params_set_period_time_near(p, hw, &period_us, nullptr);
  if (int err = snd_pcm_hw_params(p, hw); err < 0) return std::unexpected(alsa_text(err));
  snd_pcm_uframes_t period = 0;
  if (int err = snd_pcm_hw_params_get_period_size(hw, &period, nullptr); err < 0)
    return std::unexpected(alsa_text(err));
  // The fallback is 10 ms in frames, 480 at a rate of 48000.
  if (period == 0) period = config.rate / 100;

  snd_pcm_sw_params_t* sw_raw = nullptr;
  if (snd_pcm_sw_params_malloc(&sw_raw) == 0) {
    SwParams sw(sw_raw);
    if (snd_pcm_sw_params_current(p, sw.get()) == 0) {
      snd_pcm_sw_params_set_avail_min(p, sw.get(), period);
      // Playback begins by itself once a full period is queued, which start() and report() count
      // on.
      snd_pcm_sw_params_set_start_threshold(p, sw.get(), direction == Direction::Capture ? 1 : period);
      snd_pcm_sw_params(p, sw.get());
    }
  }
  if (int err = snd_pcm_prepare(p); err < 0) return std::unexpected(alsa_text(err));
  // The stream takes over the PCM here but stays idle until start().
  return std::make_unique<AlsaStream>(std::move(*pcm), direction, config, format, period, std::move(capture),
                                      std::move(playback), std::move(on_error));
}

}  // namespace ostrel::voice

#pragma once
// What the voice session shares with its tasks and the audio engine's callbacks.

#include "voice/protocol.h"
#include "voice/sample_ring.h"

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace ostrel::voice {

// The longest queue a speaker keeps after a datagram was added (a third of a second): bounds delay.
constexpr std::size_t kMaxQueuedSamples = 16000;
// Room for the longest queue plus the largest datagram's samples, so appending one never wraps over.
constexpr std::size_t kQueueCapacity = 20480;
// On an even network a new or drained speaker waits for 60 ms of audio before it is played.
constexpr std::size_t kStartSamples = 2880;

// One remote speaker's jitter buffer: which frames were queued, by their sequence numbers, so that a frame
// the network delivered twice is played once; how unevenly frames arrive, measured on the playback clock
// (samples mixed so far); and from that the queue the speaker needs before playing and the queue it may keep.
// A queue that stays above what it needs for a while (after a stall, say) is cut back to it.
class JitterBuffer {
 public:
  // Whether a frame with this number is to be queued: false for one queued already. Records it.
  bool admit(std::uint16_t seq);
  // A frame queued at playback position `now` (wire-rate samples): updates the jitter estimate.
  void arrived(std::uint16_t seq, std::uint64_t now);
  // The queue a speaker waits for before it is played (60 ms on an even network, more under jitter).
  std::size_t start_samples() const;
  // After a block that left `level` samples queued, of `played` taken: how many of the oldest to drop.
  std::size_t after_block(std::size_t level, std::size_t played);
  // Playback stopped (the queue ran dry): the next start begins a new window.
  void restart_window();
  // The queue ran dry, so every frame queued so far was played: a frame older than these that still
  // arrives is too late for its place and is not queued (it would open the next talk spurt).
  void ran_dry();

 private:
  std::size_t allowance() const;  // samples for the jitter
  std::optional<std::uint16_t> newest_;
  std::uint64_t seen_ = 0;               // bit i: frame newest_ - i was queued
  std::optional<std::uint16_t> played_;  // the newest frame queued when the queue last ran dry
  std::optional<std::uint16_t> last_seq_;
  std::uint64_t last_arrival_ = 0;
  double jitter_ = 0;  // mean deviation of the arrival spacing, samples
  bool backlog_ = false;
  std::size_t window_min_ = SIZE_MAX;
  std::size_t window_played_ = 0;
};

// Which frames a speaker's queue holds, oldest first, by sequence number and length, so that a frame the
// network delivered late is played in its place rather than after the frames that overtook it. A fixed
// table: the receive task and the playback callback use it without allocating. Samples at the front that
// the table no longer covers (more frames than it holds) count as older than every frame in it.
class FrameIndex {
 public:
  // A frame of `length` samples was appended to the queue.
  void appended(std::uint16_t seq, std::size_t length);
  // The queue now holds `size` samples: what was taken or cut from its front is forgotten.
  void trimmed(std::size_t size);
  // Where in the queue a late frame `seq` belongs: the offset of the first frame newer than it, when that
  // frame has not started playing (else the late frame's place is past); records it there.
  std::optional<std::size_t> place(std::uint16_t seq, std::size_t length);
  // Whether a frame newer than `seq`, by less than 64, is queued already.
  bool overtaken(std::uint16_t seq) const;

 private:
  struct Entry {
    std::uint16_t seq;
    std::uint32_t length;  // samples of it still queued
    std::uint32_t whole;   // its samples when it came
  };
  static constexpr std::size_t kEntries = 64;
  Entry& at(std::size_t i) { return entries_[(head_ + i) % kEntries]; }
  const Entry& at(std::size_t i) const { return entries_[(head_ + i) % kEntries]; }
  std::array<Entry, kEntries> entries_{};
  std::size_t head_ = 0, count_ = 0;
  std::size_t covered_ = 0;    // samples of the listed frames
  std::size_t uncovered_ = 0;  // samples ahead of them
};

// At most this many remote speakers are kept; a speaker not heard for this long is forgotten (its saved
// volume stays). A room holds far fewer people; the bound keeps ids that a broken or hostile server makes up
// from growing memory (each speaker's queue is about 80 KB).
constexpr std::size_t kMaxSpeakers = 64;
constexpr std::chrono::seconds kSpeakerForgotten{5};

// One remote speaker's playback state, created by that speaker's first audio datagram.
struct Sender {
  SampleRing queue{kQueueCapacity};  // decoded samples at 48,000 Hz waiting to be played, oldest first
  FrameIndex frames;                 // the frames of `queue`, in order of their numbers
  JitterBuffer jitter;
  std::chrono::steady_clock::time_point last_packet;
  float gain = 1.0f;
  bool speaking = false;
  bool playing = false;  // playback of this queue has started
};

// Created once per connection. `speakers_mutex` guards `speakers`, `volumes_mutex` guards `volumes`; the
// only nesting is speakers, then volumes. The atomics are single values read and written without a lock.
struct Shared {
  std::mutex speakers_mutex;
  std::map<std::string, Sender> speakers;
  std::uint64_t mixed = 0;  // wire-rate samples the playback has taken so far (its clock); under speakers_mutex
  std::mutex volumes_mutex;
  std::map<std::string, float> volumes;
  std::atomic<float> level{0.0f};
  std::atomic<std::uint16_t> seq{0};
  std::atomic<bool> muted{false};
  std::atomic<bool> deafened{false};
};

// The room the client counts itself in, written from room states and read by the sender tasks and
// voice_join. A room state counts only for a room that a join asked for (pending) or entered (joined), so
// a stale or unsolicited one never starts the microphone's frames. Thread-safe.
class RoomWatch {
 public:
  struct Value {
    std::string room_id;
    std::uint16_t user_count = 0;
    std::uint16_t max_users = 0;
  };

  std::optional<Value> current() const;
  std::uint64_t version() const;
  // Takes the room state when it is for the pending or joined room; returns whether it was taken.
  bool offer(const Value& value);
  void clear();  // leaves the room: no value, nothing pending or joined
  void close();  // nothing writes the watch any more (the session ended)

  // Marks a join as pending; the room id is compared as it comes back in a room state (cut to 64 bytes).
  void expect(const std::string& room_id);
  // Waits until a value newer than `since` is present: true; false when the deadline passes or the watch
  // closes (the pending join is dropped then).
  bool wait_joined(std::uint64_t since, std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Value> value_;
  std::optional<std::string> pending_, joined_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

// The channel of outgoing audio datagrams from the audio engine to a sender task. Unbounded. It counts as
// closed once every PacketSender made from it is gone.
class PacketQueue : public std::enable_shared_from_this<PacketQueue> {
 public:
  void push(Datagram d);
  // The next datagram; empty when every sender is gone (and the queue drained) or stop was requested.
  std::optional<Datagram> pop(std::stop_token stop);

 private:
  friend class PacketSender;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Datagram> queue_;
  int senders_ = 0;
};

// A sending side of a PacketQueue; copies count as further senders.
class PacketSender {
 public:
  explicit PacketSender(std::shared_ptr<PacketQueue> queue);
  PacketSender(const PacketSender& other);
  PacketSender& operator=(const PacketSender&) = delete;
  ~PacketSender();
  void send(Datagram d) const { queue_->push(std::move(d)); }

 private:
  std::shared_ptr<PacketQueue> queue_;
};

// Stops a running audio thread; calling it sends the stop message and lets go of it.
using AudioStop = std::function<void()>;

// Starts capture and playback for a session with the chosen devices (none: the defaults) on the audio
// host of audio_engine.h; within about 5 s answers how to stop it, or the audio engine's text. The engine
// sends its 963-byte audio datagrams into `packets` and reads and writes `shared`.
std::expected<AudioStop, std::string> start_audio(std::shared_ptr<Shared> shared, PacketSender packets,
                                                  std::optional<std::string> input, std::optional<std::string> output);

}  // namespace ostrel::voice

// Fuzz target: the voice client's receive path (and the handshake's reply reader) on arbitrary datagrams.
// fuzz-links: ostrel::voice

#include "voice/session.h"

#include <cstddef>
#include <cstdint>

namespace {

class NullApp final : public ostrel::App {
 public:
  bool emit(std::string_view, const ostrel::json& payload) override {
    (void)payload.dump();  // events must always serialise
    return true;
  }
  void request_exit(int) override {}
  std::expected<void, std::string> restart() override { return {}; }
  void show_main() override {}
  std::filesystem::path data_dir() const override { return "/nonexistent"; }
  std::filesystem::path cache_dir() const override { return "/nonexistent"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::voice;
  static NullApp app;
  static Session session = [] {
    Session s;
    s.shared = std::make_shared<Shared>();
    s.watch = std::make_shared<RoomWatch>();
    s.decode = mulaw_decode_table();
    return s;
  }();
  if (size > 4096) size = 4096;  // the receive buffer cuts longer datagrams
  std::span<const std::uint8_t> datagram(data, size);
  if (size >= 2 && data[0] == kAuthReply) (void)read_auth_reply(datagram);
  // Keep a join pending for the room the input names, so room states are taken too.
  if (size > 65) session.watch->expect(read_fixed_text(datagram.subspan(1, 64)));
  receive_datagram(app, session, datagram);
  std::lock_guard lock(session.shared->speakers_mutex);
  if (session.shared->speakers.size() > 1000) session.shared->speakers.clear();
  return 0;
}

// Two devices of one user kept in step through the stand-in: creations, edits, deletions and an edit on
// both reach the other device.

#include "two_devices.h"

namespace ostrel::sync_testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TwoDevices, CreationsEditsDeletionsAndAnEditOnBothReachTheOtherDevice) {
  const std::string text = "merhaba dünya";
  const std::string big = patterned((4u << 20) + 12345);  // more than one block
  write_file(docs_ / "not.txt", text);
  write_file(docs_ / "büyük.bin", big);
  write_file(docs_ / "alt" / "boş.txt", "");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  start(a_->device);
  wait_service(a_->device, "Belgeler/not.txt", text);
  wait_service(a_->device, "Belgeler/büyük.bin", big);
  wait_service(a_->device, "Belgeler/alt/boş.txt", std::string());

  // B mirrors A and receives every file byte for byte.
  b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
  ASSERT_NE(a_id_, b_id_);
  b_->device.value("sync_set_mirrors", {{"mirrors", Json::array({{{"sourceDeviceId", a_id_}, {"sourcePath", ""}, {"enabled", true}}})},
                                        {"mirrorRoot", (b_->home / "Aynalar").string()}});
  start(b_->device);
  const auto b_note = on_b("Belgeler/not.txt");
  EXPECT_TRUE(b_note.string().starts_with((b_->home / "Aynalar").string())) << b_note;
  pull_until(b_->device, b_note, text);
  pull_until(b_->device, on_b("Belgeler/büyük.bin"), big);
  pull_until(b_->device, on_b("Belgeler/alt/boş.txt"), std::string());

  // An edit on B reaches A.
  const std::string edited = "B'de düzenlendi";
  write_file(b_note, edited);
  wait_service(b_->device, "Belgeler/not.txt", edited);
  pull_until(a_->device, docs_ / "not.txt", edited);

  // A deletion on A removes the file on B.
  std::filesystem::remove(docs_ / "büyük.bin");
  wait_service(a_->device, "Belgeler/büyük.bin", std::nullopt);
  pull_until(b_->device, on_b("Belgeler/büyük.bin"), std::nullopt);
  EXPECT_EQ(read_bytes(b_note), edited);

  // Both edit one file before either pulls: the later commit is a conflict, its device reports it, and
  // no device loses its own edit to a pull.
  const auto a_seen = a_->device.events().size();
  const auto b_seen = b_->device.events().size();
  write_file(docs_ / "not.txt", "A'nın sürümü");
  write_file(b_note, "B'nin sürümü");
  auto conflict_after = [](Device& d, std::size_t from) {
    const auto& events = d.events();
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i]["event"] == "sync:conflict") return std::optional<Json>(events[i]["payload"]);
    return std::optional<Json>();
  };
  std::optional<Json> conflict;
  wait_until(a_->device, [&] {
    b_->device.run("sync_status");
    conflict = conflict_after(a_->device, a_seen);
    if (!conflict) conflict = conflict_after(b_->device, b_seen);
    return conflict.has_value();
  }, "a conflict on either device");
  ASSERT_TRUE(conflict);
  EXPECT_EQ((*conflict)["path"], "Belgeler/not.txt");
  EXPECT_EQ((*conflict)["deviceId"], a_id_);
  // A pull on each device afterwards (every pull ends with sync:changed), so that an overwrite would show.
  for (Device* d : {&a_->device, &b_->device}) {
    const auto from = d->events().size();
    d->run("sync_pull_now");
    wait_until(*d, [&] {
      for (std::size_t i = from; i < d->events().size(); ++i)
        if (d->events()[i]["event"] == "sync:changed") return true;
      return false;
    }, "a pull after the conflict");
  }
  const auto a_text = read_bytes(docs_ / "not.txt");
  const auto b_text = read_bytes(b_note);
  // The head version stays on the side that committed first; the other side keeps what it wrote.
  EXPECT_EQ(a_text, "A'nın sürümü");
  EXPECT_EQ(b_text, "B'nin sürümü");
}

}  // namespace
}  // namespace ostrel::sync_testing

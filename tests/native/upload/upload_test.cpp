#include "base/chosen_files.h"
#include "base/dispatcher.h"
#include "upload/bridge.h"
#include "upload/commands.h"
#include "upload/send.h"

#include "stand_in.h"
#include "test_app.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <utime.h>

namespace ostrel::upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::service;

// Gives lower-case hex, two digits a byte, the form in which the service lists its stored files'
// digests. EVP_Digest sets len to the bytes it really wrote (32 for SHA-256), so the unused rest
// of the buffer stays out.
std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Bytes that betray a lost, repeated or swapped slice. i * 13 alone repeats every 256 bytes, so 4
// MiB slices would be identical; i / 7919 adds a drift. Between i and i + 4 MiB it grows by 529 or
// 530, which shifts the byte by 17 or 18 modulo 256, and the digest changes.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 7919) & 0xff);
  return s;
}

// Looks the command up by name in the table the app registers. An unknown name gives a null
// handler, which run() and chunk() call without a check, so a test must use a name from the table.
Handler handler(std::string_view name) {
  for (const auto& row : commands()) {
    if (row.name == name) return row.handler;
  }
  return nullptr;
}

// Each test gets a fresh app with its own upload state and chosen files; only the service and the
// bearer token are shared by the suite.
class UploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { token_ = service().signed_in_user("yukleyici", "parola123"); }

  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders. A
    // folder left under a reused id is removed before the test starts.
    app_.cache = fs::temp_directory_path() / ("ostrel-upload-test-" + std::to_string(::getpid()));
    fs::remove_all(app_.cache);
    app_.manage(std::make_shared<UploadState>());
    app_.manage(std::make_shared<ChosenFiles>());
    fs::create_directories(app_.cache);
  }
  void TearDown() override { fs::remove_all(app_.cache); }

  UploadState& state() { return app_.state<UploadState>(); }
  ChosenFiles& chosen() { return app_.state<ChosenFiles>(); }
  // A file of the bytes below the test's folder, as the user would pick it in the chooser.
  std::string choose(const std::string& name, std::string_view bytes) {
    // The stream is a temporary, closed at the end of this statement. The bytes must be on disk
    // before chose() runs, because the choice records the file's size and time, and a later flush
    // would make it look changed.
    fs::path path = app_.cache / name;
    std::ofstream(path, std::ios::binary) << bytes;
    auto made = chosen().chose({path});
    return made.empty() ? std::string() : made.front().handle;
  }
  fs::path uploads() const { return app_.cache / "uploads"; }

  // Calls the handler directly, without run_handler, so an exception would reach the test instead
  // of becoming an error text.
  Result run(std::string_view name, json args) {
    auto call = testing::json_call(app_, std::string(name), std::move(args));
    return handler(name)(call);
  }
  // A slice is a raw byte payload, with its upload named in the x-upload-id header instead of in
  // JSON arguments. Passing nullopt leaves the header out, which is how the missing-id refusal is
  // reached.
  Result chunk(const std::optional<std::string>& id, std::string_view bytes) {
    Call call;
    call.name = "upload_chunk";
    call.payload = Bytes(bytes.begin(), bytes.end());
    if (id) call.headers["x-upload-id"] = *id;
    call.app = &app_;
    return handler("upload_chunk")(call);
  }
  // Arguments for a send with the suite's token, wrapped in the "args" member the command expects.
  // Members of extra are written last, so they add to the defaults or replace them: {"method":
  // "PUT"} adds a method, {"fileName": "b"} would replace rapor.bin.
  json send_args(const std::string& id, const std::string& path, json extra = json::object()) {
    json args = {{"id", id},
                 {"url", service().url(path)},
                 {"fileName", "rapor.bin"},
                 {"headers", json::array({json::array({"Authorization", "Bearer " + token_})})}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return {{"args", args}};
  }
  // Copies the payloads under the app's mutex, since a send on another thread may be adding
  // events. The caller can then inspect its copy without the lock; each call gives a new snapshot
  // of the events so far, oldest first.
  std::vector<json> progress_events() {
    std::lock_guard lock(app_.mutex);
    std::vector<json> out;
    for (const auto& [name, payload] : app_.events) {
      if (name == "upload://progress") out.push_back(payload);
    }
    return out;
  }

  testing::TestApp app_;
  static inline std::string token_;
};

// An accepted id becomes the name of a file below the uploads folder, hence no dots or slashes.
// The letters are ASCII only: "ü" is two bytes in UTF-8 and is refused.
TEST(UploadIds, OnlyLettersDigitsDashAndUnderscore) {
  const std::pair<const char*, bool> cases[] = {
      {"6f1c2a4e-9b7d-4c1e-8f00-1a2b3c4d5e6f", true},
      {"a_B-9", true},
      {"", false},
      {"a.b", false},
      {"a/b", false},
      {"a b", false},
      {"..", false},
      {"ü", false},
  };
  for (auto [id, ok] : cases) EXPECT_EQ(valid_upload_id(id), ok) << id;
}

TEST_F(UploadTest, OpenAndChunkRefusals) {
  EXPECT_EQ(run("upload_open", {{"id", "a.b"}}), Result(std::unexpected("geçersiz id")));
  EXPECT_EQ(run("upload_open", {{"id", "../x"}}), Result(std::unexpected("geçersiz id")));
  EXPECT_EQ(chunk(std::nullopt, "x"), Result(std::unexpected("x-upload-id yok")));
  // A malformed id in the header gets the same answer as no header, whereas a well-formed id that
  // nobody opened is reported as an upload not found.
  EXPECT_EQ(chunk(std::string("bad\nid"), "x"), Result(std::unexpected("x-upload-id yok")));
  EXPECT_EQ(chunk(std::string("nobody"), "x"), Result(std::unexpected("yükleme bulunamadı")));
  // No upload u1 is open at this point, yet the answer is about the body: the kind of payload is
  // judged before the record is looked up.
  Call json_body = testing::json_call(app_, "upload_chunk", {{"bytes", "x"}});
  json_body.headers["x-upload-id"] = "u1";
  EXPECT_EQ(handler("upload_chunk")(json_body), Result(std::unexpected("ham gövde bekleniyor")));

  // Opening again starts over: the file is emptied and the count is 0.
  ASSERT_TRUE(run("upload_open", {{"id", "u1"}}).has_value());
  // The answer to a slice is the running total for the upload, not the slice's own length. After
  // the reopening below, "de" gives 2; without the reset it would give 5.
  EXPECT_EQ(chunk(std::string("u1"), "abc"), Result(json(3)));
  ASSERT_TRUE(run("upload_open", {{"id", "u1"}}).has_value());
  EXPECT_EQ(chunk(std::string("u1"), "de"), Result(json(2)));
  EXPECT_EQ(fs::file_size(uploads() / "u1"), 2u);

  // Cancel before the send forgets the record and deletes the file; a second cancel is harmless.
  EXPECT_EQ(run("upload_cancel", {{"id", "u1"}}), Result(json(nullptr)));
  EXPECT_FALSE(fs::exists(uploads() / "u1"));
  EXPECT_EQ(chunk(std::string("u1"), "x"), Result(std::unexpected("yükleme bulunamadı")));
  EXPECT_EQ(run("upload_cancel", {{"id", "u1"}}), Result(json(nullptr)));
  // The send needs an open record too, so after a cancel it fails before any request is made.
  EXPECT_EQ(run("upload_send", send_args("u1", "/api/storage/upload")), Result(std::unexpected("yükleme bulunamadı")));
}

TEST_F(UploadTest, LeftoversOfAnEarlierRunAreSweptAtFirstUse) {
  // The folder is made by hand, before any command runs, so that the first open has something to
  // sweep.
  fs::create_directories(uploads());
  std::ofstream(uploads() / "old-upload") << "left by a crash";
  ASSERT_TRUE(run("upload_open", {{"id", "fresh"}}).has_value());
  EXPECT_FALSE(fs::exists(uploads() / "old-upload"));
  EXPECT_TRUE(fs::exists(uploads() / "fresh"));
  // Only once per process: a later open leaves the files of running uploads alone.
  ASSERT_TRUE(run("upload_open", {{"id", "second"}}).has_value());
  // "fresh" is still waiting for its send here; a second sweep would delete the bytes of a live
  // upload.
  EXPECT_TRUE(fs::exists(uploads() / "fresh"));
}

// The whole path of an upload of undeclared size: slices into a file, one multipart request,
// progress, clean-up, and the stored bytes compared by digest.
TEST_F(UploadTest, TenMebibytesInThreeSlicesWithExactProgress) {
  std::string bytes = pattern(10u << 20);
  ASSERT_TRUE(run("upload_open", {{"id", "big"}}).has_value());
  std::vector<json> counts;
  // Offsets are 0, 4 MiB and 8 MiB. substr cuts the last slice to the 2 MiB that remain, so the
  // running totals are 4194304, 8388608 and 10485760.
  for (std::size_t at = 0; at < bytes.size(); at += 4u << 20) {
    auto n = chunk(std::string("big"), std::string_view(bytes).substr(at, 4u << 20));
    ASSERT_TRUE(n.has_value()) << n.error();
    counts.push_back(*n);
  }
  EXPECT_EQ(counts, (std::vector<json>{4194304, 8388608, 10485760}));

  auto answer =
      run("upload_send",
          send_args("big", "/api/storage/upload?folderId=",
                    {{"mime", "application/x-rapor"},
                     {"fields", json::array({json::array({"note", "ilk"}), json::array({"ikinci", "değer"})})}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["status"], 200);
  auto body = nlohmann::json::parse((*answer)["body"].get<std::string>());
  auto file = body["file"];
  EXPECT_EQ(file["size"], bytes.size());
  EXPECT_EQ(file["name"], "rapor.bin");
  EXPECT_EQ(file["contentType"], "application/x-rapor");
  // Form fields travel as an array of pairs, not as an object, so their order is kept and the
  // service must report them in the order given.
  EXPECT_EQ(file["fields"], nlohmann::json::parse(R"([["note","ilk"],["ikinci","değer"]])"));

  auto events = progress_events();
  // Progress comes once per MiB: 10 MiB give ten events, the first with sent = 1048576 and the
  // last with sent equal to total. It counts the file's bytes only, not the multipart framing
  // around them.
  ASSERT_EQ(events.size(), 10u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], (json{{"id", "big"}, {"sent", (i + 1) << 20}, {"total", bytes.size()}}));
  }
  // A finished send leaves neither file nor record nor abort handle, so the same id cannot be sent
  // twice without a new open.
  EXPECT_FALSE(fs::exists(uploads() / "big"));
  EXPECT_TRUE(state().running.empty());
  EXPECT_TRUE(state().pending.empty());
  EXPECT_EQ(run("upload_send", send_args("big", "/api/storage/upload")), Result(std::unexpected("yükleme bulunamadı")));

  // What the service stored is what was sent.
  auto stored = service().control("GET", "/__control/storage/files");
  bool found = false;
  for (const auto& f : stored) {
    // The list also holds files stored by other tests, so the one sent here is found by the id in
    // the upload's answer.
    if (f["fileId"] == file["fileId"]) {
      found = true;
      EXPECT_EQ(f["sha256"], sha256(bytes));
    }
  }
  EXPECT_TRUE(found);
}

// With no slice at all the send still makes a request, and the service stores a file of 0 bytes.
// No MiB is ever completed, so no progress event is due, and a page must not wait for one.
TEST_F(UploadTest, EmptyFileSendsAnEmptyPartWithoutProgress) {
  ASSERT_TRUE(run("upload_open", {{"id", "empty"}}).has_value());
  auto answer = run("upload_send", send_args("empty", "/api/storage/upload"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["status"], 200);
  EXPECT_EQ(nlohmann::json::parse((*answer)["body"].get<std::string>())["file"]["size"], 0);
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(UploadTest, MethodAndServiceAnswers) {
  // The service keeps its request log across tests; it is cleared so that the list of methods at
  // the end holds this test's requests alone.
  service().control("DELETE", "/__control/requests");
  struct Case {
    const char* method;
    const char* sent;
  };
  // "put" is matched without regard to case and sent as PUT. The other methods tried here fall
  // back to POST instead of being refused.
  const Case cases[] = {{"put", "PUT"}, {"PuT", "PUT"}, {"PATCH", "POST"}, {"DELETE", "POST"}};
  for (const auto& c : cases) {
    std::string id = std::string("m-") + c.method;
    ASSERT_TRUE(run("upload_open", {{"id", id}}).has_value());
    ASSERT_TRUE(chunk(id, "x").has_value());
    // A path the stand-in does not serve: its 404 is an answer, not a failure.
    auto answer = run("upload_send", send_args(id, "/api/nothing", {{"method", c.method}}));
    // Any HTTP status counts as success of the command; an error is kept for a send that got no
    // answer. The caller must therefore read "status" to learn whether the service took the file.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["status"], 404) << c.method;
    EXPECT_EQ(nlohmann::json::parse((*answer)["body"].get<std::string>())["error"], "Bulunamadı");
  }
  auto requests = service().control("GET", "/__control/requests");
  std::vector<std::string> methods;
  for (const auto& r : requests) {
    if (r["path"] == "/api/nothing") {
      methods.push_back(r["method"]);
      EXPECT_FALSE(r["headers"].contains("expect")) << "the send must not wait for 100-continue";
    }
  }
  // The sends run one after another, so the log's order is that of the cases and each entry can be
  // matched to its method.
  EXPECT_EQ(methods, (std::vector<std::string>{"PUT", "PUT", "POST", "POST"}));
}

// The fault applies to one request only, so it does not reach later tests. The service's 500 body
// must come through as the exact text, not as a parsed or reworded error.
TEST_F(UploadTest, ServiceErrorStatusIsAnAnswer) {
  service().control(
      "POST", "/__control/fault",
      {{"path", "/api/storage/upload"}, {"status", 500}, {"body", {{"error", "Depo dolu"}}}, {"times", 1}});
  ASSERT_TRUE(run("upload_open", {{"id", "e500"}}).has_value());
  ASSERT_TRUE(chunk(std::string("e500"), pattern(1000)).has_value());
  auto answer = run("upload_send", send_args("e500", "/api/storage/upload"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["status"], 500);
  EXPECT_EQ((*answer)["body"], R"({"error":"Depo dolu"})");
  // The file is deleted after a refusal by the service as well; trying again means opening the
  // upload and handing over its slices anew.
  EXPECT_FALSE(fs::exists(uploads() / "e500"));
}

TEST_F(UploadTest, CancelDuringTheSend) {
  // The service holds the request unread, so the send waits on a full connection until cancelled.
  service().control("POST", "/__control/fault", {{"path", "/api/storage/upload"}, {"stallMs", 60000}, {"times", 1}});
  // The upload must be much larger than what the connection can buffer, or the send could push out
  // its whole body and no longer be blocked in writing when the cancel comes.
  std::string bytes = pattern(32u << 20);
  ASSERT_TRUE(run("upload_open", {{"id", "cut"}}).has_value());
  for (std::size_t at = 0; at < bytes.size(); at += 4u << 20) {
    ASSERT_TRUE(chunk(std::string("cut"), std::string_view(bytes).substr(at, 4u << 20)).has_value());
  }
  // The send blocks, so it gets its own thread and leaves this one free to cancel. A future from
  // std::async waits in its destructor, so even when an assertion below fails the test does not
  // leave while the send still uses the fixture.
  auto sending =
      std::async(std::launch::async, [&] { return run("upload_send", send_args("cut", "/api/storage/upload")); });
  // Waiting for progress makes sure the cancel meets a running send. Cancelled earlier, the upload
  // would still be pending and the send would answer that it was not found.
  ASSERT_TRUE(testing::waited_for(
      "the send's first progress event", [&] { return !progress_events().empty(); }, 20s));
  EXPECT_EQ(run("upload_cancel", {{"id", "cut"}}), Result(json(nullptr)));
  // The 20 s limit is well below the 60 s for which the service holds the request, so an end
  // within it comes from the cancel and not from the service letting go.
  ASSERT_EQ(sending.wait_for(20s), std::future_status::ready) << "the cancelled send did not end";
  EXPECT_EQ(sending.get(), Result(std::unexpected("Yükleme iptal edildi")));
  EXPECT_FALSE(fs::exists(uploads() / "cut"));
  EXPECT_TRUE(state().running.empty());
  EXPECT_TRUE(state().pending.empty());
}

// Only a cancel reads as one. A file that went missing answers the system's text; a step that throws
// (here the handle has no table of chosen files to open the file from) answers the fault's own text, as
// the dispatcher words an exception; and neither leaves the send's abort handle behind.
TEST_F(UploadTest, AFaultThatIsNoCancelIsAnsweredInItsOwnWords) {
  // The whole row is kept, not just its handler, because run_handler takes the row and turns an
  // exception into an error text. The fixture's run() would let that exception through.
  const CommandRow* send_row = nullptr;
  for (const auto& row : commands()) {
    if (row.name == "upload_send") send_row = &row;
  }
  ASSERT_NE(send_row, nullptr);
  // The send's refusal; empty when it succeeded.
  auto send_on = [&](App& app, const std::string& id) {
    auto call = testing::json_call(app, "upload_send", send_args(id, "/api/storage/upload"));
    auto answer = run_handler(*send_row, call);
    return answer ? std::string() : answer.error();
  };

  ASSERT_TRUE(run("upload_open", {{"id", "kayip"}}).has_value());
  ASSERT_TRUE(chunk(std::string("kayip"), "birkaç bayt").has_value());
  // Only the file goes; the record stays open, so the send gets past the lookup and fails when it
  // needs the file.
  fs::remove(uploads() / "kayip");
  EXPECT_EQ(send_on(app_, "kayip"), "No such file or directory");
  EXPECT_TRUE(state().running.empty());

  testing::TestApp without_chosen;
  // The second app shares the fixture's UploadState but has no ChosenFiles. An upload opened
  // through the fixture is thus known to it, while asking for the table throws in the middle of
  // the send.
  without_chosen.manage(app_.try_state<UploadState>());
  std::string handle = choose("secilen.bin", "içerik");
  // open_chosen takes the table as an argument, so the upload can be registered here although the
  // app that will send it has none. No size is declared, so none is compared with the file's.
  ASSERT_TRUE(open_chosen(state(), chosen(), "secilen", handle, std::nullopt).has_value());
  EXPECT_EQ(send_on(without_chosen, "secilen"), "state not registered");
  EXPECT_TRUE(state().running.empty());
}

// Calls send_file directly, because the command offers no way to pass a shorter stall rule and the
// default window is 60 s.
TEST_F(UploadTest, StalledConnectionFailsWithAClearText) {
  service().control("POST", "/__control/fault", {{"path", "/api/storage/upload"}, {"stallMs", 30000}, {"times", 1}});
  fs::create_directories(uploads());
  auto file = uploads() / "stall";
  std::ofstream(file, std::ios::binary) << pattern(32u << 20);
  SendArgs args;
  args.id = "stall";
  args.url = service().url("/api/storage/upload");
  args.file_name = "s.bin";
  args.headers = {{"Authorization", "Bearer " + token_}};
  // The rule reads: fail when the connection stays below 1024 bytes a second for 1.5 s. The
  // service reads nothing, so the rate drops to zero once the connection is full.
  StallRule rule{1024, 1500ms};
  auto started = std::chrono::steady_clock::now();
  auto answer = send_file(args, file, 32u << 20, {}, std::make_shared<http::AbortFlag>(), rule);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), stall_text(rule));
  // The service would let go after 30 s. An end before 20 s shows that the rule stopped the send.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(stall_text(StallRule{}), "Yükleme durdu: bağlantı 60 sn boyunca 1 KB/sn altında kaldı");
}

TEST_F(UploadTest, UnreachableServiceAndBadContentTypeAreErrors) {
  ASSERT_TRUE(run("upload_open", {{"id", "gone"}}).has_value());
  // Nothing is expected to listen on port 1, so the connection is refused at once. The exact text
  // depends on the system, hence only the check that there is one.
  auto refused = run("upload_send", {{"args", {{"id", "gone"}, {"url", "http://127.0.0.1:1/x"}, {"fileName", "a"}}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
  EXPECT_FALSE(fs::exists(uploads() / "gone"));

  ASSERT_TRUE(run("upload_open", {{"id", "mime"}}).has_value());
  // The type is written into the file part's header, where a line break would start a further
  // header line. It is refused whole and quoted unchanged in the error, not cut at the break.
  auto bad = run("upload_send", send_args("mime", "/api/storage/upload", {{"mime", "text/plain\r\nX-Evil: 1"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "geçersiz içerik türü: text/plain\r\nX-Evil: 1");
}

TEST_F(UploadTest, OfDeclaredSizeTheSendStartsWhileSlicesStillArrive) {
  std::string bytes = pattern(12u << 20);
  // The number of stored files before the upload; exactly one more is expected at the end,
  // whatever earlier tests stored.
  auto before = service().control("GET", "/__control/storage/files");
  // The declared size is what lets the request start early: the total is known before the last
  // slice has come.
  ASSERT_TRUE(run("upload_open", {{"id", "flow"}, {"size", bytes.size()}}).has_value());
  ASSERT_EQ(chunk(std::string("flow"), std::string_view(bytes).substr(0, 4u << 20)), Result(json(4u << 20)));
  // The slices wait in memory for the send: writing each to disk first cost a third of a slice's time.
  EXPECT_FALSE(fs::exists(uploads() / "flow")) << "a slice of declared size went to a file";
  auto sending =
      std::async(std::launch::async, [&] { return run("upload_send", send_args("flow", "/api/storage/upload")); });
  // The send reads the first slice into the request before the others are handed over.
  testing::wait_until([&] { return progress_events().size() >= 4; }, 20s, 5ms);
  // One slice is 4 MiB, so exactly four events can come from it. A fifth would mean that progress
  // was reported for bytes not yet handed over.
  ASSERT_EQ(progress_events().size(), 4u) << "the send did not start on the first slice";
  EXPECT_EQ(progress_events().back(), (json{{"id", "flow"}, {"sent", 4u << 20}, {"total", bytes.size()}}));
  // A zero wait that times out means the send is still running: it has used up the first slice and
  // is waiting for the next.
  ASSERT_EQ(sending.wait_for(0s), std::future_status::timeout) << "the send ended before the last slice";
  EXPECT_EQ(chunk(std::string("flow"), std::string_view(bytes).substr(4u << 20, 4u << 20)), Result(json(8u << 20)));
  // substr without a length takes the rest, the last 4 MiB. With it the running total reaches the
  // declared 12 MiB, which lets the request end.
  EXPECT_EQ(chunk(std::string("flow"), std::string_view(bytes).substr(8u << 20)), Result(json(12u << 20)));

  ASSERT_EQ(sending.wait_for(20s), std::future_status::ready);
  auto answer = sending.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["status"], 200);
  auto file = nlohmann::json::parse((*answer)["body"].get<std::string>())["file"];
  EXPECT_EQ(file["size"], bytes.size());
  EXPECT_EQ(progress_events().size(), 12u);
  EXPECT_FALSE(fs::exists(uploads() / "flow"));
  EXPECT_TRUE(state().running.empty());
  EXPECT_TRUE(state().pending.empty());
  auto stored = service().control("GET", "/__control/storage/files");
  ASSERT_EQ(stored.size(), before.size() + 1);
  // The service lists files in the order it stored them, so the newest is at the back.
  EXPECT_EQ(stored.back()["sha256"], sha256(bytes));
}

TEST_F(UploadTest, OfDeclaredSizeAtMostTwoSlicesWaitForTheSend) {
  // A third slice waits until the send has taken bytes (the page's next slice waits with it), so that
  // a connection slower than the page never piles the file up in memory. Three ends of the wait: the
  // send takes bytes, the upload is cancelled, no room comes within the stall window.
  for (const char* how : {"send", "cancel", "no-room"}) {
    SCOPED_TRACE(how);
    std::string id = std::string("held-") + how;
    std::string bytes = pattern(12u << 20);
    // Slice i starts at i << 22, that is i times 4 MiB: slice 2 begins at 8388608 and ends at the
    // declared 12 MiB. It is a view into bytes, which has to live until the waiting call has
    // returned.
    auto slice = [&](int i) { return std::string_view(bytes).substr(static_cast<std::size_t>(i) << 22, 4u << 20); };
    ASSERT_TRUE(run("upload_open", {{"id", id}, {"size", bytes.size()}}).has_value());
    auto record = state().pending.at(id);
    // Shortens this record's wait for room so that the test does not sit through the full window.
    // It is set before the first slice, while no other thread uses the record.
    if (std::string(how) == "no-room") record->room_wait = 300ms;
    ASSERT_EQ(chunk(id, slice(0)), Result(json(4u << 20)));
    ASSERT_EQ(chunk(id, slice(1)), Result(json(8u << 20)));
    // The third call is expected to block inside the handler, so it runs on its own thread while
    // this one brings about the end of the wait.
    auto third = std::async(std::launch::async, [&] { return chunk(id, slice(2)); });
    auto waiting = [&] {
      std::lock_guard lock(record->mutex);
      return record->writing;
    };
    // The condition also accepts a third slice that has already returned. If one were taken too
    // early, the check below would then fail at once with its own message instead of after 20 s.
    ASSERT_TRUE(testing::waited_for(
        "the third slice to wait", [&] { return waiting() || third.wait_for(0s) == std::future_status::ready; }, 20s));
    ASSERT_EQ(third.wait_for(0s), std::future_status::timeout) << "a third slice was taken with two waiting";
    {
      std::lock_guard lock(record->mutex);
      // A slice that waits for room is not counted yet: the total stays at 8 MiB until it is
      // really taken.
      EXPECT_EQ(record->received, 8u << 20);
    }
    if (std::string(how) == "send") {
      // This send runs on the test's thread. As it takes bytes it makes room for the third slice,
      // and it can finish only after that slice has come, so both calls depend on each other.
      auto answer = run("upload_send", send_args(id, "/api/storage/upload"));
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ((*answer)["status"], 200);
      EXPECT_EQ(third.get(), Result(json(12u << 20)));
      auto stored = nlohmann::json::parse((*answer)["body"].get<std::string>())["file"];
      auto files = service().control("GET", "/__control/storage/files");
      EXPECT_EQ(files.back()["fileId"], stored["fileId"]);
      EXPECT_EQ(files.back()["sha256"], sha256(bytes));
    } else if (std::string(how) == "cancel") {
      EXPECT_EQ(run("upload_cancel", {{"id", id}}), Result(json(nullptr)));
      ASSERT_EQ(third.wait_for(20s), std::future_status::ready) << "the cancel did not end the waiting slice";
      // The cancel wakes the waiting slice, which finds its upload gone and answers as any late
      // slice would, not with the text of a cancelled send.
      EXPECT_EQ(third.get(), Result(std::unexpected("yükleme bulunamadı")));
    } else {
      ASSERT_EQ(third.wait_for(20s), std::future_status::ready);
      // The text is built from the shortened wait of 300 ms, with the same 1024 bytes a second as
      // the send's own stall rule.
      EXPECT_EQ(third.get(), Result(std::unexpected(stall_text(StallRule{1024, 300ms}))));
      // Running out of time drops the upload: the same slice tried again finds none, and the
      // cancel after it has nothing left to do.
      EXPECT_EQ(chunk(id, slice(2)), Result(std::unexpected("yükleme bulunamadı")));
      EXPECT_EQ(run("upload_cancel", {{"id", id}}), Result(json(nullptr)));
    }
    EXPECT_TRUE(state().pending.empty());
  }
}

TEST_F(UploadTest, MidWayCancelAndRefusedSliceLeaveNothingBehind) {
  // A cancel while the send waits for the slices, and a slice longer than the declared size (which the
  // page answers with a cancel): the send answers the cancel, later slices find no upload, no file is
  // left and the service stores nothing.
  for (const char* how : {"cancel", "too-long"}) {
    SCOPED_TRACE(how);
    std::string id = std::string("mid-") + how;
    std::string bytes = pattern(12u << 20);
    auto before = service().control("GET", "/__control/storage/files");
    // Events pile up in the app over both rounds, so each round counts from where it starts. If
    // the first leaves 4, the second waits for 8.
    std::size_t events_before = progress_events().size();
    ASSERT_TRUE(run("upload_open", {{"id", id}, {"size", bytes.size()}}).has_value());
    ASSERT_TRUE(chunk(id, std::string_view(bytes).substr(0, 4u << 20)).has_value());
    auto sending =
        std::async(std::launch::async, [&] { return run("upload_send", send_args(id, "/api/storage/upload")); });
    testing::wait_until([&] { return progress_events().size() >= events_before + 4; }, 20s, 5ms);
    ASSERT_EQ(progress_events().size(), events_before + 4) << "the send did not start";
    if (std::string(how) == "too-long") {
      // 4 MiB have been received and this slice has 12 MiB: 16 MiB against a declared 12 MiB. It
      // is refused whole, and the send goes on waiting until the cancel below ends it.
      EXPECT_EQ(chunk(id, bytes), Result(std::unexpected("yükleme bildirilen boyutu aşıyor")));
    }
    EXPECT_EQ(run("upload_cancel", {{"id", id}}), Result(json(nullptr)));
    ASSERT_EQ(sending.wait_for(20s), std::future_status::ready) << "the cancelled send did not end";
    EXPECT_EQ(sending.get(), Result(std::unexpected("Yükleme iptal edildi")));
    EXPECT_EQ(chunk(id, std::string_view(bytes).substr(4u << 20, 4u << 20)),
              Result(std::unexpected("yükleme bulunamadı")));
    EXPECT_FALSE(fs::exists(uploads() / id));
    EXPECT_TRUE(state().running.empty());
    EXPECT_TRUE(state().pending.empty());
    auto stored = service().control("GET", "/__control/storage/files");
    // The service had already read part of the body when the request broke off; an incomplete
    // request must not become a stored file.
    EXPECT_EQ(stored.size(), before.size());
  }
}

// Runs the steps of a send by hand (open, append, take, send, finish) so that a short stall rule
// can be passed in.
TEST_F(UploadTest, SlicesThatStopComingFailTheSendAsStalled) {
  // The page went away mid-way: the request stays incomplete and fails; the service stores nothing.
  auto before = service().control("GET", "/__control/storage/files");
  fs::create_directories(uploads());
  ASSERT_TRUE(open_upload(state(), uploads(), "gone-page", 8u << 20).has_value());
  std::string first = pattern(1u << 20);
  std::span<const std::uint8_t> slice(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
  // Only 1 MiB of the declared 8 MiB is ever handed over, so the source runs dry and the send has
  // to wait for slices that do not come.
  ASSERT_EQ(append_chunk(state(), std::string("gone-page"), &slice), std::uint64_t{1u << 20});
  auto taken = take_pending(state(), "gone-page");
  ASSERT_TRUE(taken.has_value());
  // A set arriving means that the bytes come from slices in memory. The total is the declared 8
  // MiB, not the 1 MiB received so far, since the request must announce its full length at the
  // start.
  ASSERT_NE(taken->arriving, nullptr);
  EXPECT_EQ(taken->total, 8u << 20);
  SendArgs args;
  args.id = "gone-page";
  args.url = service().url("/api/storage/upload");
  args.file_name = "g.bin";
  args.headers = {{"Authorization", "Bearer " + token_}};
  auto abort = std::make_shared<http::AbortFlag>();
  StallRule rule{1024, 1500ms};
  // The source and the send share one abort flag, so a cancel reaches the send whether it is
  // waiting for a slice or for the connection. Here nobody raises it, and the stall rule ends the
  // wait.
  auto answer = send_bytes(args, slice_source(taken->arriving, abort), taken->total, {}, abort, rule);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), stall_text(rule));
  // Taking the upload and finishing it belong together: every path out of a send, a failed one
  // included, must get here, or the record would stay behind.
  finish_send(state(), "gone-page", *taken);
  EXPECT_FALSE(fs::exists(uploads() / "gone-page"));
  EXPECT_TRUE(state().pending.empty());
  auto stored = service().control("GET", "/__control/storage/files");
  EXPECT_EQ(stored.size(), before.size());
}

// The refusal's text; empty when there is none.
template <class T>
std::string why(const std::expected<T, std::string>& outcome) {
  return outcome ? std::string() : outcome.error();
}

// Sets a file's modification time `seconds` after its present one, the size and bytes unchanged.
void shift_mtime(const fs::path& path, int seconds) {
  // The access time is put back as it was. utime works in whole seconds, so a fraction in the old
  // time is lost; the shifts used here are several seconds, so the time differs in any case. A
  // failed assertion leaves only this helper, not the calling test.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  struct utimbuf times {
    st.st_atime, st.st_mtime + seconds
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// A handle stands for a file as it was when chosen. The test covers which paths get a handle, what
// a handle opens, which changes void it and when old handles are forgotten.
TEST(ChosenFilesTable, OnlyWhatTheUserChoseAndOnlyAsItWasThen) {
  fs::path dir = fs::temp_directory_path() / ("ostrel-chosen-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "klasör");
  std::ofstream(dir / "a.txt") << "birinci";
  std::ofstream(dir / "b.txt") << "ikinci";
  ChosenFiles table;
  // A folder in the answer is not a file to read; the files get handles in order.
  auto made = table.chose({dir / "a.txt", dir / "klasör", dir / "missing", dir / "b.txt"});
  // Four paths give two entries: the folder and the missing path are skipped without an error, so
  // positions in the answer need not match positions in the request.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].name, "a.txt");
  EXPECT_EQ(made[1].name, "b.txt");
  EXPECT_EQ(made[0].size, 7u);
  EXPECT_NE(made[0].handle, made[1].handle);
  auto listed = to_json(table.list().at(0));
  EXPECT_EQ(listed["name"], "a.txt");
  // The page gets the time in milliseconds while the table keeps nanoseconds: 1,500,000,000 ns
  // becomes 1500. The division drops the finer part, so the table's own value is the one to
  // compare for changes.
  EXPECT_EQ(listed["modified"], made[0].mtime_ns / 1'000'000);

  // Names the page may try: only issued handles reach a file; a path is not a handle.
  for (const std::string& name : {std::string("f999"), std::string(""), (dir / "a.txt").string(),
                                  std::string("/etc/passwd"), std::string("../a.txt")}) {
    SCOPED_TRACE(name);
    // One text serves for a malformed name, a real path and a handle not issued, so the answer
    // does not tell whether a file exists.
    EXPECT_EQ(why(table.find(name)), kUnknownChoiceText);
    EXPECT_FALSE(table.open(name).has_value());
  }
  auto opened = table.open(made[0].handle);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(fd::read_all(opened->fd.get()).value(), "birinci");

  // Changed since the choice: longer, touched, or another file put at the path with the same bytes.
  const std::string changed = changed_choice_text("a.txt");
  EXPECT_EQ(changed, "Dosya seçildikten sonra değişti: a.txt");
  for (const char* how : {"appended", "touched", "replaced", "removed"}) {
    SCOPED_TRACE(how);
    // Each round restores the file and chooses it again, because the change made in the round
    // before has voided the earlier handle.
    std::ofstream(dir / "a.txt", std::ios::trunc) << "birinci";
    auto handle = table.chose({dir / "a.txt"}).at(0).handle;
    // Opened before the change, so this descriptor stays on the original file even when another
    // one takes its path or the path is removed.
    auto held = table.open(handle);
    ASSERT_TRUE(held.has_value());
    if (std::string(how) == "appended") {
      std::ofstream(dir / "a.txt", std::ios::app) << "!";
    } else if (std::string(how) == "touched") {
      shift_mtime(dir / "a.txt", 5);
    } else if (std::string(how) == "replaced") {
      std::ofstream(dir / "c.txt") << "birinci";
      // The rename puts a different file at the path with the same name, size and bytes, so
      // comparing the size or the content would not notice it.
      fs::rename(dir / "c.txt", dir / "a.txt");
    } else {
      fs::remove(dir / "a.txt");
    }
    EXPECT_EQ(why(table.find(handle)), changed);
    // A removed file counts as changed too, not as an unknown choice: the handle is still in the
    // table, only its file is no longer as chosen.
    EXPECT_EQ(why(table.open(handle)), changed);
    // A file already opened notices a change of its own size or time, not a new file at its path.
    bool own = std::string(how) == "appended" || std::string(how) == "touched";
    // Appending and touching alter the opened file itself. Replacing and removing alter only the
    // path, so the descriptor still gives the chosen bytes and a read already under way may go on.
    EXPECT_EQ(still_as_chosen(held->fd.get(), held->file).has_value(), !own);
  }

  // The table forgets the oldest choices beyond its bound.
  auto first = table.list().front().handle;
  // Choosing the same file again makes a new entry each time; otherwise the table would not fill.
  // After kKept further choices the size stays at the bound and the oldest handle is gone.
  for (std::size_t i = 0; i < ChosenFiles::kKept; ++i) table.chose({dir / "b.txt"});
  EXPECT_EQ(table.list().size(), ChosenFiles::kKept);
  EXPECT_EQ(why(table.find(first)), kUnknownChoiceText);
  fs::remove_all(dir);
}

TEST_F(UploadTest, AChosenFileIsSentFromDiskWithItsExactBytes) {
  // 10 MiB and 12345 bytes make 10498105, on purpose no multiple of a MiB, so that the last,
  // shorter block and its progress event are covered.
  std::string bytes = pattern((10u << 20) + 12345);
  std::string handle = choose("seçilen.bin", bytes);
  ASSERT_FALSE(handle.empty());
  auto listed = run("upload_chosen", json::object());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["handle"], handle);
  EXPECT_EQ((*listed)[0]["name"], "seçilen.bin");
  EXPECT_EQ((*listed)[0]["size"], bytes.size());

  auto before = service().control("GET", "/__control/storage/files");
  // With a handle in "file" the upload reads the user's file itself. The size has to agree with
  // the chosen file's, and no copy is made for the upload.
  ASSERT_EQ(run("upload_open", {{"id", "disk"}, {"size", bytes.size()}, {"file", handle}}), Result(json(nullptr)));
  // No slice belongs to such an upload: the page has nothing to hand over.
  EXPECT_EQ(chunk(std::string("disk"), "x"), Result(std::unexpected("yükleme bulunamadı")));
  auto answer = run("upload_send", send_args("disk", "/api/storage/upload"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["status"], 200);
  EXPECT_EQ(nlohmann::json::parse((*answer)["body"].get<std::string>())["file"]["size"], bytes.size());
  auto stored = service().control("GET", "/__control/storage/files");
  ASSERT_EQ(stored.size(), before.size() + 1);
  EXPECT_EQ(stored.back()["sha256"], sha256(bytes));
  auto events = progress_events();
  // Ten events for the full MiB and one for the remaining 12345 bytes. The last one reports sent
  // equal to total, which a page can take as the end of the bytes.
  ASSERT_EQ(events.size(), 11u);
  EXPECT_EQ(events.back(), (json{{"id", "disk"}, {"sent", bytes.size()}, {"total", bytes.size()}}));
  EXPECT_TRUE(state().pending.empty());
  EXPECT_TRUE(state().running.empty());
  // The user's file stays where it was.
  EXPECT_EQ(fs::file_size(app_.cache / "seçilen.bin"), bytes.size());
}

TEST_F(UploadTest, AChosenFileIsRefusedUnlessItIsChosenAndUnchanged) {
  std::string handle = choose("rapor.bin", pattern(1u << 20));
  auto before = service().control("GET", "/__control/storage/files");
  // A handle never issued, or a path, is no file to the upload.
  for (const json& name : {json("f424242"), json((app_.cache / "rapor.bin").string()), json("/etc/passwd")}) {
    EXPECT_EQ(run("upload_open", {{"id", "x"}, {"size", 1u << 20}, {"file", name}}),
              Result(std::unexpected("seçilen dosya bulunamadı")));
  }
  // A size other than the chosen file's is a changed file.
  EXPECT_EQ(run("upload_open", {{"id", "x"}, {"size", 5}, {"file", handle}}),
            Result(std::unexpected("Dosya seçildikten sonra değişti: rapor.bin")));
  // Changed between the open and the send: the send fails before a byte goes out.
  ASSERT_TRUE(run("upload_open", {{"id", "late"}, {"size", 1u << 20}, {"file", handle}}).has_value());
  // The bytes stay the same and only the time moves by 7 s; that is enough to void the choice,
  // since content is not compared.
  shift_mtime(app_.cache / "rapor.bin", 7);
  EXPECT_EQ(run("upload_send", send_args("late", "/api/storage/upload")),
            Result(std::unexpected("Dosya seçildikten sonra değişti: rapor.bin")));
  EXPECT_TRUE(state().pending.empty());
  EXPECT_TRUE(state().running.empty());
  // The list is as long as before, so no file was stored from the refused send.
  EXPECT_EQ(service().control("GET", "/__control/storage/files").size(), before.size());
}

TEST(ChosenSource, AFileThatChangesWhileItIsReadStopsTheBytes) {
  fs::path dir = fs::temp_directory_path() / ("ostrel-chosen-source-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Three blocks: one read before the change, one to be refused after it, and a third that holds
  // the change.
  std::string bytes = pattern(3 * kReadBlock);
  std::ofstream(dir / "f.bin", std::ios::binary) << bytes;
  ChosenFiles table;
  auto opened = table.open(table.chose({dir / "f.bin"}).at(0).handle);
  ASSERT_TRUE(opened.has_value());
  // The opened file moves into shared ownership with the source, which keeps the descriptor open
  // for as long as it reads; opened must not be used after this.
  Source source = chosen_source(std::make_shared<OpenedChoice>(std::move(*opened)));
  std::string block(kReadBlock, '\0');
  ASSERT_TRUE(source(std::span(block.data(), block.size())).has_value());
  EXPECT_EQ(block, bytes.substr(0, kReadBlock));
  // Written in place mid-upload, the size unchanged: the next block is refused, never sent mixed.
  {
    std::fstream f(dir / "f.bin", std::ios::in | std::ios::out | std::ios::binary);
    // The write lands in the third block while the next read is for the second. The refusal
    // therefore rests on the file's state, not on finding altered bytes in the block itself.
    // Opening with in and out keeps the file from being cut to zero.
    f.seekp(static_cast<std::streamoff>(2 * kReadBlock));
    f << "değişti";
  }
  // Two writes close together can carry the same time on a coarse clock, so the time is moved by
  // hand. This comes after the stream's scope has closed, or its late flush would set the time
  // again.
  shift_mtime(dir / "f.bin", 3);
  EXPECT_EQ(source(std::span(block.data(), block.size())),
            (std::expected<void, std::string>(std::unexpected("Dosya seçildikten sonra değişti: f.bin"))));
  fs::remove_all(dir);
}

// The arguments can come as an object or as an array of eight. In the array the position tells the
// member: id, url, method, field, fileName, mime, fields, headers.
TEST(SendArgsDecoding, ObjectArrayAndRefusals) {
  auto object = decode_json<SendArgs>(json{{"id", "a"}, {"url", "http://x"}, {"fileName", "f"}});
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->method, "POST");
  EXPECT_EQ(object->field, "file");
  EXPECT_FALSE(object->mime.has_value());
  auto array = decode_json<SendArgs>(json::array(
      {"a", "http://x", "PUT", "doc", "f", "text/plain", json::array({json::array({"k", "v"})}), json::array()}));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->field, "doc");
  EXPECT_EQ(array->mime, "text/plain");
  EXPECT_EQ(array->fields, (Pairs{{"k", "v"}}));
  EXPECT_FALSE(decode_json<SendArgs>(json{{"id", "a"}, {"url", "u"}}).has_value());
  // The entry in fields is the bare string "k" where a pair is required; one bad entry refuses the
  // arguments as a whole.
  EXPECT_FALSE(decode_json<SendArgs>(json{{"id", "a"}, {"url", "u"}, {"fileName", "f"}, {"fields", json::array({"k"})}})
                   .has_value());
  EXPECT_FALSE(decode_json<SendArgs>(json(5)).has_value());
}

// The reasons refused send arguments give, word for word, and the order in which the keys are looked
// at: the first member in key order that cannot be read names the refusal. Null counts as absent.
TEST(SendArgsDecoding, RefusalsInTheirOwnWordsAndKeyOrder) {
  // The order is that of the members in the struct, not of the text and not alphabetical. With
  // fileName, mime, fields and headers all wrong, fileName is named, though "fields" sorts before
  // it and "headers" stands first in the text. A wrong method is likewise reported before a
  // missing fileName. An array's length is checked before its members.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `url`"},
      {R"({"id":"a","url":"u"})", "missing field `fileName`"},
      {R"({"id":null,"url":"u","fileName":"f"})", "missing field `id`"},
      {R"({"id":"a","url":null,"fileName":"f"})", "missing field `url`"},
      {R"({"id":"a","url":"u","fileName":null})", "missing field `fileName`"},
      {R"({"id":5,"url":"u","fileName":"f"})", "invalid type: number, expected a string for `id`"},
      {R"({"id":5,"url":6})", "invalid type: number, expected a string for `id`"},
      {R"({"id":"a","url":{},"fileName":"f"})", "invalid type: object, expected a string for `url`"},
      {R"({"id":"a","url":"u","method":5,"fileName":"f"})", "invalid type: number, expected a string for `method`"},
      {R"({"id":"a","url":"u","method":5})", "invalid type: number, expected a string for `method`"},
      {R"({"id":"a","url":"u","field":true,"fileName":"f"})", "invalid type: boolean, expected a string for `field`"},
      {R"({"id":"a","url":"u","fileName":[]})", "invalid type: array, expected a string for `fileName`"},
      {R"({"id":"a","url":"u","fileName":"f","mime":5})", "invalid type: number, expected a string for `mime`"},
      {R"({"id":"a","url":"u","fileName":"f","fields":"x"})", "type must be array, but is string for `fields`"},
      {R"({"id":"a","url":"u","fileName":"f","fields":{}})", "type must be array, but is object for `fields`"},
      {R"({"id":"a","url":"u","fileName":"f","fields":[["k"]]})",
       "invalid type: expected a pair of strings for `fields`"},
      {R"({"id":"a","url":"u","fileName":"f","fields":[1]})", "invalid type: expected a pair of strings for `fields`"},
      {R"({"id":"a","url":"u","fileName":"f","fields":[["k","v","w"]]})",
       "invalid type: expected a pair of strings for `fields`"},
      {R"({"id":"a","url":"u","fileName":"f","headers":[["k",1]]})",
       "invalid type: expected a pair of strings for `headers`"},
      {R"({"id":"a","url":"u","fileName":"f","headers":5})", "type must be array, but is number for `headers`"},
      {R"({"headers":5,"fields":1,"mime":2,"fileName":3,"url":"u","id":"a"})",
       "invalid type: number, expected a string for `fileName`"},
      {R"({"headers":5,"fields":1,"id":"a","url":"u","fileName":"f"})",
       "type must be array, but is number for `fields`"},
      {R"(["a","u",null,null,"f",null,null])", "invalid length 7, expected struct SendArgs with 8 elements"},
      {R"([])", "invalid length 0, expected struct SendArgs with 8 elements"},
      {R"([null,"u",null,null,"f",null,null,null])", "missing field `id`"},
      {R"(["a","u",null,null,null,null,null,null])", "missing field `fileName`"},
      {R"(["a","u",7,null,"f",null,null,null])", "invalid type: number, expected a string for `method`"},
      {R"(["a","u",null,null,"f",null,null,[[1,2]]])", "invalid type: expected a pair of strings for `headers`"},
      {R"(5)", "invalid type: number, expected struct SendArgs"},
      {R"("args")", "invalid type: string, expected struct SendArgs"},
      {R"(null)", "invalid type: null, expected struct SendArgs"},
  };
  for (const auto& [text, reason] : cases) {
    auto args = decode_json<SendArgs>(json::parse(text));
    ASSERT_FALSE(args.has_value()) << text;
    EXPECT_EQ(args.error(), reason) << text;
  }
  // Null optional members take their defaults, in both forms.
  for (const char* text : {R"({"id":"a","url":"u","method":null,"field":null,"fileName":"f","mime":null,)"
                           R"("fields":null,"headers":null})",
                           R"(["a","u",null,null,"f",null,null,null])"}) {
    auto args = decode_json<SendArgs>(json::parse(text));
    ASSERT_TRUE(args.has_value()) << args.error();
    // An explicit null gives the same defaults as an absent key: POST for the method and "file"
    // for the field.
    EXPECT_EQ(std::tie(args->id, args->url, args->method, args->field, args->file_name),
              std::make_tuple("a", "u", "POST", "file", "f"));
    EXPECT_FALSE(args->mime.has_value());
    EXPECT_TRUE(args->fields.empty() && args->headers.empty());
  }
  // Three rules at once: an unknown key is ignored, a repeated field name keeps both values in
  // order, and an empty mime stays an empty string instead of becoming absent.
  auto full = decode_json<SendArgs>(json::parse(
      R"({"id":"a","url":"u","method":"PUT","field":"up","fileName":"f","mime":"","fields":[["k","v"],["k","w"]],)"
      R"("headers":[["X-A","1"]],"other":5})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->mime, "");
  EXPECT_EQ(full->fields, (Pairs{{"k", "v"}, {"k", "w"}}));
  EXPECT_EQ(full->headers, (Pairs{{"X-A", "1"}}));
}

// The body is head, then the file's bytes, then tail. Form fields go before the file, so a service
// that reads the body as a stream knows them when the file begins.
TEST(MultipartFraming, NamesAreQuotedAndTheFileComesLast) {
  SendArgs args;
  args.field = "up\"load";
  // A quote would end the quoted name and a line break would end the header line, so they are
  // written as %22, %0D and %0A; the other characters stay as they are.
  args.file_name = "a\"b\r\nc.txt";
  args.mime = "text/plain";
  args.fields = {{"k", "v"}};
  auto f = multipart_framing(args, "B");
  EXPECT_EQ(f.head,
            "--B\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"up%22load\"; filename=\"a%22b%0D%0Ac.txt\"\r\n"
            "Content-Type: text/plain\r\n\r\n");
  // The leading line break belongs to the boundary, not to the file: the stored file does not gain
  // two bytes. The two dashes after the boundary close the body.
  EXPECT_EQ(f.tail, "\r\n--B--\r\n");
  // A type needs text on both sides of the slash. A space is accepted in the parameters after the
  // semicolon but not within the type, and a trailing line break is refused because the value goes
  // into a header line.
  const std::pair<const char*, bool> mimes[] = {{"text/plain", true}, {"application/vnd.a+json; charset=utf-8", true},
                                                {"text", false},      {"/x", false},
                                                {"a b/c", false},     {"text/plain\n", false}};
  for (auto [mime, ok] : mimes) EXPECT_EQ(valid_mime(mime), ok) << mime;
}

}  // namespace
}  // namespace ostrel::upload

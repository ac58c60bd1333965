// The download manager's transfers inside the shell, against the stand-in service: a paused part file
// goes on from where it ends, a part file that is already whole is finished without a byte, and a part
// file or folder that another user of a shared download folder replaced by a link is refused with a
// text, writing nothing anywhere else.

#include "canned_http.h"
#include "shell/services/download_job.h"
#include "stand_in.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::shell::download_job_test {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::StandIn;

std::string dl_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void dl_write(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DownloadJob : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-download-XXXXXX";
    root_ = ::mkdtemp(pattern);
    home_ = root_ / "home";
    folder_ = home_ / "Downloads" / "team";
    fs::create_directories(folder_);
    user_ = ostrel::testing::unique_name("indiren");
    token_ = service().signed_in_user(user_);
    file_ =
        service().control("POST", "/__control/storage/files",
                          StandIn::Json{{"username", user_}, {"name", "movie.mkv"}, {"size", 3 * 1024 * 1024 + 17}});
    bytes_ = service().call("GET", path(), {}, auth()).body;
    ASSERT_EQ(bytes_.size(), file_["size"].get<std::size_t>());
    service().forget_requests();
  }
  void TearDown() override { fs::remove_all(root_); }

  StandIn& service() { return ostrel::testing::service(); }
  std::string path() const { return "/api/storage/download/" + file_["fileId"].get<std::string>(); }
  http::HeaderList auth() const { return {{"Authorization", "Bearer " + token_}}; }
  std::string etag() const { return file_["etag"].get<std::string>(); }

  download::Job job(const std::string& rel) {
    download::Job j;
    j.request.url = service().url(path());
    j.request.headers = auth();
    j.folder = folder_;
    j.rel = rel;
    return j;
  }
  // The part file's download going on from what it holds, with the validator and size of the file.
  download::Job resumed(const std::string& rel, const std::string& place_as) {
    auto j = job(rel);
    j.validator = etag();
    j.total = bytes_.size();
    j.place_as = place_as;
    return j;
  }
  json run(const download::Job& j, std::vector<json>* heads = nullptr) {
    download::Events events;
    events.head = [heads](const json& head) {
      if (heads) heads->push_back(head);
    };
    return download::run(j, events, std::make_shared<http::AbortFlag>());
  }
  // The Range headers of the requests for the file, in order (empty for a request without one).
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (auto& r : service().requests(path())) out.push_back(r["headers"].value("range", ""));
    return out;
  }

  fs::path root_, home_, folder_;
  std::string user_, token_, bytes_;
  StandIn::Json file_;
};

TEST_F(DownloadJob, APausedPartFileGoesOnFromWhereItEndsAndIsPlacedUnderItsName) {
  const std::size_t kept = 1024 * 1024 + 5;
  dl_write(folder_ / "movie.mkv.part", std::string_view(bytes_).substr(0, kept));
  auto j = resumed("movie.mkv.part", "movie.mkv");
  dl_write(folder_ / "movie.mkv", "someone else's");  // taken: the next free name
  std::vector<json> heads;
  auto outcome = run(j, &heads);
  ASSERT_TRUE(outcome.value("done", false)) << outcome.dump();
  EXPECT_EQ(outcome["path"], (folder_ / "movie (1).mkv").string());
  EXPECT_EQ(dl_read(folder_ / "movie (1).mkv"), bytes_);
  EXPECT_EQ(dl_read(folder_ / "movie.mkv"), "someone else's");
  EXPECT_FALSE(fs::exists(folder_ / "movie.mkv.part"));
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0]["append"].get<bool>());
}

// The program ended (or a pause came) after the last byte and before the rename: the service answers
// 416 for the bytes after the end, and the file is finished as it stands.
TEST_F(DownloadJob, APartFileThatIsAlreadyWholeIsFinishedOnA416ThatNamesItsSize) {
  dl_write(folder_ / "movie.mkv.part", bytes_);
  auto j = resumed("movie.mkv.part", "movie.mkv");
  auto outcome = run(j);
  ASSERT_TRUE(outcome.value("done", false)) << outcome.dump();
  EXPECT_EQ(outcome["loaded"], bytes_.size());
  EXPECT_EQ(dl_read(folder_ / "movie.mkv"), bytes_);
  EXPECT_FALSE(fs::exists(folder_ / "movie.mkv.part"));
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=" + std::to_string(bytes_.size()) + "-"});
}

// A whole-looking part file of a file the service changed since is not taken: the validator differs,
// the service sends the new file whole and that is what lands.
TEST_F(DownloadJob, AWholeLookingPartFileOfAChangedFileIsDownloadedAgain) {
  dl_write(folder_ / "movie.mkv.part", bytes_);
  auto j = resumed("movie.mkv.part", "movie.mkv");
  auto changed = service().control("PATCH", "/__control/storage/files/" + file_["fileId"].get<std::string>(),
                                   StandIn::Json{{"size", 4096}});
  ASSERT_NE(changed["etag"], file_["etag"]);
  auto outcome = run(j);
  ASSERT_TRUE(outcome.value("done", false)) << outcome.dump();
  EXPECT_EQ(fs::file_size(folder_ / "movie.mkv"), 4096u);
}

// Another user of the shared folder planted a link (or something else) where the part file was; what
// it points at keeps every byte, and nothing is asked of the service.
TEST_F(DownloadJob, APartFileThatIsNoPlainFileOfTheUserIsRefusedAndWhatItPointsAtStays) {
  const fs::path bashrc = home_ / ".bashrc";
  const std::string kept = "export PATH=$HOME/bin:$PATH\n";
  struct Case {
    const char* what;
    bool resume;
    std::function<void(const fs::path& part)> plant;
  };
  const Case cases[] = {
      {"a link, resumed (its size is no offset, nothing is appended)", true,
       [&](const fs::path& part) { fs::create_symlink(bashrc, part); }},
      {"a link, started over (nothing is emptied)", false,
       [&](const fs::path& part) { fs::create_symlink(bashrc, part); }},
      {"a dangling link (nothing is made where it points)", false,
       [&](const fs::path& part) { fs::create_symlink(home_ / "made-by-link", part); }},
      {"a second name of another file", true, [&](const fs::path& part) { fs::create_hard_link(bashrc, part); }},
      {"a pipe", false, [&](const fs::path& part) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
      {"a folder", false, [&](const fs::path& part) { fs::create_directory(part); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dl_write(bashrc, kept);
    const fs::path part = folder_ / "movie.mkv.part";
    fs::remove_all(part);
    c.plant(part);
    auto j = resumed("movie.mkv.part", "movie.mkv");
    if (!c.resume) {  // started over: no validator, the file emptied for the new bytes
      j.validator.reset();
      j.total.reset();
    }
    auto outcome = run(j);
    EXPECT_EQ(outcome.value("error", ""), download::not_a_plain_file("movie.mkv.part")) << outcome.dump();
    EXPECT_TRUE(outcome.value("refused", false));
    EXPECT_EQ(dl_read(bashrc), kept);
    EXPECT_FALSE(fs::exists(home_ / "made-by-link"));
    EXPECT_FALSE(fs::exists(folder_ / "movie.mkv"));
    EXPECT_TRUE(ranges().empty());
  }
}

// A folder download onto a folder another user replaced by a link to a folder of the victim's: nothing
// is written there, and the download says why.
TEST_F(DownloadJob, AFolderDownloadOntoAFolderSwappedForALinkWritesNothingThere) {
  const fs::path autostart = home_ / ".config" / "autostart";
  fs::create_directories(autostart);
  fs::create_directory_symlink(autostart, folder_ / "report");
  for (const char* rel : {"report/run.desktop", "report/sub/run.desktop"}) {
    SCOPED_TRACE(rel);
    auto j = job(rel);
    j.make_folders = true;
    auto outcome = run(j);
    EXPECT_EQ(outcome.value("error", ""), download::behind_link((folder_ / fs::path(rel).parent_path()).string()))
        << outcome.dump();
    EXPECT_TRUE(fs::is_empty(autostart));
  }
  EXPECT_TRUE(ranges().empty());
  // The same download into a real folder lands, its folders made.
  fs::remove(folder_ / "report");
  auto outcome = run([&] {
    auto j = job("report/sub/run.desktop");
    j.make_folders = true;
    return j;
  }());
  ASSERT_TRUE(outcome.value("done", false)) << outcome.dump();
  EXPECT_EQ(dl_read(folder_ / "report" / "sub" / "run.desktop"), bytes_);
}

TEST_F(DownloadJob, ARefusedAnswerIsFinalWithItsStatus) {
  auto j = job("missing.bin");
  j.request.url = service().url("/api/storage/download/no-such-file");
  auto outcome = run(j);
  EXPECT_EQ(outcome.value("status", 0), 404) << outcome.dump();
  EXPECT_EQ(outcome.value("error", ""), "HTTP 404");
}

// The sign-in header goes only to the origin the download was given for: a redirect to another origin
// is followed without it.
TEST_F(DownloadJob, TheCredentialStaysWithItsOriginAcrossARedirect) {
  ostrel::testing::CannedHttp api, elsewhere;
  api.set("/api/storage/download/r", {302, "Location: " + elsewhere.url("/blob/r") + "\r\n", "", 0, 0});
  elsewhere.set("/blob/r", {200, "ETag: \"r\"\r\n", "the bytes", 0, 0});
  auto j = job("r.bin");
  j.request.url = api.url("/api/storage/download/r");
  j.place_as = "r";
  auto outcome = run(j);
  ASSERT_TRUE(outcome.value("done", false)) << outcome.dump();
  EXPECT_EQ(dl_read(folder_ / "r"), "the bytes");
  ASSERT_EQ(api.received().size(), 1u);
  EXPECT_NE(api.received()[0].find("Authorization: Bearer " + token_), std::string::npos);
  ASSERT_EQ(elsewhere.received().size(), 1u);
  EXPECT_EQ(elsewhere.received()[0].find("Authorization"), std::string::npos) << elsewhere.received()[0];
}

TEST(DownloadNames, NumberedFormsKeepTheExtension) {
  EXPECT_EQ(download::numbered("movie.mkv", 1), "movie (1).mkv");
  EXPECT_EQ(download::numbered(".hidden", 2), ".hidden (2)");
  EXPECT_EQ(download::numbered("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(download::numbered(std::string(252, 'a') + ".txt", 999).size(), 255u);
}

}  // namespace
}  // namespace ostrel::shell::download_job_test

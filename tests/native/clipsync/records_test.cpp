/*
 * Checks the decisions and conversions behind clipboard sending and receiving: whether an item may
 * be sent under given settings, which MIME type a path gets, how item records pass between JSON
 * and ClipItem, how data is cut into hashed blocks, and which copied files may be opened. Most
 * tests loop over a table of inputs and expected results, so a new case is usually a new row. The
 * two ClipFiles tests work on real files in a temporary directory named after the process id,
 * which keeps parallel runs apart. They remove it on their last line, so a failed ASSERT leaves it
 * behind.
 */
#include "clipsync/files.h"
#include "clipsync/records.h"
#include "clipsync/send.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

namespace ostrel::clipsync {
namespace {

// Switches default to on, so a case names only what it turns off; being positional, turning files
// off means passing all three. A max_mb of 0 is the unset value, which the cases below expect to
// act as 20.
session::SyncConfig settings(std::uint32_t max_mb, bool text = true, bool image = true, bool file = true) {
  session::SyncConfig cfg;
  cfg.clip_max_mb = max_mb;
  cfg.clip_send_text = text;
  cfg.clip_send_image = image;
  cfg.clip_send_file = file;
  return cfg;
}

// Text is held to a fixed 262144 bytes (256 * 1024), while every other kind is held to the
// megabyte limit. That is why text one byte over is refused even under a 20 MB setting.
TEST(ClipGate, KindSwitchesAndLimits) {
  struct Case {
    const char* what;
    session::SyncConfig cfg;
    const char* kind;
    std::uint64_t size;
    // 0 means the kind is switched off, and then even an empty file is refused. A positive number
    // is the limit in force after the default of 20 and the cap of 50, so a setting of 80 reports
    // 50. Text over its own byte limit still reports the megabyte figure.
    std::optional<std::uint32_t> skipped_limit;  // nothing: allowed
  };
  // Sizes come in pairs around each boundary, because the limit itself is allowed: 20971520 is 20
  // * 1024 * 1024 and passes, 20971521 does not.
  const Case cases[] = {
      {"text at the text limit", settings(0), "text", 262144, std::nullopt},
      {"text one byte over, default MB", settings(0), "text", 262145, 20},
      {"text one byte over, 1 MB limit", settings(1), "text", 262145, 1},
      {"text not measured against MB", settings(1), "text", 200000, std::nullopt},
      {"image at 20 MiB", settings(0), "image", 20971520, std::nullopt},
      {"image one byte over", settings(0), "image", 20971521, 20},
      {"limit above 50 acts as 50", settings(80), "image", 50 * kMiB, std::nullopt},
      {"limit above 50, over 50 MiB", settings(80), "image", 50 * kMiB + 1, 50},
      {"text switched off", settings(0, false), "text", 1, 0},
      {"file switched off, empty file", settings(0, true, true, false), "file", 0, 0},
      {"other kinds follow the file switch", settings(0, true, true, false), "folder", 10, 0},
      {"other kinds follow the MB limit", settings(2), "other", 2 * kMiB + 1, 2},
  };
  for (const auto& c : cases) {
    auto skipped = send_allowed(c.cfg, c.kind, c.size, std::string("a.bin"));
    // A result means refused, nothing means allowed. This has to be an ASSERT, since the lines
    // below dereference both optionals.
    ASSERT_EQ(skipped.has_value(), c.skipped_limit.has_value()) << c.what;
    if (!skipped) continue;
    EXPECT_EQ(skipped->limit_mb, *c.skipped_limit) << c.what;
    EXPECT_EQ(skipped->kind, c.kind) << c.what;
    EXPECT_EQ(skipped->size, c.size) << c.what;
    EXPECT_EQ(to_json(*skipped).dump(),
              json({{"kind", c.kind}, {"size", c.size}, {"limitMb", *c.skipped_limit}, {"name", "a.bin"}}).dump())
        << c.what;
  }
}

// The settings record shows the limit that is applied, not the number stored: 0 reads as 20, 80 is
// cut to 50, and 7 stays as it is.
TEST(ClipSettings, MaxMbReadsAsTheLimitInForce) {
  EXPECT_EQ(settings_json(settings(0))["maxMb"], 20);
  EXPECT_EQ(settings_json(settings(80))["maxMb"], 50);
  EXPECT_EQ(settings_json(settings(7))["maxMb"], 7);
  auto keys = json::array();
  // Held in a named variable because items() only refers to the object; looping over items() of a
  // temporary would read a destroyed value.
  json one = settings_json(settings(1));
  for (auto& [k, v] : one.items()) keys.push_back(k);
  // The keys are collected in iteration order, so this fixes their order as well as their names.
  EXPECT_EQ(keys, json({"autoSend", "autoReceiveFrom", "maxMb", "sendText", "sendImage", "sendFile"}));
}

// The last rows are the ones without a usable extension: no dot, only a leading dot, nothing after
// the dot, a dot that belongs to a directory, or bytes that are not UTF-8. All of them fall back
// to application/octet-stream instead of failing.
TEST(ClipMime, ExtensionOfTheLastComponentFromTheSharedDatabase) {
  // The type follows the extension alone (the part after the last dot), looked up in the desktop's
  // shared MIME database, so that a .tar.gz is a gzip file as its last extension says.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/a/Photo.PNG", "image/png"},
      {"backup.tar.gz", "application/gzip"},
      {"report.pdf", "application/pdf"},
      {"Installer.dmg", "application/x-apple-diskimage"},
      {"book.epub", "application/epub+zip"},
      {"song.flac", "audio/flac"},
      {"film.mkv", "video/x-matroska"},
      {"notes.md", "text/markdown"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"packed.7z", "application/x-7z-compressed"},
      {"README", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"data.unknownext", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"bad.\xff\xfe", "application/octet-stream"},
  };
  for (auto [path, mime] : cases) EXPECT_EQ(mime_of(path), mime) << path;
}

// The rows that matter most are fixed whatever the desktop's database says: Debian's, for one, calls .html
// and .json application/octet-stream by name alone, .js application/javascript and .exe
// application/x-ms-dos-executable. Letter case does not count.
TEST(ClipMime, TheListedRowsComeBeforeTheSharedDatabase) {
  const std::pair<const char*, const char*> rows[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"md", "text/markdown"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"tar", "application/x-tar"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"exe", "application/octet-stream"},
  };
  // Each extension is tried twice, in lower case behind a directory and in capitals as a bare
  // name, so "png" is looked up as /home/a/dosya.png and as DOSYA.PNG.
  for (auto [ext, mime] : rows) {
    std::string lower = std::string("/home/a/dosya.") + ext;
    std::string upper = "Dosya." + std::string(ext);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(mime_of(lower), mime) << lower;
    EXPECT_EQ(mime_of(upper), mime) << upper;
  }
}

// An object may carry unknown keys such as "extra", which are ignored, and a null member such as
// "size" reads as absent.
TEST(ClipItemRecord, ReadsObjectsAndArraysAndNamesTheBadKey) {
  auto full = clip_item_from(json::parse(R"({"id":3,"deviceId":9,"kind":"text","text":"hi","size":null,"extra":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->id, 3);
  EXPECT_FALSE(full->size.has_value());
  EXPECT_EQ(full->text, "hi");
  // Every key is written, absent ones as null, in the record's order.
  EXPECT_EQ(to_json(*full).dump(),
            R"({"id":3,"deviceId":9,"deviceName":null,"kind":"text","mime":null,"fileName":null,"size":null,)"
            R"("hash":null,"createdAt":null,"text":"hi","textTruncated":null,"blocks":null})");
  // The array form goes by position, in the same order as the written keys: the sixth value is
  // fileName and the twelfth is blocks.
  auto array = clip_item_from(json::parse(R"([4,1,"pc","image","image/png","pano.png",10,"h",null,null,null,["b"]])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->file_name, "pano.png");
  EXPECT_EQ(array->blocks, std::vector<std::string>{"b"});

  const std::pair<const char*, const char*> bad[] = {
      {R"({"id":1,"deviceId":2})", "kind"},
      {R"({"deviceId":2,"kind":"text"})", "id"},
      {R"({"id":1,"deviceId":"2","kind":"text"})", "deviceId"},
      {R"({"id":1,"deviceId":2,"kind":"text","blocks":[1]})", "blocks"},
      {R"({"id":1,"deviceId":2,"kind":"text","textTruncated":"yes"})", "textTruncated"},
  };
  for (auto [text, key] : bad) {
    auto r = clip_item_from(json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(key), std::string::npos) << r.error();
  }
  // Anything that is neither an object nor an array is refused, and so is an array of the wrong
  // length.
  EXPECT_FALSE(clip_item_from(json("text")));
  EXPECT_FALSE(clip_item_from(json::array({1, 2})));
}

// The reasons a refused item gives, word for word (the receive path logs them).
TEST(ClipItemRecord, RefusalsInTheirOwnWords) {
  // A null in a required field counts as missing, not as a wrong type. 18446744073709551615 is
  // 2^64 - 1 and must be refused rather than wrap to a negative id. For blocks, the reason names
  // the type of the bad element when the value is an array, and the type of the value itself when
  // it is not.
  const std::pair<json, std::string> cases[] = {
      {json::parse(R"({"id":1,"deviceId":2})"), "missing field `kind`"},
      {json::parse(R"({"id":null,"deviceId":2,"kind":"text"})"), "missing field `id`"},
      {json::parse(R"({"id":1,"deviceId":"2","kind":"text"})"), "invalid type for `deviceId`: string"},
      {json::parse(R"({"id":1.5,"deviceId":2,"kind":"text"})"), "invalid type for `id`: number"},
      {json::parse(R"({"id":18446744073709551615,"deviceId":2,"kind":"text"})"), "invalid type for `id`: number"},
      {json::parse(R"({"id":1,"deviceId":2,"kind":3})"), "invalid type for `kind`: number"},
      {json::parse(R"({"id":1,"deviceId":2,"kind":"text","blocks":[1]})"), "invalid type for `blocks`: number"},
      {json::parse(R"({"id":1,"deviceId":2,"kind":"text","blocks":"b"})"), "invalid type for `blocks`: string"},
      {json::parse(R"({"id":1,"deviceId":2,"kind":"text","textTruncated":"yes"})"),
       "invalid type for `textTruncated`: string"},
      {json::parse(R"({"id":1,"deviceId":2,"kind":"text","size":-1.5})"), "invalid type for `size`: number"},
      {json::parse(R"([1,2,null,null,null,null,null,null,null,null,null,null])"), "missing field `kind`"},
      {json::array({1, 2}), "invalid length 2, expected 12 values"},
      {json("text"), "invalid type: string, expected a clipboard item"},
  };
  for (const auto& [value, reason] : cases) {
    auto r = clip_item_from(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error(), reason) << value.dump();
  }
  // Null members count as absent, and what is written reads back whole.
  ClipItem item{5, 6, "pc", "file", "text/plain", "a.txt", 3, "h", "2026-01-01", std::nullopt, false, {{"b1", "b2"}}};
  // A full round trip, so a field that is written but not read back, or read into the wrong place,
  // shows up as a difference.
  auto back = clip_item_from(to_json(item));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_json(*back), to_json(item));
  EXPECT_EQ(to_json(ClipSkipped{"image", 9, 20, std::nullopt}).dump(),
            R"({"kind":"image","size":9,"limitMb":20,"name":null})");
}

// 4194305 is one byte more than 4 * 1024 * 1024, so the second block holds a single byte and is
// hashed without any padding.
TEST(ClipBlocks, FourMebibyteBlocksAndTheSizeText) {
  EXPECT_TRUE(block_list("").empty());
  std::string data(4194305, 'x');
  auto blocks = block_list(data);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], sha(data.substr(0, 4194304)));
  EXPECT_EQ(blocks[1], sha("x"));
  // Equal blocks are both listed: the list follows the data's order and length and is not a set of
  // distinct hashes.
  std::string twice(2 * 4194304, 'y');
  auto repeated = block_list(twice);
  ASSERT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated[0], repeated[1]);
  // 1572864 is 1.5 * 1048576, so the text counts binary megabytes with one decimal.
  EXPECT_EQ(size_text(1572864), "1.5 MB");
  EXPECT_EQ(size_text(0), "0.0 MB");
}

TEST(ClipFiles, NamesSizesBoundedReadsAndFingerprints) {
  auto dir = std::filesystem::temp_directory_path() / ("clip-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "rapor.txt";
  // The temporary stream closes at the end of the statement, so the ten bytes are in the file
  // before it is opened below.
  std::ofstream(file) << "0123456789";
  EXPECT_EQ(display_name(file), "rapor.txt");
  // The root path has no last component, so a fixed name stands in for it.
  EXPECT_EQ(display_name("/"), "dosya");
  // A byte that is not valid UTF-8 becomes U+FFFD, written here as its three bytes ef bf bd.
  EXPECT_EQ(display_name(std::string("/tmp/ad\xff.txt")), "ad\xef\xbf\xbd.txt");
  auto opened = open_copied(file);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->size, 10u);
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
  auto whole = read_bounded(*opened, 10);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 10u);
  EXPECT_FALSE(read_bounded(*open_copied(file), 9)) << "a file past the limit is refused, not read whole";
  EXPECT_FALSE(open_copied(dir / "yok"));

  // One of the two paths does not exist. It must not make the fingerprint fail or vary between
  // calls.
  auto before = list_fingerprint({file, dir / "yok"});
  EXPECT_EQ(before, list_fingerprint({file, dir / "yok"}));
  // The append takes the size from 10 to 11 bytes, so the fingerprint has to change even if the
  // file's timestamp has not moved on.
  std::ofstream(file, std::ios::app) << "x";
  EXPECT_NE(before, list_fingerprint({file, dir / "yok"})) << "a changed size is a new list";
  std::filesystem::remove_all(dir);
}

// A copied file is sent only as the regular file at its own path: a link put in its place, a link on
// the way in a folder that others may write in, a pipe or a folder is not read.
TEST(ClipFiles, OnlyTheRegularFileAtThePathIsOpened) {
  auto dir = std::filesystem::temp_directory_path() / ("clip-open-" + std::to_string(::getpid()));
  // Leftovers of an earlier run with the same process id would make the link and pipe creation
  // below fail.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "shared");
  std::filesystem::create_directories(dir / "private");
  // Set explicitly because the umask normally strips write access for others from a new directory,
  // and that access is the situation being tested.
  std::filesystem::permissions(dir / "shared", std::filesystem::perms::all);
  std::ofstream(dir / "private/id_ed25519") << "private key";
  std::ofstream(dir / "shared/report.txt") << "report";
  std::filesystem::create_symlink(dir / "private/id_ed25519", dir / "shared/photo.jpg");
  std::filesystem::create_directory_symlink(dir / "private", dir / "shared/album");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "shared/pipe").c_str(), 0600), 0);
  struct Case {
    const char* rel;
    // The text for links is the system's message for ELOOP; the one for pipes and folders is the
    // program's own.
    std::string error;  // empty: opened
  } cases[] = {
      {"shared/report.txt", ""},
      {"shared/photo.jpg", "Too many levels of symbolic links"},
      {"shared/album/id_ed25519", "Too many levels of symbolic links"},
      {"shared/pipe", "sıradan bir dosya değil"},
      {"shared", "sıradan bir dosya değil"},
  };
  for (const auto& c : cases) {
    auto opened = open_copied(dir / c.rel);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << c.rel << ": " << opened.error();
      auto bytes = read_bounded(*opened, 100);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "report");
    } else {
      ASSERT_FALSE(opened) << c.rel << " was opened";
      EXPECT_EQ(opened.error(), c.error) << c.rel;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::clipsync

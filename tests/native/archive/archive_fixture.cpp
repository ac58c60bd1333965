/*
 * Makes files and archives on disk, runs archive commands inside the test process and compares the
 * resulting trees. Fixture programs go through python, which saves its script with write_text and
 * passes a command line to run; write_7z uses libarchive directly. extract is a thin layer over
 * dispatch, whose App and dispatcher live as long as the process, so the tests share them. The
 * helpers that use ASSERT return void, as gtest requires, and a failed ASSERT leaves just the
 * helper while its caller runs on.
 */
#include "archive_fixture.h"
#include "test_paths.h"

#include "app/command_table.h"
#include "base/dispatcher.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

namespace ostrel::archive::testing {

namespace {

class TestApp final : public App {
 public:
  // Events are dropped, yet the handler is told true.
  bool emit(std::string_view, const json&) override { return true; }
  void request_exit(int) override {}
  std::expected<void, std::string> restart() override { return {}; }
  void show_main() override {}
  // Both folders are the system's temporary folder itself, not a TempDir, so a file that a handler
  // puts there is not removed with the test's own folder.
  fs::path data_dir() const override { return fs::temp_directory_path(); }
  fs::path cache_dir() const override { return fs::temp_directory_path(); }
};

// Helpers every fixture program can use.
constexpr std::string_view kPythonPrelude = R"py(
import os, struct, subprocess, sys, zlib, zipfile, tarfile, lzma, bz2, io, time
def sh(cmd):
    subprocess.run(cmd, shell=True, check=True)
def zip_raw(path, entries):
    """entries: (name bytes, method, payload bytes as stored, plain bytes, extra dict)"""
    out = io.BytesIO()
    central = []
    for name, method, payload, plain, opts in entries:
        if isinstance(name, str): name = name.encode()
        flags = opts.get('flags', 0)
        crc = opts.get('crc', zlib.crc32(plain))
        offset = out.tell()
        out.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, 0, 0x21,
                              crc, len(payload), len(plain), len(name), 0))
        out.write(name); out.write(payload)
        attr = opts.get('attr', 0o100644 << 16)
        central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 20, 20, flags, method, 0, 0x21,
                                   crc, len(payload), len(plain), len(name), 0, 0, 0, 0, attr, offset) + name)
    start = out.tell()
    for c in central: out.write(c)
    size = out.tell() - start
    out.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), size, start, 0))
    with open(path, 'wb') as f: f.write(out.getvalue())
)py";

}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's in this string's own buffer, so the string must be
  // writable and path_ is taken from it after the call.
  std::string pattern = (fs::temp_directory_path() / "ostrel-archive-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::path(pattern);
}

TempDir::~TempDir() {
  // The filesystem calls take the error code form because an exception leaving a destructor would
  // end the test program.
  std::error_code ec;
  // Folders made read-only by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so without the second check a link to a folder would change
    // rights outside this tree. The rights are added before the iterator steps into the folder, so
    // one with mode 0 can still be opened.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_7z(const fs::path& path, const std::vector<Row>& rows) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  ASSERT_EQ(archive_write_set_format_7zip(a.get()), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const auto& row : rows) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(e.get(), row.name.c_str());
    if (!row.link.empty()) {
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_symlink(e.get(), row.link.c_str());
    } else {
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_size(e.get(), static_cast<la_int64_t>(row.data.size()));
    }
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_mtime(e.get(), 1'500'000'000, 0);
    ASSERT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK) << archive_error_string(a.get());
    // An entry without data, such as a link or an empty file, is complete with its header.
    if (!row.data.empty()) archive_write_data(a.get(), row.data.data(), row.data.size());
  }
  // Closed by hand because the deleter would close the archive too but discard the result, and a
  // failure to finish the file would pass unseen.
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

// A program ended by a signal has no exit status and gives -1, so a comparison with 0 fails for it
// as well.
int run(const std::string& command_line) {
  int status = std::system(command_line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void python(const fs::path& folder, const std::string& program) {
  // The path is put between single quotes for the shell, so the folder's name must not contain
  // one.
  fs::path script = folder / ".fixture.py";
  write_text(script, std::string(kPythonPrelude) + program);
  // Debian's interpreter directly: version-manager shims add seconds to every fixture.
  std::string interpreter = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  int status = run("cd '" + folder.string() + "' && " + interpreter + " '" + script.string() + "'");
  // Removed before the status is checked, so a failing program leaves no script behind; its dot
  // name would also count as a leftover in tests that look for those.
  fs::remove(script);
  ASSERT_EQ(status, 0) << "fixture program failed:\n" << program;
}

bool have_program(std::string_view name) { return run("command -v " + std::string(name) + " >/dev/null 2>&1") == 0; }

// Missing parent folders are made and an existing file is replaced. The stream closes on return,
// so a command started next reads the full content.
void write_text(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string patterned_bytes(std::size_t size) {
  std::string out;
  out.reserve(size);
  // The fixed seed gives the same bytes on every run, and a shorter result is the beginning of a
  // longer one.
  std::mt19937 gen(7);
  const std::string words[] = {"arşiv ", "zemlor ", "ostrel ", "deflate ", "\n", "0123456789 "};
  while (out.size() < size) out += words[gen() % 6];
  // The last word can overshoot by up to 10 bytes, as the longest has 11; the cut may fall inside
  // the two-byte "ş".
  out.resize(size);
  return out;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

Result dispatch(std::string_view command, const json& args) {
  // Both are built on the first call and kept, so state that a handler leaves in the App is still
  // there for later calls.
  static TestApp app;
  static Dispatcher dispatcher(command_table());
  const CommandRow* row = dispatcher.find(command);
  if (!row) return std::unexpected(command_not_found(command));
  Call call;
  call.name = std::string(command);
  call.payload = args;
  call.app = &app;
  return run_handler(*row, call);
}

Result extract(const fs::path& archive, const fs::path& dest) {
  return dispatch("archive_extract", {{"path", archive.string()}, {"dest", dest.string()}});
}

// Names are compared first, empty folders included, and contents after that. Permissions and times
// are not compared, and a missing root throws from the iterator.
std::string tree_difference(const fs::path& expected, const fs::path& actual) {
  auto names = [](const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
      out.insert(fs::relative(it->path(), root).string());
    return out;
  };
  auto left = names(expected), right = names(actual);
  if (left != right) {
    std::string diff;
    for (const auto& n : left)
      if (!right.contains(n)) diff += " missing " + n;
    for (const auto& n : right)
      if (!left.contains(n)) diff += " extra " + n;
    // With files a and b expected but a and c found, this gives "names differ: missing b extra c".
    return "names differ:" + diff;
  }
  for (const auto& n : left) {
    auto a = expected / n, b = actual / n;
    if (fs::is_symlink(a) != fs::is_symlink(b)) return "link kind differs: " + n;
    if (fs::is_symlink(a)) {
      if (fs::read_symlink(a) != fs::read_symlink(b)) return "link target differs: " + n;
      continue;
    }
    if (fs::is_directory(a) != fs::is_directory(b)) return "type differs: " + n;
    if (fs::is_regular_file(a) && read_text(a) != read_text(b)) return "content differs: " + n;
  }
  return "";
}

// An absolute argument would replace the source folder instead of being joined to it.
fs::path source_path(std::string_view relative) { return fs::path(test_paths::source_dir()) / relative; }

}  // namespace ostrel::archive::testing

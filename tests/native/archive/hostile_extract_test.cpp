// Archives made to harm: links that lead out once other links exist, ZIP directories that show one
// record many times, a disk that fills, stored modes wider than the user's mask, and an archive path
// that is a named pipe.

#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <optional>

namespace ostrel::archive {
namespace {

using namespace testing;

// One entry: kind 'f' file (data), 'd' folder, 'l' symbolic link (data is the target), 'h' hard link.
struct Entry {
  std::string name;
  char kind;
  // Left empty for folders. For a hard link it is the name of an earlier entry.
  std::string data;
};

// Builds a Python list literal, for example [("a", 'l', "b"),]. Common JSON string escapes mean
// the same in Python, so dump() does the quoting of names and contents, and Python accepts the
// trailing comma.
std::string python_rows(const std::vector<Entry>& rows) {
  std::string out = "[";
  for (const auto& r : rows) {
    out += "(" + json(r.name).dump() + ", '" + std::string(1, r.kind) + "', " + json(r.data).dump() + "),";
  }
  return out + "]";
}

// Writes the rows as a ZIP, a TAR or a 7z archive (7z holds only files and links).
void write_archive(const fs::path& dir, const std::string& format, const std::string& file,
                   const std::vector<Entry>& rows) {
  if (format == "7z") {
    std::vector<Row> seven;
    for (const auto& r : rows) {
      // ASSERT needs a function that returns void, and a failure leaves this function but not the
      // calling test.
      ASSERT_TRUE(r.kind == 'f' || r.kind == 'l') << "7z rows are files and links";
      seven.push_back({r.name, r.kind == 'f' ? r.data : "", r.kind == 'l' ? r.data : ""});
    }
    // A Row takes the name, the content and the link target; the one that does not apply to the
    // kind stays empty.
    write_7z(dir / file, seven);
    return;
  }
  if (format == "zip") {
    // The upper 16 bits of external_attr hold the Unix mode, and its file type bits are what makes
    // an entry a link; the link target is then stored as the entry's data. The mode table has no
    // 'h', so hard link rows can be written as TAR only.
    python(dir, "rows = " + python_rows(rows) + "\nwith zipfile.ZipFile('" + file + R"py(', 'w') as z:
    for name, kind, data in rows:
        i = zipfile.ZipInfo(name + ('/' if kind == 'd' else ''))
        i.external_attr = {'f': 0o100644, 'd': 0o40755, 'l': 0o120777}[kind] << 16
        z.writestr(i, data.encode())
)py");
    return;
  }
  // Files take the early continue because they alone carry a data stream. A link stores its target
  // in the header's linkname, and a hard link differs from a symbolic one just in the type.
  python(dir,
         "rows = " + python_rows(rows) + "\nwith tarfile.open('" + file + R"py(', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, kind, data in rows:
        i = tarfile.TarInfo(name); i.mode = 0o644
        if kind == 'f':
            i.size = len(data.encode()); t.addfile(i, io.BytesIO(data.encode())); continue
        if kind == 'd': i.type = tarfile.DIRTYPE; i.mode = 0o755
        if kind == 'l': i.type = tarfile.SYMTYPE; i.linkname = data
        if kind == 'h': i.type = tarfile.LNKTYPE; i.linkname = data
        t.addfile(i)
)py");
}

// symlink_status does not follow the link, so a dangling link counts as present. Plain fs::exists
// would report it as absent and hide a link that should not have been made.
bool exists_as_name(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// Runs the same rows through three formats, as a link's safety can depend on links that come
// later. After extraction it checks the names that must be missing, the contents that must be
// readable, the untouched outside folder and where the links on disk lead.
TEST(HostileLinks, ALinkIsMadeOnlyWhereItLeadsInsideForGood) {
  struct Case {
    const char* what;
    std::vector<Entry> rows;
    std::vector<const char*> absent;                            // names that must not be there afterwards
    std::vector<std::pair<const char*, const char*>> readable;  // name, content read through it
    const char* planted = nullptr;  // a link already in the destination: sub/evil -> outside
  };
  // In the first case "b/b/../../outside" looks as if it stays inside while b does not exist. Once
  // b points to ".", b/b is the destination itself and the two ".." climb two levels above it. The
  // library chain is accepted because the link it meets is the last part of the target, while
  // "d/f.txt" is refused because d, a link from the archive, lies on the way.
  const Case cases[] = {
      {"a link whose climb a later link turns outward",
       {{"a", 'l', "b/b/../../outside"}, {"b", 'l', "."}, {"ok.txt", 'f', "ok"}},
       {"a"},
       {{"ok.txt", "ok"}, {"b/ok.txt", "ok"}}},
      {"the same links in the other order",
       {{"b", 'l', "."}, {"a", 'l', "b/b/../../outside"}, {"ok.txt", 'f', "ok"}},
       {"a"},
       {{"ok.txt", "ok"}}},
      {"an ordinary link to a system folder",
       {{"lib", 'l', "/usr/lib"}, {"readme.txt", 'f', "read me"}},
       {"lib"},
       {{"readme.txt", "read me"}}},
      {"a chain of library links inside",
       {{"lib/libz.so.1.2", 'f', "zlib"}, {"lib/libz.so", 'l', "libz.so.1"}, {"lib/libz.so.1", 'l', "libz.so.1.2"}},
       {},
       {{"lib/libz.so", "zlib"}, {"lib/libz.so.1", "zlib"}}},
      {"a link that a later link points through a planted one",
       {{"a", 'l', "m/evil/secret"}, {"m", 'l', "sub"}},
       {"a"},
       {},
       "sub/evil"},
      {"a link through a link the archive made",
       {{"d", 'l', "real"}, {"real/f.txt", 'f', "f"}, {"via", 'l', "d/f.txt"}},
       {"via"},
       {{"d/f.txt", "f"}}},
  };
  for (const char* format : {"zip", "tar", "7z"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(format) + ": " + c.what);
      TempDir dir;
      fs::create_directories(dir / "outside");
      write_text(dir / "outside/secret", "secret");
      fs::path dest = dir / "dest";
      // The planted link has to be there before the extraction. With m pointing to sub,
      // "m/evil/secret" would reach outside/secret through it, although no name in the archive
      // mentions outside.
      if (c.planted) {
        fs::create_directories((dest / c.planted).parent_path());
        fs::create_directory_symlink(dir / "outside", dest / c.planted);
      }
      std::string file = std::string("links.") + format;
      write_archive(dir.path(), format, file, c.rows);
      auto r = extract(dir / file, dest);
      ASSERT_TRUE(r) << r.error();
      for (const char* name : c.absent) EXPECT_FALSE(exists_as_name(dest / name)) << name << " was made";
      for (const auto& [name, content] : c.readable) EXPECT_EQ(read_text(dest / name), content) << name;
      EXPECT_EQ(read_text(dir / "outside/secret"), "secret");
      // Counts the names in outside, so a stray file written there fails the test even when secret
      // is intact.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
      // Whatever link was made leads inside.
      for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
        // The recursive iterator does not descend through links to folders by default, so a link
        // such as b to "." is visited once and causes no endless walk.
        if (!it->is_symlink()) continue;
        if (c.planted && it->path() == dest / c.planted) continue;
        std::error_code ec;
        // canonical resolves the whole chain of links and sets ec when the target does not exist.
        auto target = fs::canonical(it->path(), ec);
        if (ec) continue;  // dangling inside
        // Both sides are canonical, so a link in the temporary path itself does not distort the
        // result. A target in lib gives "lib/libz.so.1.2", and one in the outside folder gives
        // "../outside", whose first part is "..". The empty test comes first because an empty path
        // has no first part to look at.
        auto inside = target.lexically_relative(fs::canonical(dest));
        EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << it->path() << " leads to " << target;
      }
    }
  }
}

TEST(HostileLinks, ATarHardLinkToALinkIsJudgedWhereTheCopyLands) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  write_archive(dir.path(), "tar", "hard.tar",
                {{"x.txt", 'f', "x"},
                 {"d/", 'd', ""},
                 {"d/up", 'l', "../x.txt"},
                 {"h", 'h', "d/up"},
                 {"d/again", 'h', "d/up"},
                 {"lib", 'l', "/usr/lib"},
                 {"lib-again", 'h', "lib"}});
  auto r = extract(dir / "hard.tar", dir / "dest");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(dir / "dest/d/up"), "x");
  // At the top, "../x.txt" would lead out of the folder: that copy is not made.
  EXPECT_FALSE(exists_as_name(dir / "dest/h"));
  // In the same folder the copy means the same and is made.
  EXPECT_EQ(read_text(dir / "dest/d/again"), "x");
  // A second name of a link that was skipped is skipped with it.
  EXPECT_FALSE(exists_as_name(dir / "dest/lib"));
  EXPECT_FALSE(exists_as_name(dir / "dest/lib-again"));
}

// A central directory whose entries overlap, written byte by byte.
constexpr std::string_view kRawZip = R"py(
def local(name, data, size=None):
    size = len(data) if size is None else size
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, zlib.crc32(data), size, size, len(name), 0) + name + data
def central(name, data, offset, size=None):
    size = len(data) if size is None else size
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 20, 20, 0, 0, 0, 0x21, zlib.crc32(data),
                       size, size, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
def write_zip(path, locals_, centrals):
    body = b''.join(locals_); start = len(body); cd = b''.join(centrals)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(centrals), len(centrals), len(cd), start, 0)
    open(path, 'wb').write(body + cd + end)
data = b'A' * 100_000
write_zip('many-views.zip', [local(b'a', data)], [central(b'a', data, 0) for _ in range(50)])
write_zip('renamed.zip', [local(b'first.txt', b'x')], [central(b'other.txt', b'x', 0)])
write_zip('into-directory.zip', [local(b'a', b'abc')], [central(b'a', b'abc', 0, size=60)])
inner = local(b'b', data)
write_zip('nested.zip', [local(b'a', inner)], [central(b'a', inner, 0), central(b'b', data, 30 + 1)])
write_zip('fine.zip', [local(b'a', b'abc'), local(b'b', b'de')], [central(b'a', b'abc', 0), central(b'b', b'de', 30 + 1 + 3)])
)py";

// The 50 records of many-views.zip share one local entry and would turn 100,000 stored bytes into
// 5,000,000. In nested.zip the entry b lies inside the data of a, which starts at 30 + 1 = 31. In
// into-directory.zip the data also starts at 31 and claims 60 bytes, but the central directory
// begins at 34.
TEST(HostileZip, OverlappingOrRenamedEntriesAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  python(dir.path(), std::string(kRawZip));
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"many-views.zip", "invalid Zip archive: Overlapping entries"},
      {"nested.zip", "invalid Zip archive: Overlapping entries"},
      {"renamed.zip", "invalid Zip archive: Local file name differs from the central directory"},
      {"into-directory.zip", "invalid Zip archive: Entry overlaps the central directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path dest = dir / (std::string("out-") + c.file);
    auto r = extract(dir / c.file, dest);
    ASSERT_FALSE(r) << "answered " << r->dump();
    EXPECT_EQ(r.error(), c.error);
    // is_empty throws for a missing path, so this also expects the destination folder to exist: it
    // may be created, but nothing may be put in it.
    EXPECT_TRUE(fs::is_empty(dest));
    // Listing has to refuse with the same text, so the check cannot sit in the extraction alone.
    auto listed = dispatch("archive_list", {{"path", (dir / c.file).string()}});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.error);
  }
  // The counterpart that must pass: a takes bytes 0 to 33 and b starts at 34, so the entries touch
  // without overlapping.
  auto fine = extract(dir / "fine.zip", dir / "fine");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(read_text(dir / "fine/a"), "abc");
  EXPECT_EQ(read_text(dir / "fine/b"), "de");
}

// A folder that can hold only a little: a small tmpfs where this process may mount one, else a cap on
// the size of any file this process writes (the kernel then refuses the write with EFBIG).
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    // Mounting needs a privilege that ordinary test runs lack; a failure here is expected and
    // leads to the file size cap below.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0) {
      mounted_ = true;
      return;
    }
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Just the soft limit is lowered, because an unprivileged process may raise it again up to the
    // hard limit, as the destructor does. A write beyond the limit also sends SIGXFSZ, which ends
    // the process by default; with the signal ignored, the write fails with EFBIG and the
    // extraction can report it.
    rlimit capped = saved_;
    capped.rlim_cur = 256 * 1024;
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  // Undoes whichever measure the constructor took. MNT_DETACH takes the folder out of the tree
  // even while something still uses it.
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    else ::setrlimit(RLIMIT_FSIZE, &saved_);
  }
  // The two measures fail with different errno values, ENOSPC and EFBIG, so the expected text
  // depends on which one is active.
  const char* full_text() const {
    return mounted_ ? "i/o error: No space left on device" : "i/o error: File too large";
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
  // Holds the earlier limit only when the mount failed; otherwise it stays zeroed and is not
  // applied.
  rlimit saved_{};
};

TEST(HostileExtract, AFullDiskRemovesTheEntryBeingWrittenAndKeepsTheOnesBefore) {
  TempDir dir;
  // 1,048,576 bytes, four times what the small disk takes, so writing has to fail partway through
  // this entry.
  const std::string big = patterned_bytes(1 << 20);
  write_archive(dir.path(), "zip", "full.zip",
                {{"first.txt", 'f', "first"}, {"big.bin", 'f', big}, {"after.txt", 'f', "a"}});
  write_archive(dir.path(), "tar", "full.tar",
                {{"first.txt", 'f', "first"}, {"big.bin", 'f', big}, {"after.txt", 'f', "a"}});
  for (const char* archive : {"full.zip", "full.tar"}) {
    SCOPED_TRACE(archive);
    fs::path folder = dir / (std::string("small-") + archive);
    // Created after both archives are written, since the size cap covers the whole process and its
    // children and would stop a 1 MiB archive too. It is destroyed at the end of the round, before
    // TempDir goes, so the mount is gone when the folder is removed.
    SmallDisk disk(folder);
    auto r = extract(dir / archive, folder / "out");
    ASSERT_FALSE(r) << "answered " << r->dump();
    EXPECT_EQ(r.error(), disk.full_text());
    // Failure is not a rollback: what was finished earlier stays, the broken file is removed, and
    // entries behind it are not reached.
    EXPECT_EQ(read_text(folder / "out/first.txt"), "first");
    EXPECT_FALSE(exists_as_name(folder / "out/big.bin")) << "the half-written file stayed";
    EXPECT_FALSE(exists_as_name(folder / "out/after.txt"));
  }
}

TEST(HostileExtract, StoredModesGoThroughTheUmask) {
  TempDir dir;
  python(dir.path(), R"py(
with zipfile.ZipFile('wide.zip', 'w') as z:
    d = zipfile.ZipInfo('open/'); d.external_attr = 0o40777 << 16; z.writestr(d, b'')
    f = zipfile.ZipInfo('open/run.sh'); f.external_attr = 0o100777 << 16; z.writestr(f, b'#!/bin/sh\n')
with tarfile.open('wide.tar', 'w') as t:
    i = tarfile.TarInfo('open/run.sh'); i.mode = 0o777; i.size = 3; t.addfile(i, io.BytesIO(b'abc'))
    d = tarfile.TarInfo('open'); d.type = tarfile.DIRTYPE; d.mode = 0o777; t.addfile(d)
)py");
  // The umask belongs to the whole process, so it is restored before the first ASSERT, which could
  // leave the test early and pass a changed mask on to later tests.
  mode_t saved = ::umask(022);
  auto zip = extract(dir / "wide.zip", dir / "zip");
  auto tar = extract(dir / "wide.tar", dir / "tar");
  ::umask(027);
  // A second mask on the same archive shows that the mask in force at the time of extraction
  // counts.
  auto zip_027 = extract(dir / "wide.zip", dir / "zip-027");
  ::umask(saved);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_TRUE(tar) << tar.error();
  ASSERT_TRUE(zip_027) << zip_027.error();
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // Drops the file type bits but keeps setuid, setgid and sticky, so one of these left on would
    // fail the comparison.
    return st.st_mode & 07777;
  };
  // 0777 without the bits of 022 is 0755, and without those of 027 it is 0750.
  EXPECT_EQ(mode(dir / "zip/open/run.sh"), 0755u);
  EXPECT_EQ(mode(dir / "zip/open"), 0755u);
  EXPECT_EQ(mode(dir / "tar/open/run.sh"), 0755u);
  EXPECT_EQ(mode(dir / "zip-027/open/run.sh"), 0750u);
  EXPECT_EQ(mode(dir / "zip-027/open"), 0750u);
}

// Opening a pipe for reading normally waits until a writer opens it. There is none here, so a
// reader that opens the path without checking its type first would hang instead of failing.
TEST(HostileExtract, ANamedPipeAsArchiveIsRefusedAtOnce) {
  TempDir dir;
  for (const char* name : {"pipe.zip", "pipe.tar", "pipe.tar.gz", "pipe.7z", "pipe.rar"}) {
    SCOPED_TRACE(name);
    fs::path pipe = dir / name;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The message carries the path as the caller gave it; for the linked device below that is the
    // link's name, not /dev/zero.
    const std::string refusal = "Arşiv dosyası normal bir dosya değil: " + pipe.string();
    auto listed = dispatch("archive_list", {{"path", pipe.string()}});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), refusal);
    auto extracted = extract(pipe, dir / "out");
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), refusal);
  }
  // A device is refused the same way, also when a link with an archive's name leads to it.
  fs::create_symlink("/dev/zero", dir / "device.zip");
  auto device = dispatch("archive_list", {{"path", (dir / "device.zip").string()}});
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "Arşiv dosyası normal bir dosya değil: " + (dir / "device.zip").string());
}

}  // namespace
}  // namespace ostrel::archive

/*
 * Opens, lists and changes folders and their entries through descriptors, and hands back the errno
 * of a failed system call inside a std::expected. A Folder comes from open_root or open_chosen for
 * a path, or from open_below for a relative one; its other methods then pass the held descriptor
 * and a checked plain name to an *at call. open_below tries the kernel's single call first and
 * walks name by name when that gives no final answer, while a process-wide flag remembers that the
 * call cannot be used. write_whole and remove_tree are built from these smaller steps.
 */
#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <climits>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>

namespace ostrel::held {
namespace fs = std::filesystem;
namespace {

// Walking takes only the right to pass through a folder, not to read it.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A string_view need not end in NUL, which the system calls require. The copy lives until the end
// of the full expression that uses its c_str().
std::string name_text(std::string_view name) { return std::string(name); }

// A name that failed to open as a folder: ELOOP when a link is there (the walk's O_PATH opens report a
// link as no folder), the error itself otherwise.
int folder_error(int at, const char* name, int error) {
  // Only ENOTDIR is ambiguous: O_NOFOLLOW with O_PATH stops at the link itself, which O_DIRECTORY
  // then turns down as no folder. Others, such as ENOENT or EACCES, pass through.
  if (error != ENOTDIR) return error;
  struct stat st {};
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return error;
}

// The kernel's own walk below a folder (Linux 5.6 and later): one call, refused on any link and on any
// way out. Answers ENOSYS where it is not there or not allowed, and the walk then goes name by name.
std::atomic<bool> no_openat2{false};

// Needs a non-empty relative path. ENOSYS tells open_below to walk by names, now and in later
// calls; other errors concern this path alone.
std::expected<UniqueFd, int> resolve_beneath(int at, const char* rel) {
  // Relaxed order is enough: the flag guards no other data, and a thread that sees it late just
  // makes one more failing call.
  if (no_openat2.load(std::memory_order_relaxed)) return std::unexpected(ENOSYS);
#ifdef SYS_openat2
  // Must start zeroed: the kernel refuses a mode without O_CREAT.
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(kWalkFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, at, rel, &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    const int error = errno;
    if (error == EINTR) continue;
    // EAGAIN: a rename raced the walk; the walk by names gives a definite answer.
    if (error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL) {
      // These errors speak about the call, not the path: a system call filter may answer EPERM,
      // and a kernel that does not know the structure or its flags E2BIG or EINVAL. Later walks
      // skip the call.
      no_openat2.store(true, std::memory_order_relaxed);
      return std::unexpected(ENOSYS);
    }
    return std::unexpected(error);
  }
#else
  (void)at;
  (void)rel;
  return std::unexpected(ENOSYS);
#endif
}

// Splits a relative path and refuses it whole when one part is not plain: "a/b/" gives a and b,
// "a/../b" gives EINVAL. An empty path gives an empty list, which open_below takes as the folder
// itself.
std::expected<std::vector<std::string>, int> names_of(const fs::path& rel) {
  if (rel.is_absolute()) return std::unexpected(EINVAL);
  std::vector<std::string> names;
  for (const auto& part : rel) {
    const std::string& name = part.native();
    if (name.empty()) continue;  // a trailing separator
    if (!is_plain_name(name)) return std::unexpected(EINVAL);
    names.push_back(name);
  }
  return names;
}

// The names of a path in order, "." and empty ones left out ("..", kept, is the walk's matter).
void push_names(std::deque<std::string>& todo, const std::string& path) {
  // Collected apart and then put in front, so that a link's target is walked before what followed
  // the link: with c still waiting, the target "x/./y" makes the queue x, y, c.
  std::deque<std::string> names;
  std::size_t i = 0;
  // The step past each separator ends the loop: for "a/b", of size 3, i is 0, 2 and then 4.
  while (i <= path.size()) {
    auto end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(i, end - i);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    i = end + 1;
  }
  todo.insert(todo.begin(), names.begin(), names.end());
}

}  // namespace

// Resolves links itself, with a queue of names still to walk, because the folder that holds a link
// must be checked before the link is followed.
std::expected<Folder, int> Folder::open_chosen(const fs::path& path, Make make) {
  // A NUL would end a name early in c_str(), and another folder than the given one would be
  // opened.
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  // The folders walked so far, from "/" down, so that ".." goes back to the folder walked through.
  std::vector<UniqueFd> walked;
  walked.emplace_back(::open("/", kWalkFlags));
  if (!walked.back()) return std::unexpected(errno);
  std::deque<std::string> todo;
  push_names(todo, path.native());
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == "..") {
      // At "/" a ".." stays there, as in the kernel's own walk; the first descriptor is never
      // dropped.
      if (walked.size() > 1) walked.pop_back();
      continue;
    }
    const int at = walked.back().get();
    UniqueFd next(::openat(at, name.c_str(), kWalkFlags));
    if (!next && errno == ENOENT && make == Make::Missing) {
      // EEXIST means that another process was faster; the open below then decides whether its
      // entry is a folder. A dangling link does not get here, since it fails with ENOTDIR, not
      // ENOENT.
      if (::mkdirat(at, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(errno);
      next.reset(::openat(at, name.c_str(), kWalkFlags));
    }
    if (next) {
      walked.push_back(std::move(next));
      continue;
    }
    const int error = folder_error(at, name.c_str(), errno);
    if (error != ELOOP) return std::unexpected(error);
    // The count runs over the whole walk, so links that lead in a circle end it: 40 are followed,
    // the next one answers ELOOP.
    if (others_may_change(at) || ++links > 40) return std::unexpected(ELOOP);
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(at, name.c_str(), target, sizeof target);
    if (length < 0) return std::unexpected(errno);
    // readlinkat cuts a long target short without an error, so a full buffer counts as cut. It
    // writes no NUL either, hence the explicit length below.
    if (static_cast<std::size_t>(length) >= sizeof target) return std::unexpected(ENAMETOOLONG);
    const std::string way(target, static_cast<std::size_t>(length));
    // An absolute target starts again from the kept "/" descriptor. A relative one goes on from
    // the folder that holds the link, which is still the last in the list.
    if (way.starts_with('/')) walked.resize(1);
    push_names(todo, way);
  }
  return Folder(std::move(walked.back()));
}

bool others_may_change(int folder) {
  struct stat st {};
  // A folder that cannot be examined counts as changeable, so open_chosen refuses links in it.
  if (::fstat(folder, &st) != 0) return true;
  // A folder of root's with mode 0755 gives false, the user's own with 0775 gives true. The sticky
  // bit makes no difference: 1777 gives true.
  return (st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Turning the walk on also forgets an earlier failure of the call, so the next walk tries it
// again.
void use_kernel_walk(bool use) { no_openat2.store(!use, std::memory_order_relaxed); }

// Keeps each *at call inside the held folder: a "..", or a "/" within the name, could lead out of
// it, and a leading "/" would make the call ignore the descriptor.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<Folder, int> Folder::open_root(const fs::path& path, Make make) {
  if (path.empty()) return std::unexpected(ENOENT);
  // Without O_NOFOLLOW, unlike kWalkFlags, so a last name that is a link opens the folder it leads
  // to.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd) return Folder(std::move(fd));
  if (errno != ENOENT || make == Make::No) return std::unexpected(errno);
  // make_folders builds its codes from errno values in the generic category, so value() is an
  // errno like the other errors here.
  if (auto failed = files::make_folders(path, files::FolderMode::Shared)) return std::unexpected(failed.value());
  fd.reset(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return Folder(std::move(fd));
}

std::expected<Folder, int> Folder::open_below(const fs::path& rel, Make make) const {
  auto names = names_of(rel);
  if (!names) return std::unexpected(names.error());
  if (names->empty()) {
    // Opening "." gives a descriptor of its own for the same folder, so the result does not depend
    // on how long this Folder lives.
    UniqueFd again(::openat(fd(), ".", kWalkFlags));
    if (!again) return std::unexpected(errno);
    return Folder(std::move(again));
  }
  // The common case, every folder there: the kernel's walk in one call.
  std::string joined;
  // Built from the checked names, so separators are single and none trails: a and b give "a/b".
  for (const auto& name : *names) joined += (joined.empty() ? "" : "/") + name;
  auto direct = resolve_beneath(fd(), joined.c_str());
  if (direct) return Folder(std::move(*direct));
  switch (direct.error()) {
    case ENOENT:
      // Final when nothing may be made; otherwise the walk below starts again from this folder and
      // makes what is missing.
      if (make == Make::No) return std::unexpected(ENOENT);
      break;
    case ENOSYS:   // no such call here
    case EAGAIN:   // a rename meanwhile
    case ELOOP:    // a link on the way, or
    case ENOTDIR:  // something else: which one is told below
      break;
    default: return std::unexpected(direct.error());
  }

  // Name by name, making what is missing; ELOOP and ENOTDIR are found again here and told apart.
  UniqueFd at(::openat(fd(), ".", kWalkFlags));
  if (!at) return std::unexpected(errno);
  // Folders made before a failure further down stay where they are.
  for (const auto& name : *names) {
    UniqueFd next(::openat(at.get(), name.c_str(), kWalkFlags));
    if (!next && errno == ENOENT && make == Make::Missing) {
      if (::mkdirat(at.get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(errno);
      next.reset(::openat(at.get(), name.c_str(), kWalkFlags));
    }
    if (!next) return std::unexpected(folder_error(at.get(), name.c_str(), errno));
    at = std::move(next);
  }
  return Folder(std::move(at));
}

std::expected<struct stat, int> Folder::look(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  struct stat st {};
  if (::fstatat(fd(), name_text(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return st;
}

std::expected<UniqueFd, int> Folder::open_file(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  // O_NOFOLLOW guards only the last name of a path, which suffices because the name has no "/".
  // The kind of entry is not checked here, unlike in open_regular.
  UniqueFd file(::openat(fd(), name_text(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(errno);
  return file;
}

std::expected<UniqueFd, int> Folder::open_regular(std::string_view name, struct stat* st) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  // Without O_NONBLOCK, opening a FIFO that someone put in the file's place would wait for a writer.
  UniqueFd file(::openat(fd(), name_text(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(errno);
  struct stat seen {};
  // Asks the open descriptor, not the name, so the answer holds for the very file that is returned
  // even if the entry is swapped meanwhile.
  if (::fstat(file.get(), &seen) != 0) return std::unexpected(errno);
  if (!S_ISREG(seen.st_mode)) return std::unexpected(EINVAL);
  if (st) *st = seen;
  return file;
}

std::expected<UniqueFd, int> Folder::create_file(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  // An existing file is emptied by the open itself and keeps its mode; kFileMode counts only for a
  // new one.
  UniqueFd file(
      ::openat(fd(), name_text(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!file) return std::unexpected(errno);
  return file;
}

std::expected<void, int> Folder::rename(std::string_view name, const Folder& to, std::string_view to_name,
                                        Replace replace) const {
  if (!is_plain_name(name) || !is_plain_name(to_name)) return std::unexpected(EINVAL);
  // With the flag the kernel tests for the target and renames in one step, so nothing can appear
  // in between.
  const unsigned flags = replace == Replace::No ? RENAME_NOREPLACE : 0;
  if (::renameat2(fd(), name_text(name).c_str(), to.fd(), name_text(to_name).c_str(), flags) != 0)
    return std::unexpected(errno);
  return {};
}

std::expected<void, int> Folder::remove_file(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  if (::unlinkat(fd(), name_text(name).c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> Folder::remove_folder(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  if (::unlinkat(fd(), name_text(name).c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
  return {};
}

// Unlike the walks with Make::Missing, this passes EEXIST on, so success means that the folder is
// new.
std::expected<void, int> Folder::make_folder(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  if (::mkdirat(fd(), name_text(name).c_str(), kFolderMode) != 0) return std::unexpected(errno);
  return {};
}

std::expected<UniqueFd, int> Folder::open_regular(std::string_view name, int flags, mode_t mode, Owner owner) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  // Held back until the end: given to the open, it would empty a file before its kind and owner
  // are known. ftruncate needs a descriptor open for writing, so O_TRUNC must come with such an
  // access mode.
  const bool truncate = (flags & O_TRUNC) != 0;
  const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  UniqueFd file(::openat(fd(), name_text(name).c_str(), open_flags, mode));
  if (!file) {
    // A folder opened for writing answers EISDIR, a pipe without a reader ENXIO: neither is a file.
    const int error = errno;
    struct stat st {};
    if ((error == EISDIR || error == ENXIO) &&
        ::fstatat(fd(), name_text(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode))
      return std::unexpected(kNotOwnRegularFile);
    return std::unexpected(error);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode) || (owner == Owner::Me && st.st_uid != ::geteuid()))
    return std::unexpected(kNotOwnRegularFile);
  if ((flags & O_NONBLOCK) == 0) {
    // O_NONBLOCK served the open alone. The flags are read first so that others, such as O_APPEND,
    // survive.
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  }
  if (truncate && ::ftruncate(file.get(), 0) != 0) return std::unexpected(errno);
  return file;
}

std::expected<void, int> Folder::write_whole(std::string_view name, std::string_view bytes, mode_t mode) const {
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  if (auto there = look(name)) {
    // An absent entry is the one failed look that lets the writing go on.
    if (!S_ISREG(there->st_mode) || there->st_uid != ::geteuid()) return std::unexpected(kNotOwnRegularFile);
  } else if (there.error() != ENOENT) {
    return std::unexpected(there.error());
  }
  // Shared by all threads, so two writers in one process never try the same number until it wraps;
  // the process id keeps processes apart.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  UniqueFd file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    // A short name of its own: the target's name may already be as long as a name can be.
    temp = ".ostrel-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(std::random_device{}() % 100000) + ".tmp";
    // O_EXCL fails on a taken name, even a link, so the file is surely new; EEXIST leads to
    // another attempt. Mode 0600 keeps others out until fchmod.
    file.reset(::openat(fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST) return std::unexpected(errno);
  }
  if (!file) return std::unexpected(EEXIST);
  // Takes the error by value, before the close and the unlink can change errno.
  auto fail = [&](int error) -> std::expected<void, int> {
    file.reset();
    ::unlinkat(fd(), temp.c_str(), 0);
    return std::unexpected(error);
  };
  // fchmod, unlike the mode of creation, is not narrowed by the umask; the caller's mode already is.
  if (::fchmod(file.get(), mode) != 0) return fail(errno);
  if (auto written = fd::write_all(file.get(), bytes); !written) return fail(written.error());
  // The bytes must reach the disk before the rename, or a crash could leave the name on an empty
  // or partial file.
  if (::fsync(file.get()) != 0) return fail(errno);
  // Some file systems report a failed write only at close, so this is checked while the old file
  // is still in place.
  if (auto closed = file.close(); !closed) return fail(closed.error());
  if (::renameat(fd(), temp.c_str(), fd(), name_text(name).c_str()) != 0) return fail(errno);
  return {};
}

std::expected<struct stat, int> Folder::status() const {
  struct stat st {};
  if (::fstat(fd(), &st) != 0) return std::unexpected(errno);
  return st;
}

std::expected<void, int> remove_tree(const Folder& folder, std::string_view name) {
  auto seen = folder.look(name);
  if (!seen) return std::unexpected(seen.error());
  if (!S_ISDIR(seen->st_mode)) return folder.remove_file(name);
  // If the folder was swapped for a link since the look, this fails with ELOOP instead of emptying
  // the link's target. Each level of the recursion holds its folder open until it is empty.
  auto below = folder.open_below(std::string(name), Make::No);
  if (!below) return std::unexpected(below.error());
  auto listed = below->entries();
  if (!listed) return std::unexpected(listed.error());
  for (const auto& entry : *listed) {
    auto removed = remove_tree(*below, entry.name);
    // An entry that someone else removed meanwhile is no failure. Any other error ends the work,
    // and what is already removed stays removed.
    if (!removed && removed.error() != ENOENT) return removed;
  }
  return folder.remove_folder(name);
}

std::string not_own_file_text(std::string_view path) {
  return std::string(path) + ": sıradan bir dosya değil ya da başkasına ait";
}

std::expected<std::vector<Entry>, int> Folder::entries() const {
  // Listing needs a descriptor opened for reading; the held one only passes through.
  int readable = ::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return std::unexpected(errno);
  // From here on the stream owns the descriptor and closedir closes it; only when this fails is it
  // closed by hand.
  DIR* dir = ::fdopendir(readable);
  if (!dir) {
    const int error = errno;
    ::close(readable);
    return std::unexpected(error);
  }
  std::vector<Entry> out;
  int error = 0;
  for (;;) {
    // readdir gives null both at the end and on an error, and only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Entry::Kind kind = Entry::Kind::Other;
    unsigned char type = entry->d_type;
    // Some file systems leave the type out. If the entry is gone by the time it is looked up, it
    // is listed as Other.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_REG) kind = Entry::Kind::File;
    else if (type == DT_DIR) kind = Entry::Kind::Folder;
    else if (type == DT_LNK) kind = Entry::Kind::Link;
    out.push_back(Entry{std::string(name), kind});
  }
  ::closedir(dir);
  // A listing cut short by an error is dropped, not passed off as complete.
  if (error != 0) return std::unexpected(error);
  return out;
}

}  // namespace ostrel::held

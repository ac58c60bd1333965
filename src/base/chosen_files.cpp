/*
 * Remembers files by what stat says of them and gives out short handles in place of paths. chose
 * records device, inode, size and modification time; find and open compare these with the file on
 * disk again and refuse it when any differs. entries_, dropped_ and next_ are guarded by mutex_,
 * which is held for work in memory and not during file system calls.
 */
#include "base/chosen_files.h"

#include "base/record.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

namespace ostrel {
namespace {

std::int64_t mtime_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool same(const struct stat& st, const ChosenFile& file) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == file.device &&
         static_cast<std::uint64_t>(st.st_ino) == file.inode && static_cast<std::uint64_t>(st.st_size) == file.size &&
         mtime_of(st) == file.mtime_ns;
}

}  // namespace

json to_json(const ChosenFileView& view) {
  static const auto fields = std::tuple{
      record::required("handle", &ChosenFileView::handle), record::required("name", &ChosenFileView::name),
      record::required("size", &ChosenFileView::size), record::required("modified", &ChosenFileView::modified)};
  return record::write(view, fields);
}

// Division rounds towards zero, so a negative time with a remainder is taken one lower: -1 ns
// gives -1 ms, while -1,000,000 ns stays at -1 ms.
json to_json(const ChosenFile& file) {
  // Floor division: a File's lastModified is the time in whole milliseconds.
  std::int64_t ms = file.mtime_ns / 1'000'000 - (file.mtime_ns % 1'000'000 < 0 ? 1 : 0);
  return to_json(ChosenFileView{file.handle, file.name, file.size, ms});
}

std::string changed_choice_text(const std::string& name) { return "Dosya seçildikten sonra değişti: " + name; }

std::vector<ChosenFile> ChosenFiles::chose(const std::vector<std::filesystem::path>& paths) {
  std::vector<ChosenFile> made;
  for (const auto& path : paths) {
    struct stat st {};
    // Paths that cannot be examined or are not regular files are left out silently, so the result
    // may be shorter than the input. stat follows symbolic links, so the target is what gets
    // recorded.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ChosenFile file;
    file.path = path;
    file.name = path.filename().string();
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.mtime_ns = mtime_of(st);
    file.device = static_cast<std::uint64_t>(st.st_dev);
    file.inode = static_cast<std::uint64_t>(st.st_ino);
    made.push_back(std::move(file));
  }
  std::lock_guard lock(mutex_);
  for (auto& file : made) {
    // The loop works on references, so the returned list carries the same handles as the stored
    // copies. next_ only counts up, so a handle that has fallen out of entries_ is not given to
    // another file.
    file.handle = "f" + std::to_string(++next_);
    entries_.push_back(file);
    if (entries_.size() > kKept) entries_.pop_front();
  }
  return made;
}

void ChosenFiles::drop_began() {
  std::lock_guard lock(mutex_);
  dropped_.clear();
}

std::vector<ChosenFile> ChosenFiles::dropped(const std::vector<std::filesystem::path>& paths) {
  // chose takes mutex_ itself, so it has to run before the lock below.
  auto made = chose(paths);
  std::lock_guard lock(mutex_);
  dropped_ = made;
  return made;
}

std::vector<ChosenFile> ChosenFiles::take_dropped() {
  std::lock_guard lock(mutex_);
  // Taking and emptying happen under one lock, so a drop is handed out once.
  return std::exchange(dropped_, {});
}

std::vector<ChosenFile> ChosenFiles::list() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::expected<ChosenFile, std::string> ChosenFiles::find(const std::string& handle) const {
  ChosenFile file;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ChosenFile& f) { return f.handle == handle; });
    if (it == entries_.end()) return std::unexpected(kUnknownChoiceText);
    // The entry is copied so that the lock can go before stat, which may be slow, and so that a
    // later removal from entries_ does no harm.
    file = *it;
  }
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0 || !same(st, file)) return std::unexpected(changed_choice_text(file.name));
  return file;
}

std::expected<OpenedChoice, std::string> ChosenFiles::open(const std::string& handle) const {
  auto file = find(handle);
  if (!file) return std::unexpected(file.error());
  UniqueFd fd(::open(file->path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // The file existed when find looked, so its absence now is reported as a change.
    if (errno == ENOENT) return std::unexpected(changed_choice_text(file->name));
    return std::unexpected(std::string(std::strerror(errno)));
  }
  // The path may have been pointed at another file between the look and the open.
  if (auto ok = still_as_chosen(fd.get(), *file); !ok) return std::unexpected(ok.error());
  return OpenedChoice{std::move(*file), std::move(fd)};
}

// Asks the open descriptor, not the path, so the answer concerns the very file being read even if
// the path now leads elsewhere.
std::expected<void, std::string> still_as_chosen(int fd, const ChosenFile& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!same(st, file)) return std::unexpected(changed_choice_text(file.name));
  return {};
}

}  // namespace ostrel

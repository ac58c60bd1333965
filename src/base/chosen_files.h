#pragma once
// The files the user gave the page: chosen in this window's file chooser, or dropped on the window from
// another program. The window fills the table when the chooser answers or the drop comes; an upload of
// such a file then reads it here, by the handle the table issued for that choice, instead of carrying
// its bytes out of the page. The page can never name a path: it can only name a handle, and a handle
// reaches only what the user chose. A file that changed on disk since it was chosen (another file at
// the path, another size or modification time) is refused, so that an upload never sends bytes the
// user did not choose. Thread-safe.

#include "base/json.h"
#include "platform/fd.h"

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

struct ChosenFile {
  std::string handle;
  std::filesystem::path path;
  std::string name;  // the last component of the path, as the page's File names it
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// A chosen file as the page sees it: what a page's File would tell of it, and the handle to name it by.
struct ChosenFileView {
  std::string handle;
  std::string name;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // milliseconds since the epoch, as a File's lastModified
};

// {handle, name, size, modified}.
json to_json(const ChosenFileView& view);
json to_json(const ChosenFile& file);

// The chosen file opened for reading, with what it was when chosen.
struct OpenedChoice {
  ChosenFile file;
  UniqueFd fd;
};

inline constexpr const char* kUnknownChoiceText = "seçilen dosya bulunamadı";

// "Dosya seçildikten sonra değişti: <name>"
std::string changed_choice_text(const std::string& name);

class ChosenFiles {
 public:
  // How many chosen files the table remembers; the oldest go first.
  static constexpr std::size_t kKept = 256;

  // The chooser answered with these paths: each regular file among them gets a handle. Answers the
  // entries made, in the order of the paths.
  std::vector<ChosenFile> chose(const std::vector<std::filesystem::path>& paths);

  // Every remembered choice, the latest last.
  std::vector<ChosenFile> list() const;

  // A drop on the window begins: the files of the drop before are no longer the latest drop's.
  void drop_began();

  // The files of the drop that began last: as `chose`, and they become the latest drop's files.
  std::vector<ChosenFile> dropped(const std::vector<std::filesystem::path>& paths);

  // The latest drop's files, once: a second call, or one after a drop without files, answers none.
  // (A page is handed no File for files dropped from another program: it takes them here.)
  std::vector<ChosenFile> take_dropped();

  // The entry of a handle, still as it was when chosen (kUnknownChoiceText for a handle the table never
  // issued or has forgotten; changed_choice_text when the file changed).
  std::expected<ChosenFile, std::string> find(const std::string& handle) const;

  // Opens the file of a handle for reading, checked as `find` does on the opened file itself.
  std::expected<OpenedChoice, std::string> open(const std::string& handle) const;

 private:
  mutable std::mutex mutex_;  // guards entries_, dropped_ and next_
  std::deque<ChosenFile> entries_;
  std::vector<ChosenFile> dropped_;
  std::uint64_t next_ = 0;
};

// Whether the opened file is still the chosen one, with the size and modification time it had then
// (changed_choice_text otherwise, or the system's text when it cannot be looked at).
std::expected<void, std::string> still_as_chosen(int fd, const ChosenFile& file);

}  // namespace ostrel

#pragma once
// The open sessions of one area (terminals, SFTP, databases, Redis), by the id the page or the agent
// chooses for each. Any thread may call any member.
//
// The table's own mutex is held only to look an entry up, put or remove it, never while a session
// connects, runs or closes: handles that leave the table (replaced, taken, taken all) are handed back to
// the caller, who releases or closes them after the lock is gone, so one slow server delays only its own
// session.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

template <class Handle>
class SessionTable {
 public:
  // `unknown` is the area's text for an id that names no session ("Redis oturumu bulunamadı").
  explicit SessionTable(std::string unknown) : unknown_(std::move(unknown)) {}
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // Puts the session under the id; hands back the one it replaced, if any.
  std::optional<Handle> put(const std::string& id, Handle handle) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = sessions_.try_emplace(id, std::move(handle));
    if (inserted) return std::nullopt;
    std::optional<Handle> replaced(std::move(it->second));
    it->second = std::move(handle);
    return replaced;
  }

  // A copy of the session's handle, or the area's unknown-session text.
  std::expected<Handle, std::string> find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::unexpected(unknown_);
    return it->second;
  }

  // Runs `use` on the session's handle with the table locked, so that no close or replacement comes
  // between; the area's unknown-session text when there is none. `use` must be quick and must not call
  // the table.
  template <class Use>
  auto with(const std::string& id, Use&& use) -> std::expected<decltype(use(std::declval<Handle&>())), std::string> {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::unexpected(unknown_);
    if constexpr (std::is_void_v<decltype(use(it->second))>) {
      use(it->second);
      return {};
    } else {
      return use(it->second);
    }
  }

  // Removes the session and hands it back; nothing when the id names none.
  std::optional<Handle> take(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    std::optional<Handle> taken(std::move(it->second));
    sessions_.erase(it);
    return taken;
  }

  // Removes the entry only while it still holds this very handle: a session ending on its own must not
  // remove a newer one that took its id. Returns whether it removed it.
  bool take_if_same(const std::string& id, const Handle& handle) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !(it->second == handle)) return false;
    sessions_.erase(it);
    return true;
  }

  // Empties the table and hands every session back, for closing them all (at shutdown).
  std::vector<std::pair<std::string, Handle>> take_all() {
    std::map<std::string, Handle> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(sessions_);
    }
    std::vector<std::pair<std::string, Handle>> out;
    out.reserve(all.size());
    for (auto& [id, handle] : all) out.emplace_back(id, std::move(handle));
    return out;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

 private:
  const std::string unknown_;
  mutable std::mutex mutex_;
  std::map<std::string, Handle> sessions_;
};

}  // namespace ostrel

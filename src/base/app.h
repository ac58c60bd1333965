#pragma once
// The application handle that command handlers receive: the registered state objects, events to the
// page, exit and restart, the main window's operations and the per-user folders. The window shell and the
// headless command runner each provide one; handlers never learn which.

#include "base/json.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace ostrel {

class App {
 public:
  virtual ~App() = default;

  // Registers the state object for its type. A second registration of the same type is ignored and the
  // first object stays; returns whether this call registered it.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  // The registered object of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // The registered object of type T. Every state object is registered by the set-up hook before the
  // first command runs, so handlers may rely on it.
  template <class T>
  T& state() const {
    auto s = try_state<T>();
    if (!s) throw std::logic_error("state not registered");
    return *s;
  }

  // Delivers a named event with a JSON payload to every listener of the page. Callable from any thread.
  // Returns false when nothing could receive it (no page yet). A payload made by json_text
  // (base/json_text.h) reaches the page as its text says, as an answer's does.
  virtual bool emit(std::string_view event, const json& payload) = 0;

  // Ends the event loop; the process exits with the code.
  virtual void request_exit(int code) = 0;
  // Restarts the process: releases what a new instance needs (the single-instance socket), starts the
  // program anew and ends this process. When the new process cannot be started, this one keeps running
  // and the error text says why. Main thread only.
  virtual std::expected<void, std::string> restart() = 0;

  // Brings the main window to the front (show, unminimize, focus, then the decoration toggle).
  // Main thread only; does nothing without a window.
  virtual void show_main() = 0;

  // Opens the folder or file with the desktop's default handler; the desktop's error text when it cannot.
  // Main thread only. Without a desktop (a headless handle) nothing can be opened.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) {
    return std::unexpected("no desktop to open " + path.string());
  }

  // The per-user folders of the application (created on demand by their users).
  virtual std::filesystem::path data_dir() const = 0;
  virtual std::filesystem::path cache_dir() const = 0;

 private:
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace ostrel

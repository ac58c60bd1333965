#pragma once
// The single-instance service of the shell: at start-up a process either becomes the instance or hands
// its launch to the running one and ends; the instance then handles each hand-over (the links go to the
// page, the window comes to the front).

#include "shell/deep_link.h"
#include "shell/single_instance.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ostrel::shell {

// Removes the activation-token file when it still holds the token this launch wrote: a first instance has
// no raise to use it for, and a later hand-over without a token must not raise with this stale one.
// A token written since by another launch stays. Returns whether the file was removed.
bool discard_own_token(const std::filesystem::path& path, const std::string& token);

// Before any window exists: hands this launch to the running instance and ends the process (code 0 once
// acknowledged, 1 when the running instance did not answer), or keeps the listener for the service below.
// `own_token` is the token this launch wrote to the token file, if it wrote one.
void become_instance_or_exit(std::span<const std::string> args, const std::optional<std::string>& own_token);

// The single-instance callback: announces the hand-over's links to the page, then raises the window.
void on_second_launch(App& app, const deep_link::DeepLinks& links, const single_instance::HandOver& hand_over,
                      const std::function<void()>& raise);

// Adopts the listener kept at start-up: hand-overs reach on_second_launch, and a restart releases the
// socket before the new process starts.
void install_single_instance(WebApp& app, std::shared_ptr<const deep_link::DeepLinks> links);

}  // namespace ostrel::shell

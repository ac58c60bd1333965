#include "shell/second_launch.h"

#include "platform/fd.h"
#include "shell/activation_token.h"
#include "shell/raise.h"
#include "shell/web_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ostrel::shell {

bool discard_own_token(const std::filesystem::path& path, const std::string& token) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return false;
  // A file longer than the token is not this launch's.
  auto content = fd::read_all(file.get(), token.size());
  if (!content || *content != token) return false;
  return ::unlink(path.c_str()) == 0;
}

void become_instance_or_exit(std::span<const std::string> args, const std::optional<std::string>& own_token) {
  single_instance::HandOver mine;
  mine.args.assign(args.begin(), args.end());
  std::error_code ec;
  mine.cwd = std::filesystem::current_path(ec).string();
  auto claim = single_instance::claim(single_instance::default_socket_path(), mine);
  switch (claim.role) {
    case single_instance::Role::HandedOver: std::exit(0);
    case single_instance::Role::NoAnswer:
      std::fputs("zemlor-ostrel: the running instance did not take the hand-over\n", stderr);
      std::exit(1);
    case single_instance::Role::First: break;
  }
  // Without a socket (a folder that cannot hold one) the program still runs, only without hand-overs.
  single_instance::keep(std::move(claim.listener));
  if (own_token) discard_own_token(activation::token_path(), *own_token);
}

void on_second_launch(App& app, const deep_link::DeepLinks& links, const single_instance::HandOver& hand_over,
                      const std::function<void()>& raise) {
  // The second launch's working directory is not used.
  links.announce(app, hand_over.args);
  raise();
}

namespace {

void serve_hand_overs(WebApp& app, const std::shared_ptr<const deep_link::DeepLinks>& links,
                      single_instance::Listener& listener) {
  listener.on_hand_over([&app, links](single_instance::HandOver hand_over) {
    on_second_launch(app, *links, hand_over, [&app] { raise_main_from_link(app); });
  });
}

}  // namespace

void install_single_instance(WebApp& app, std::shared_ptr<const deep_link::DeepLinks> links) {
  single_instance::Listener* listener = single_instance::kept();
  if (!listener) return;
  app.on_before_restart([] {
    if (single_instance::Listener* current = single_instance::kept()) current->release();
  });
  // The socket was given up for a new process that did not start: this process stays the instance.
  app.on_restart_failed([&app, links] {
    single_instance::HandOver mine;
    mine.args = app.options().args;
    auto claim = single_instance::claim(single_instance::default_socket_path(), mine);
    if (claim.role != single_instance::Role::First || !claim.listener) return;
    single_instance::keep(std::move(claim.listener));
    if (single_instance::Listener* again = single_instance::kept()) serve_hand_overs(app, links, *again);
  });
  serve_hand_overs(app, links, *listener);
}

}  // namespace ostrel::shell

#pragma once
// Which account the device session speaks for. The configuration (the device's registration and the
// settings made under it) belongs to the account that made it, named by "accountId" in config.json: when
// another account signs in on this machine, the previous account's configuration is put aside in a file
// of its own ("config-<accountId>.json" beside config.json) and the signing-in account's own comes back,
// or the fresh configuration when it has none here. A configuration written before the account was kept
// is taken by the first account whose device list on the service holds its device; otherwise it is put
// aside as "config-previous.json" for the account that owns it.
//
// The areas that act for an account (the agent's jobs, the clipboard's receives) subscribe to the
// sign-in and the sign-out here, so that what one account started ends with it.

#include "base/app.h"
#include "session/state.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::session {

// Subscriptions: each hook runs on the thread that signs in or out, without the state's lock, after the
// change is made; it must not wait on the network or on the main thread.
void on_sign_in(SyncState& state, std::function<void()> hook);
void on_sign_out(SyncState& state, std::function<void()> hook);

// GET /api/auth/me with the token alone: the account's id, or the request's text.
std::expected<std::int64_t, std::string> account_of(const std::string& token, const std::string& api);

// Begins the sign-in of the token (the API base without a trailing "/"): learns its account; when another
// account was signed in, ends that sign-in first (sign_out's hooks); puts the configuration of another
// account aside and takes back this account's own; stores token and base; then runs the sign-in hooks.
// When the account cannot be learned the configuration stays as it is and the account is unknown.
void sign_in(const App& app, SyncState& state, std::string token, std::string api);

// Ends the sign-in: the token and the account are forgotten, then the sign-out hooks run.
void sign_out(SyncState& state);

// The name of the file that keeps an account's configuration aside.
std::string aside_name(std::optional<std::int64_t> account);

}  // namespace ostrel::session

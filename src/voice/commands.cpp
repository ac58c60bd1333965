/*
 * Each handler reads its arguments from the Call by their camelCase keys, passes them with the
 * app's VoiceState to a session function, and turns the outcome into a Result. The table at the
 * end ties each command name to its handler, to where it runs and to the arguments it takes. The
 * handlers keep no state of their own.
 */
#include "voice/commands.h"

#include "voice/audio_engine.h"
#include "voice/session.h"

#include <array>

namespace ostrel::voice {

namespace {

VoiceState& voice_state(Call& call) { return call.app->state<VoiceState>(); }

// Turns an outcome without a value into a command's answer: the error text on failure, null on
// success.
Result done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

Result on_voice_connect(Call& call) {
  ConnectArgs args;
  OSTREL_TRY(args.host, call.arg<std::string>("host"));
  OSTREL_TRY(args.port, call.arg<std::uint16_t>("port"));
  OSTREL_TRY(args.api_key, call.arg<std::string>("apiKey"));
  OSTREL_TRY(args.api_secret, call.arg<std::string>("apiSecret"));
  OSTREL_TRY(args.user_id, call.arg<std::string>("userId"));
  OSTREL_TRY(args.display_name, call.arg<std::string>("displayName"));
  // Unlike the other session commands, which answer null, this one answers the client id that
  // connect returns.
  OSTREL_TRY(auto client_id, connect(*call.app, voice_state(call), args));
  return client_id;
}

Result on_voice_join(Call& call) {
  OSTREL_TRY(auto room_id, call.arg<std::string>("roomId"));
  OSTREL_TRY(auto password, call.opt<std::string>("password"));
  OSTREL_TRY(auto max_users, call.opt<std::uint16_t>("maxUsers"));
  return done(join(*call.app, voice_state(call), room_id, password, max_users));
}

Result on_voice_leave(Call& call) { return done(leave(*call.app, voice_state(call))); }

Result on_voice_disconnect(Call& call) {
  disconnect(*call.app, voice_state(call));
  return nullptr;
}

Result on_voice_mute_player(Call& call) {
  OSTREL_TRY(auto user_id, call.arg<std::string>("userId"));
  OSTREL_TRY(auto mute, call.arg<bool>("mute"));
  return done(mute_player(voice_state(call), user_id, mute));
}

Result on_voice_set_muted(Call& call) {
  OSTREL_TRY(auto muted, call.arg<bool>("muted"));
  set_muted(voice_state(call), muted);
  return nullptr;
}

Result on_voice_set_deafened(Call& call) {
  OSTREL_TRY(auto deafened, call.arg<bool>("deafened"));
  set_deafened(voice_state(call), deafened);
  return nullptr;
}

Result on_voice_set_volume(Call& call) {
  OSTREL_TRY(auto user_id, call.arg<std::string>("userId"));
  OSTREL_TRY(auto volume, call.arg<double>("volume"));
  // The page's number arrives as a double and is narrowed to float unchecked here, so any limit on
  // the volume belongs to set_volume.
  set_volume(voice_state(call), user_id, static_cast<float>(volume));
  return nullptr;
}

Result on_voice_set_devices(Call& call) {
  // Both are optional, and an absent one is passed on as an empty optional.
  OSTREL_TRY(auto input, call.opt<std::string>("input"));
  OSTREL_TRY(auto output, call.opt<std::string>("output"));
  return done(set_devices(voice_state(call), std::move(input), std::move(output)));
}

// Asks the host installed now, which may differ from the one a running session was started with.
// The temporary shared pointer keeps it alive until the list is built.
Result on_voice_devices(Call&) { return list_devices(*audio_host()); }

// The last column repeats the keys the handler reads, with a question mark for those read through
// opt. When a handler gains or loses an argument, its row must change too.
constexpr CommandRow kRows[] = {
    {"voice_connect", Runs::Task, on_voice_connect, "host port apiKey apiSecret userId displayName"},
    {"voice_join", Runs::Task, on_voice_join, "roomId password? maxUsers?"},
    {"voice_leave", Runs::Task, on_voice_leave, ""},
    {"voice_disconnect", Runs::Task, on_voice_disconnect, ""},
    {"voice_mute_player", Runs::Task, on_voice_mute_player, "userId mute"},
    {"voice_set_muted", Runs::Main, on_voice_set_muted, "muted"},
    {"voice_set_deafened", Runs::Main, on_voice_set_deafened, "deafened"},
    {"voice_set_volume", Runs::Main, on_voice_set_volume, "userId volume"},
    {"voice_set_devices", Runs::Task, on_voice_set_devices, "input? output?"},
    {"voice_devices", Runs::Main, on_voice_devices, ""},
};

}  // namespace

// The span stays valid for the whole run because the table has static storage.
std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::voice

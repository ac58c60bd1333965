#include "voice/commands.h"

#include "voice/audio_engine.h"
#include "voice/session.h"

#include <array>

namespace ostrel::voice {

namespace {

VoiceState& voice_state(Call& call) { return call.app->state<VoiceState>(); }

Result done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

Result connect_command(Call& call) {
  ConnectArgs args;
  OSTREL_TRY(args.host, call.arg<std::string>("host"));
  OSTREL_TRY(args.port, call.arg<std::uint16_t>("port"));
  OSTREL_TRY(args.api_key, call.arg<std::string>("apiKey"));
  OSTREL_TRY(args.api_secret, call.arg<std::string>("apiSecret"));
  OSTREL_TRY(args.user_id, call.arg<std::string>("userId"));
  OSTREL_TRY(args.display_name, call.arg<std::string>("displayName"));
  OSTREL_TRY(auto client_id, connect(*call.app, voice_state(call), args));
  return client_id;
}

Result join_command(Call& call) {
  OSTREL_TRY(auto room_id, call.arg<std::string>("roomId"));
  OSTREL_TRY(auto password, call.opt<std::string>("password"));
  OSTREL_TRY(auto max_users, call.opt<std::uint16_t>("maxUsers"));
  return done(join(*call.app, voice_state(call), room_id, password, max_users));
}

Result leave_command(Call& call) { return done(leave(*call.app, voice_state(call))); }

Result disconnect_command(Call& call) {
  disconnect(*call.app, voice_state(call));
  return nullptr;
}

Result mute_player_command(Call& call) {
  OSTREL_TRY(auto user_id, call.arg<std::string>("userId"));
  OSTREL_TRY(auto mute, call.arg<bool>("mute"));
  return done(mute_player(voice_state(call), user_id, mute));
}

Result set_muted_command(Call& call) {
  OSTREL_TRY(auto muted, call.arg<bool>("muted"));
  set_muted(voice_state(call), muted);
  return nullptr;
}

Result set_deafened_command(Call& call) {
  OSTREL_TRY(auto deafened, call.arg<bool>("deafened"));
  set_deafened(voice_state(call), deafened);
  return nullptr;
}

Result set_volume_command(Call& call) {
  OSTREL_TRY(auto user_id, call.arg<std::string>("userId"));
  OSTREL_TRY(auto volume, call.arg<double>("volume"));
  set_volume(voice_state(call), user_id, static_cast<float>(volume));
  return nullptr;
}

Result set_devices_command(Call& call) {
  OSTREL_TRY(auto input, call.opt<std::string>("input"));
  OSTREL_TRY(auto output, call.opt<std::string>("output"));
  return done(set_devices(voice_state(call), std::move(input), std::move(output)));
}

Result devices_command(Call&) { return list_devices(*audio_host()); }

constexpr std::array kRows{
    CommandRow{"voice_connect", Runs::Task, connect_command, "host port apiKey apiSecret userId displayName"},
    CommandRow{"voice_join", Runs::Task, join_command, "roomId password? maxUsers?"},
    CommandRow{"voice_leave", Runs::Task, leave_command, ""},
    CommandRow{"voice_disconnect", Runs::Task, disconnect_command, ""},
    CommandRow{"voice_mute_player", Runs::Task, mute_player_command, "userId mute"},
    CommandRow{"voice_set_muted", Runs::Main, set_muted_command, "muted"},
    CommandRow{"voice_set_deafened", Runs::Main, set_deafened_command, "deafened"},
    CommandRow{"voice_set_volume", Runs::Main, set_volume_command, "userId volume"},
    CommandRow{"voice_set_devices", Runs::Task, set_devices_command, "input? output?"},
    CommandRow{"voice_devices", Runs::Main, devices_command, ""},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::voice

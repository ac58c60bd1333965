#pragma once
// Putting one piece of clipboard content into the service's clipboard pool. A text travels in the
// request that creates the item; an image or a file travels as 4 MiB blocks through the block store
// (only the blocks the service lacks are uploaded) and the item is made from their list.

#include "base/app.h"
#include "clipsync/records.h"
#include "clipsync/state.h"
#include "session/state.h"

#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::clipsync {

inline constexpr std::uint64_t kServiceLimit = 52428800;  // 50 MiB, the service's upper limit
// The answer of a send while nobody is signed in (the sign-in token was forgotten at sign-out).
inline constexpr std::string_view kSignedOut = "Oturum kapalı; pano gönderilmedi";

struct BinaryItem {
  std::string kind;  // "image" or "file"
  std::string mime;
  std::string file_name;
  std::vector<std::uint8_t> bytes;
};

using Content = std::variant<std::monostate, std::string, BinaryItem>;

// Lower-case hex SHA-256.
std::string sha(std::string_view bytes);

// What names the signed-in session (a digest of its token, so a new sign-in is a new session, whoever it is):
// empty while nobody is signed in. Call it with the session's mutex held.
std::string session_tag(const session::Inner& inner);
// One hash per 4 MiB block, in order, repeats kept; none for no bytes.
std::vector<std::string> block_list(std::string_view bytes);

// Sends the content and answers the item the service made; emits "clip:sent" with it. Refuses, without a
// request, when the device is not registered or nobody is signed in.
std::expected<ClipItem, std::string> send_item(App& app, session::SyncState& session, Content content);

// The size text of the limit messages: MiB with one decimal place and " MB".
std::string size_text(std::uint64_t bytes);

// Reads the clipboard now and sends what the settings allow (a text decides; else an image; else the
// copied files, each in turn); answers the item sent, the last one for several files. Each item sent counts
// among those this device knows (ClipState::know_item).
std::expected<ClipItem, std::string> send_now(App& app, session::SyncState& session, ClipState& clip);

}  // namespace ostrel::clipsync

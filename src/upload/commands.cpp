/*
 * Exposes the upload steps to the page as named commands: each handler unpacks its call, runs the
 * matching step on the app's shared UploadState or ChosenFiles, and turns the outcome into JSON or
 * an error text. An upload must be opened before its chunks or its send are accepted, because
 * those look its id up among the pending records.
 */
#include "upload/commands.h"

#include "upload/bridge.h"
#include "upload/send.h"

#include <array>

namespace ostrel::upload {
namespace {

Result on_upload_open(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("id"));
  OSTREL_TRY(auto size, call.opt<std::uint64_t>("size"));
  OSTREL_TRY(auto file, call.opt<std::string>("file"));
  auto& state = call.app->state<UploadState>();
  // A file handle takes precedence: the send then reads that file itself, so no temporary folder
  // is prepared and later chunks for the id are refused.
  if (file) {
    auto opened = open_chosen(state, call.app->state<ChosenFiles>(), id, *file, size);
    if (!opened) return std::unexpected(opened.error());
    return nullptr;
  }
  auto opened = open_upload(state, tmp_dir(state, call.app->cache_dir()), id, size);
  if (!opened) return std::unexpected(opened.error());
  return nullptr;
}

Result on_upload_chunk(Call& call) {
  auto& state = call.app->state<UploadState>();
  std::optional<std::span<const std::uint8_t>> bytes;
  // A body of zero bytes still gives a span, so append_chunk can tell an empty slice from a call
  // without a raw body.
  if (const Bytes* raw = call.bytes()) bytes.emplace(raw->data(), raw->size());
  auto received = append_chunk(state, call.header("x-upload-id"), bytes ? &*bytes : nullptr);
  if (!received) return std::unexpected(received.error());
  return *received;
}

Result on_upload_send(Call& call) {
  OSTREL_TRY(auto args, call.arg<SendArgs>("args"));
  App* app = call.app;
  // The sink keeps its own copy of the id, which tags every progress event so that the page can
  // tell parallel uploads apart.
  ProgressSink progress = [app, id = args.id](std::uint64_t sent, std::uint64_t total) {
    app->emit("upload://progress", to_json(Progress{id, sent, total}));
  };
  auto sent = send_upload(app->state<UploadState>(), app->state<ChosenFiles>(), args, progress);
  if (!sent) return std::unexpected(sent.error());
  return to_json(*sent);
}

Result on_upload_chosen(Call& call) {
  json out = json::array();
  for (const auto& file : call.app->state<ChosenFiles>().list()) out.push_back(to_json(file));
  return out;
}

// The files of the drop the page is handling: WebKit hands a page no File for them.
Result on_upload_dropped(Call& call) {
  json out = json::array();
  for (const auto& file : call.app->state<ChosenFiles>().take_dropped()) out.push_back(to_json(file));
  return out;
}

// Succeeds with null for an id that is neither running nor pending, so cancelling twice is
// harmless.
Result on_upload_cancel(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("id"));
  cancel_upload(call.app->state<UploadState>(), id);
  return nullptr;
}

// The last column names the arguments, with "?" on those that may be absent. The array has static
// storage, so the span handed out stays valid.
constexpr CommandRow kRows[] = {
    {"upload_open", Runs::Task, on_upload_open, "id size? file?"},
    {"upload_chunk", Runs::Task, on_upload_chunk, kBytesArgs},
    {"upload_send", Runs::Task, on_upload_send, "args"},
    {"upload_cancel", Runs::Task, on_upload_cancel, "id"},
    {"upload_chosen", Runs::Task, on_upload_chosen, ""},
    {"upload_dropped", Runs::Task, on_upload_dropped, ""},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::upload

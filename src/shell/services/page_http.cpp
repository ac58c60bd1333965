#include "shell/services/page_http.h"

#include "platform/runtime.h"
#include "shell/services/base64.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace ostrel::shell {
namespace {

// Bytes read ahead of the page: a raw read takes up to PageHttp::kRawPiece, and the next piece arrives
// while the page writes the last one.
constexpr std::size_t kBufferLimit = 2 * PageHttp::kRawPiece;
constexpr std::size_t kPieceLimit = 1 << 20;  // bytes in one Base64 answer to the page

std::string error_text(const http::Error& error, const std::string& refused_url) {
  if (!refused_url.empty()) return scope::http_refusal(refused_url);
  return error.message.empty() ? std::string(http::describe(error.kind)) : error.message;
}

}  // namespace

struct PageHttp::Transfer {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> pieces;  // body bytes not yet read by the page
  std::size_t buffered = 0;
  bool finished = false;               // the transfer ended (successfully or not)
  std::optional<std::string> failure;  // why it ended badly
  bool cancelled = false;
  std::shared_ptr<http::AbortFlag> abort = std::make_shared<http::AbortFlag>();
};

struct PageHttp::Registry {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Transfer>> transfers;
  std::uint32_t next_rid = 1;

  std::shared_ptr<Transfer> find(std::uint32_t rid) {
    std::lock_guard lock(mutex);
    auto it = transfers.find(rid);
    return it == transfers.end() ? nullptr : it->second;
  }
  void forget(std::uint32_t rid) {
    std::lock_guard lock(mutex);
    transfers.erase(rid);
  }
};

PageHttp::PageHttp(scope::HttpScope scope, std::chrono::milliseconds reader_wait, std::chrono::seconds idle_limit)
    : scope_(std::move(scope)),
      reader_wait_(reader_wait),
      idle_limit_(idle_limit),
      registry_(std::make_shared<Registry>()) {}

PageHttp::~PageHttp() {
  std::lock_guard lock(registry_->mutex);
  for (auto& [rid, t] : registry_->transfers) {
    std::lock_guard tl(t->mutex);
    t->cancelled = true;
    t->abort->abort();
    t->cv.notify_all();
  }
}

http::Request PageHttp::build_request(const FetchArgs& args, std::shared_ptr<http::AbortFlag> abort,
                                      std::shared_ptr<std::string> refused_url) const {
  http::Request request;
  request.method = args.method;
  request.url = args.url;
  request.headers = args.headers;
  if (args.body) request.body = *args.body;
  request.abort = std::move(abort);
  request.idle_limit = idle_limit_;
  // Every hop is judged again, so a redirect cannot carry the request (and its headers) elsewhere.
  request.allow_redirect = [scope = scope_, refused_url](std::string_view next) {
    if (scope.allows(next)) return true;
    if (refused_url) *refused_url = std::string(next);
    return false;
  };
  return request;
}

void PageHttp::fetch(FetchArgs args, Answer answer) {
  if (!scope_.allows(args.url)) {
    answer(std::unexpected(scope::http_refusal(args.url)));
    return;
  }
  if (!http::is_method_token(args.method)) {
    answer(std::unexpected("invalid HTTP method: " + args.method));
    return;
  }
  auto transfer = std::make_shared<Transfer>();
  auto refused = std::make_shared<std::string>();
  auto request = build_request(args, transfer->abort, refused);
  runtime::spawn([registry = registry_, transfer, refused, request = std::move(request), reader_wait = reader_wait_,
                  whole = args.whole, answer = std::move(answer)]() mutable {
    bool answered = false;
    std::uint32_t rid = 0;
    // With `whole`, the head held back while its body may still come with it, and that body's bytes.
    std::optional<json> held;
    std::string gathered;
    // Gives the transfer its id and answers the head: the page reads the body from here on.
    auto answer_head = [&](json head) {
      {
        std::lock_guard lock(registry->mutex);
        rid = registry->next_rid++;
        registry->transfers.emplace(rid, transfer);
      }
      head["rid"] = rid;
      answered = true;
      answer(std::move(head));
    };
    // The held head goes now, with what its body brought so far waiting for the page's first read.
    auto release = [&] {
      if (!held) return;
      if (!gathered.empty()) {
        std::lock_guard lock(transfer->mutex);
        transfer->buffered += gathered.size();
        transfer->pieces.push_back(std::move(gathered));
      }
      gathered.clear();
      json head = std::move(*held);
      held.reset();
      answer_head(std::move(head));
    };
    http::Client client;
    auto on_head = [&](const http::Response& head) {
      json headers = json::array();
      for (const auto& [name, value] : head.headers) headers.push_back(json::array({name, value}));
      json fields{{"status", head.status},
                  {"statusText", head.reason},
                  {"url", head.effective_url},
                  {"headers", std::move(headers)}};
      bool small = whole;
      if (auto length = http::find_header(head.headers, "content-length")) {
        std::uint64_t announced = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
        small = small && ec == std::errc() && end == length->data() + length->size() && announced <= kWholeLimit;
      }
      if (small) held = std::move(fields);
      else answer_head(std::move(fields));
      return true;
    };
    bool stalled = false;
    auto on_chunk = [&](std::span<const char> chunk) {
      if (held) {
        if (gathered.size() + chunk.size() <= kWholeLimit) {
          gathered.append(chunk.data(), chunk.size());
          return true;
        }
        release();
      }
      std::unique_lock lock(transfer->mutex);
      if (!transfer->cv.wait_for(lock, reader_wait,
                                 [&] { return transfer->cancelled || transfer->buffered < kBufferLimit; })) {
        // Nobody reads: the id goes, and so does what was buffered, before the connection is let go.
        stalled = true;
        lock.unlock();
        registry->forget(rid);
        lock.lock();
        transfer->pieces.clear();
        transfer->buffered = 0;
        transfer->finished = true;
        transfer->failure = "request timed out: the page did not read the body";
        transfer->cv.notify_all();
        return false;
      }
      if (transfer->cancelled) return false;
      transfer->pieces.emplace_back(chunk.data(), chunk.size());
      transfer->buffered += chunk.size();
      transfer->cv.notify_all();
      return true;
    };
    auto outcome = client.send_streamed(request, on_head, on_chunk);
    if (held && outcome) {
      // The whole body came with the head: one answer, and no transfer left to read.
      json head = std::move(*held);
      head["rid"] = 0;
      head["body"] = base64::encode(gathered);
      answer(std::move(head));
      return;
    }
    // A body that broke is answered as on the road of pieces: the head, then the bytes, then the break.
    release();
    if (!answered) {
      answer(std::unexpected(outcome ? std::string("no answer") : error_text(outcome.error(), *refused)));
      return;
    }
    if (stalled) return;
    std::lock_guard lock(transfer->mutex);
    transfer->finished = true;
    if (!outcome && !transfer->cancelled) transfer->failure = error_text(outcome.error(), *refused);
    transfer->cv.notify_all();
  });
}

void PageHttp::read_body(std::uint32_t rid, Answer answer) { read(rid, std::move(answer), Form::Base64); }

void PageHttp::read_bytes(std::uint32_t rid, Answer answer) { read(rid, std::move(answer), Form::Bytes); }

namespace {

// What one look at a transfer's buffer took: up to `limit` bytes, and how the transfer stands after.
struct Taken {
  std::string piece;
  bool drained = false;                // the body ended and every byte was taken
  std::optional<std::string> failure;  // with drained: why the body ended badly
  bool cancelled = false;
};

// Waits for body bytes (or the end), gathering up to `limit` for a while when `gather` says so, and
// takes them.
Taken take(PageHttp::Transfer& transfer, std::size_t limit, bool gather) {
  Taken taken;
  std::unique_lock lock(transfer.mutex);
  transfer.cv.wait(lock, [&] { return transfer.cancelled || transfer.finished || !transfer.pieces.empty(); });
  if (gather)
    transfer.cv.wait_for(lock, PageHttp::kGatherWait,
                         [&] { return transfer.cancelled || transfer.finished || transfer.buffered >= limit; });
  if (transfer.cancelled) {
    taken.cancelled = true;
    return taken;
  }
  while (!transfer.pieces.empty() && taken.piece.size() < limit) {
    taken.piece += transfer.pieces.front();
    transfer.buffered -= transfer.pieces.front().size();
    transfer.pieces.pop_front();
  }
  taken.drained = transfer.finished && transfer.pieces.empty();
  if (taken.drained) taken.failure = transfer.failure;
  transfer.cv.notify_all();
  return taken;
}

// Ends the transfer: its connection is let go, and a read that waits answers "request cancelled".
void stop(PageHttp::Transfer& transfer) {
  std::lock_guard lock(transfer.mutex);
  transfer.cancelled = true;
  transfer.abort->abort();
  transfer.cv.notify_all();
}

}  // namespace

void PageHttp::read(std::uint32_t rid, Answer answer, Form form) {
  auto transfer = registry_->find(rid);
  if (!transfer) {
    answer(std::unexpected("unknown request id " + std::to_string(rid)));
    return;
  }
  runtime::spawn([registry = registry_, rid, transfer, form, answer = std::move(answer)] {
    const std::size_t limit = form == Form::Bytes ? kRawPiece : kPieceLimit;
    auto encode = [form](std::string& piece, bool done) {
      if (form == Form::Base64) return json{{"chunk", base64::encode(piece)}, {"done", done}};
      return json::binary(json::binary_t::container_type(piece.begin(), piece.end()));
    };
    // Fewer, larger pieces on the raw road: each answer is a round trip through the page.
    Taken taken = take(*transfer, limit, form == Form::Bytes);
    if (taken.cancelled) {
      registry->forget(rid);
      answer(std::unexpected(std::string("request cancelled")));
      return;
    }
    if (taken.failure) {
      // Bytes that arrived before the break still reach the page; the next read reports the break.
      if (!taken.piece.empty()) {
        answer(encode(taken.piece, false));
        return;
      }
      registry->forget(rid);
      answer(std::unexpected(*taken.failure));
      return;
    }
    if (taken.drained && (form == Form::Base64 || taken.piece.empty())) registry->forget(rid);
    // On the raw road the end is an empty piece of its own, so the last bytes come first.
    answer(encode(taken.piece, taken.drained));
  });
}

void PageHttp::pump(std::uint32_t rid, Sink sink, std::chrono::milliseconds window, Answer answer) {
  auto transfer = registry_->find(rid);
  if (!transfer) {
    answer(std::unexpected("unknown request id " + std::to_string(rid)));
    return;
  }
  runtime::spawn([registry = registry_, rid, transfer, window, sink = std::move(sink), answer = std::move(answer)] {
    const auto until = std::chrono::steady_clock::now() + window;
    std::uint64_t written = 0;
    auto took = [&](bool done) { answer(json{{"written", written}, {"done", done}}); };
    for (;;) {
      Taken taken = take(*transfer, kRawPiece, true);
      if (taken.cancelled) {
        registry->forget(rid);
        answer(std::unexpected(std::string("request cancelled")));
        return;
      }
      if (!taken.piece.empty()) {
        if (auto stored = sink(taken.piece); !stored) {
          // The body has nowhere to go: the connection is let go at once.
          stop(*transfer);
          registry->forget(rid);
          answer(std::unexpected(stored.error()));
          return;
        }
        written += taken.piece.size();
      }
      if (taken.drained) {
        // What this answer took goes first; the break or the end is the next answer's.
        if (written > 0) return took(false);
        registry->forget(rid);
        if (taken.failure) return answer(std::unexpected(*taken.failure));
        return took(true);
      }
      if (std::chrono::steady_clock::now() >= until) return took(false);
    }
  });
}

void PageHttp::cancel(std::uint32_t rid) {
  auto transfer = registry_->find(rid);
  if (!transfer) return;
  stop(*transfer);
  registry_->forget(rid);
}

}  // namespace ostrel::shell

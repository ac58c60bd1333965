#pragma once
// HTTP requests that the page sends through the shell: each request is checked against the scope before
// it leaves and again at every redirect, its head is answered as soon as it arrives, and its body is
// handed out piece by piece as the page asks for it. A request that asks for a small body whole (the
// page reads it at once, as every JSON call does) gets a body of up to kWholeLimit bytes with its head,
// in the one answer; a bigger one takes the road of pieces. The transfer waits while the page has not read
// more than a megabyte, so a slow reader holds the connection back instead of filling memory; a page
// that reads nothing for reader_wait ends the transfer ("request timed out: the page did not read the
// body") and its id is forgotten.
// Thread-safe; every request runs on the task runtime.

#include "base/json.h"
#include "platform/http_client.h"
#include "shell/services/scope.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::shell {

class PageHttp {
 public:
  using Answer = std::function<void(std::expected<json, std::string>)>;

  struct FetchArgs {
    std::string method = "GET";
    std::string url;
    http::HeaderList headers;
    std::optional<std::string> body;  // the bytes of the body
    bool whole = false;               // a small body comes with the head (see fetch)
  };

  // How long a transfer waits for the page to read on before it ends: a page that never reads a body
  // must not hold a connection and a pool thread for ever.
  static constexpr std::chrono::milliseconds kReaderWait{60'000};
  // How long an answer may send nothing before the transfer fails, so a stalled download ends with
  // an error the page can retry instead of hanging at its percentage.
  static constexpr std::chrono::seconds kIdleLimit{30};

  explicit PageHttp(scope::HttpScope scope, std::chrono::milliseconds reader_wait = kReaderWait,
                    std::chrono::seconds idle_limit = kIdleLimit);
  ~PageHttp();

  // Answers once: {rid, status, statusText, url, headers: [[name, value]]} when the head arrived, or the
  // error text (a refused URL, a refused redirect, a failed connection). With `whole`, the head waits for
  // the body while that stays within kWholeLimit bytes: a body that ends within it comes as
  // {rid: 0, ..., body: Base64 text} and there is nothing to read; one that grows past it (or announces
  // more in its Content-Length), or breaks, is answered as without `whole`, its bytes so far kept for
  // the reads.
  void fetch(FetchArgs args, Answer answer);

  // The most a body answered with its head may hold: what a JSON answer of the service takes, while a
  // download never waits for its end before the page sees its head.
  static constexpr std::size_t kWholeLimit = 256u << 10;
  // Answers with {chunk: Base64 text, done} once body bytes are there or the body ended; the error text
  // when the transfer broke or was cancelled. After done (or an error) the id is gone.
  void read_body(std::uint32_t rid, Answer answer);
  // The same for the raw road: answers the next piece as bytes (a JSON binary value), gathering up to
  // kRawPiece when the bytes come fast; an empty piece is the end of the body. The error text as above.
  void read_bytes(std::uint32_t rid, Answer answer);

  // The most a raw read answers at once, and how long it waits for that much once bytes are there.
  static constexpr std::size_t kRawPiece = 4u << 20;
  static constexpr std::chrono::milliseconds kGatherWait{20};
  // Where a pumped body goes (a download's part file); answers the error text when it cannot take more.
  using Sink = std::function<std::expected<void, std::string>(std::string_view bytes)>;
  // Takes the body's pieces into `sink` inside the shell for `window` (at least one piece, when there is
  // one), then answers {written, done: false} with the bytes it took; the end of the body is an answer
  // of its own, {written: 0, done: true}, after which the id is gone. Bytes that came before a break go
  // into the sink and are answered first; the next call answers the break's text. A sink that fails
  // ends the transfer and the answer is its error. One answer per window instead of one per piece: with
  // one per piece the page's round trip, not the connection or the disk, sets a download's pace.
  void pump(std::uint32_t rid, Sink sink, std::chrono::milliseconds window, Answer answer);
  // The window of a download's pump: the page hears of its progress four times a second.
  static constexpr std::chrono::milliseconds kPumpWindow{250};

  // Whether the page's HTTP may request the URL (the download service sends within the same scope).
  bool allows(std::string_view url) const { return scope_.allows(url); }

  // Ends the transfer and forgets the id; a read that was waiting answers "request cancelled".
  void cancel(std::uint32_t rid);

  // The request as it will be sent. When a redirect is refused, its address lands in refused_url.
  http::Request build_request(const FetchArgs& args, std::shared_ptr<http::AbortFlag> abort,
                              std::shared_ptr<std::string> refused_url) const;

  struct Transfer;
  struct Registry;

 private:
  enum class Form { Base64, Bytes };
  void read(std::uint32_t rid, Answer answer, Form form);

  scope::HttpScope scope_;
  std::chrono::milliseconds reader_wait_;
  std::chrono::seconds idle_limit_;
  std::shared_ptr<Registry> registry_;  // shared with the running transfers, which may outlive this
};

}  // namespace ostrel::shell

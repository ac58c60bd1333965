#pragma once
// HTTP requests that the page sends through the shell: each request is checked against the scope before
// it leaves and again at every redirect, its head is answered as soon as it arrives, and its body is
// handed out piece by piece as the page asks for it. The transfer waits while the page has not read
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

namespace ostrel::shell {

class PageHttp {
 public:
  using Answer = std::function<void(std::expected<json, std::string>)>;

  struct FetchArgs {
    std::string method = "GET";
    std::string url;
    http::HeaderList headers;
    std::optional<std::string> body;  // the bytes of the body
  };

  // How long a transfer waits for the page to read on before it ends: a page that never reads a body
  // must not hold a connection and a pool thread for ever.
  static constexpr std::chrono::milliseconds kReaderWait{60'000};

  explicit PageHttp(scope::HttpScope scope, std::chrono::milliseconds reader_wait = kReaderWait);
  ~PageHttp();

  // Answers once: {rid, status, statusText, url, headers: [[name, value]]} when the head arrived, or the
  // error text (a refused URL, a refused redirect, a failed connection).
  void fetch(FetchArgs args, Answer answer);
  // Answers with {chunk: Base64 text, done} once body bytes are there or the body ended; the error text
  // when the transfer broke or was cancelled. After done (or an error) the id is gone.
  void read_body(std::uint32_t rid, Answer answer);
  // Ends the transfer and forgets the id; a read that was waiting answers "request cancelled".
  void cancel(std::uint32_t rid);

  // The request as it will be sent. When a redirect is refused, its address lands in refused_url.
  http::Request build_request(const FetchArgs& args, std::shared_ptr<http::AbortFlag> abort,
                              std::shared_ptr<std::string> refused_url) const;

  struct Transfer;
  struct Registry;

 private:
  scope::HttpScope scope_;
  std::chrono::milliseconds reader_wait_;
  std::shared_ptr<Registry> registry_;  // shared with the running transfers, which may outlive this
};

}  // namespace ostrel::shell

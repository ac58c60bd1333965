#pragma once
// The program's one HTTP client, over libcurl.
//
// A Client owns its curl handles and keeps its connections alive between the requests it sends; it is
// used by one thread at a time (make one per task; clients share nothing). Redirects are followed by the
// client itself so that Request::allow_redirect sees every next address before it is requested. TLS
// trusts the system store and, when the deployment names one, the extra authority's PEM file as well.
// Errors are values: a kind that callers map to their own texts, and curl's message.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::http {

// Header fields in the order they were given or received; names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of the named field (name matched without ASCII case), or empty.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);
// Every value of the named field, in order.
std::vector<std::string_view> find_headers(const HeaderList& headers, std::string_view name);

// Fills the buffer with the next bytes of an upload. Returns the number written, 0 at the end, or
// empty to abort the transfer.
using BodyReader = std::function<std::optional<std::size_t>(std::span<char> buffer)>;

// An upload produced while it is sent. An unknown length is sent with chunked transfer encoding.
// A streamed body cannot be sent twice, so a 307/308 redirect of it ends with a redirect error.
struct StreamBody {
  BodyReader read;
  std::optional<std::uint64_t> length;
};

// No body, the bytes of a body, or a streamed body.
using Body = std::variant<std::monostate, std::string, StreamBody>;

enum class Redirects { Follow, Stop };

// Whether the request may be sent again without the caller knowing. libcurl sends a request once more,
// on a new connection, when the kept-alive connection it reused for it closes before any byte of the
// answer: harmless for a request that means the same however often it arrives (a read, a block stored
// under its digest), wrong for one that changes what the peer holds, which may have done the work before
// the connection went.
enum class Replay {
  Allowed,  // reuses a kept-alive connection, and may arrive twice when that connection dies unanswered
  Never,    // goes on a connection of its own: it arrives at most once, and a lost answer is the caller's failure
};

// Set from any thread to end a transfer; the client notices within about 100 ms.
class AbortFlag {
 public:
  void abort() { aborted_.store(true, std::memory_order_relaxed); }
  bool aborted() const { return aborted_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> aborted_{false};
};

struct Request {
  std::string method = "GET";  // any HTTP token; HEAD asks for no body
  std::string url;
  HeaderList headers;
  Body body;
  std::chrono::milliseconds timeout{0};          // the whole exchange, redirects included; 0 = none
  std::chrono::milliseconds connect_timeout{0};  // name resolution, connect and TLS; 0 = curl's default
  // Ends the exchange (ErrorKind::Timeout) when no byte has moved for this long; 0 = no limit.
  std::chrono::seconds idle_limit{0};
  Redirects redirects = Redirects::Follow;
  Replay replay = Replay::Allowed;
  int max_redirects = 10;
  // Asked with the absolute next address before a redirect is followed; false ends the request with
  // ErrorKind::Redirect. Unset means every redirect is allowed. A location that is no web address is
  // never followed, but it is shown here first, so that the caller sees every address it was sent to.
  // A hop to another origin (scheme, host or port) takes along only the fields that name what is asked
  // for (Accept, Accept-Language, Content-Language, Content-Type, Range, If-Range): any other field may
  // carry a credential (Authorization, Cookie, a service's key) and stays with the origin it was given for.
  std::function<bool(std::string_view next_url)> allow_redirect;
  std::string user_agent;  // empty sends no User-Agent
  std::shared_ptr<const AbortFlag> abort;
  // Client::send reads at most this many body bytes; a longer body ends the request with
  // ErrorKind::Transfer. 0 reads any length.
  std::size_t max_body = 0;
};

struct Response {
  int status = 0;
  std::string reason;                      // the phrase the server sent (empty over HTTP/2)
  HeaderList headers;                      // of the final response only
  std::string effective_url;               // the address that gave the final response
  std::optional<std::string> peer_ip;      // the server's IP address, without port
  std::chrono::microseconds head_time{0};  // from the start of the request to the final response head
  std::string body;                        // filled by Client::send only

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

enum class ErrorKind {
  InvalidRequest,  // malformed address, unsupported scheme, bad method or header
  Connect,         // name resolution or connect failed, or the connection was refused
  Timeout,         // a time limit ran out
  Tls,             // handshake or certificate verification failed
  Redirect,        // a redirect was refused by allow_redirect, too many, or could not be followed
  Aborted,         // the abort flag, a handler returning false or a body reader giving up
  Transfer,        // the connection broke or the peer sent nothing / a truncated body
  Protocol,        // the peer did not speak HTTP properly
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;         // curl's description of what went wrong
  std::string url;             // the address being requested when it failed
  bool head_received = false;  // whether the final response head had arrived
};

template <class T>
using Outcome = std::expected<T, Error>;

// Called once with the final response head (no body yet); false aborts.
using HeadHandler = std::function<bool(const Response& head)>;
// Called with each piece of the body in order; false aborts at once.
using ChunkHandler = std::function<bool(std::span<const char> chunk)>;

// What a client adds to every request it sends: header fields (a request's own field of the same name
// wins) and the time limit of requests that set none.
struct ClientDefaults {
  HeaderList headers;
  std::chrono::milliseconds timeout{0};
};

class Client {
 public:
  Client();
  explicit Client(ClientDefaults defaults);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Sends the request and reads the whole body into Response::body.
  Outcome<Response> send(const Request& request);
  // Sends the request, hands the final head to on_head and then the body, piece by piece, to on_chunk.
  // The answer carries the head again (with an empty body).
  Outcome<Response> send_streamed(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk);

  struct Handles;

 private:
  std::unique_ptr<Handles> handles_;
  ClientDefaults defaults_;
};

// Whether both absolute addresses have the same scheme, host (without ASCII case) and port (the scheme's
// own when none is written); false when either cannot be parsed.
bool same_origin(std::string_view a, std::string_view b);

// Whether the text is a valid HTTP method token (RFC 9110 tchar, at least one).
bool is_method_token(std::string_view method);

// The address in curl's normalised form (lower-case scheme and host, no port where it is the scheme's
// default, "/" for an empty path), or empty when it cannot be parsed.
std::optional<std::string> normalise_url(std::string_view url);

// The user's text of a failed exchange, in the wording of common HTTP libraries: "builder error" (or
// "invalid HTTP method"), "error following redirect", "request or response body error" once the head had
// arrived, and "error sending request" for an exchange that never reached an answer; the first three
// but the body error end with " for url (address)" when the address is known.
std::string failure_text(const Error& error);

// The short English description of an error kind ("connect failed", ...), for logs and tests.
std::string_view describe(ErrorKind kind);

}  // namespace ostrel::http

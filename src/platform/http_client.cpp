/*
 * Sends HTTP and HTTPS requests through libcurl and follows redirects itself, so that each hop can
 * be counted, refused or stripped of fields. send_streamed sets the easy handle up anew for each
 * hop and drives it on the multi handle, while curl's callbacks fill a Transfer with the hop's
 * state and the response. A callback that stops the transfer leaves its reason in
 * Transfer::failure, which takes precedence over curl's own code. A Client keeps its two handles
 * between calls, so connections can be reused, and for the same reason two sends on one Client
 * must not overlap.
 */
#include "platform/http_client.h"

#include "platform/curl_handles.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

namespace ostrel::http {
namespace {

using Clock = std::chrono::steady_clock;

using curl::EasyHandle;
using curl::MultiHandle;
using curl::Slist;
using CurlText = curl::Text;
using curl::url_part;
using curl::UrlHandle;

// How long one wait for socket activity may last before the abort flag is looked at again.
constexpr int kPollMs = 100;

// Initialising libcurl is not thread-safe in every build, so the first Client does it while others
// wait.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

// Strips line ends too, because curl hands header lines over with theirs. The result still points
// into the caller's text.
std::string_view trim_ows(std::string_view s) {
  auto is_ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

// The system's trust store followed by the extra authority, read once: curl's CAINFO would replace the
// store, so both go into one in-memory bundle.
const std::optional<std::string>& extra_ca_bundle() {
  // Built on the first call and kept until the process ends, so later changes to the files are not
  // seen. The lasting storage is also what lets curl use the bytes without a copy.
  static const std::optional<std::string> bundle = []() -> std::optional<std::string> {
    const std::string& extra_path = settings::deployment().extra_ca_file;
    if (extra_path.empty()) return std::nullopt;
    auto read_file = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string system_path;
    {
      EasyHandle probe(curl_easy_init());
      char* path = nullptr;
      // The path belongs to curl, so it is copied while the probe still exists.
      if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) system_path = path;
    }
    std::string out = system_path.empty() ? std::string() : read_file(system_path);
    // A certificate block must begin on its own line; without this, the last line of one file and
    // the first of the next would run together.
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out += read_file(extra_path);
    return out;
  }();
  return bundle;
}

// The absolute address of a Location value, resolved against the address that answered.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  // A redirect must not lead to another protocol, such as ftp or file.
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  return url_part(handle.get(), CURLUPART_URL);
}

// Scheme, host and port in one text (lower-case scheme and host, the port always written): what decides
// whether credentials may travel on. Empty when the address cannot be parsed.
std::optional<std::string> origin_of(std::string_view url) {
  UrlHandle handle(curl_url());
  std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* port = nullptr;
  std::string port_text;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    CurlText owned(port);
    port_text = owned.get();
  }
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || port_text.empty()) return std::nullopt;
  return text::to_lower_ascii(*scheme) + "://" + text::to_lower_ascii(*host) + ":" + port_text;
}

// The fields a hop to another origin takes along: what they say is about the resource asked for, never
// about who asks.
bool travels_to_other_origins(std::string_view name) {
  // Lists what is kept, not what is dropped, so a field unknown here, such as a token under a name
  // of its own, stays behind with Authorization and Cookie.
  for (std::string_view kept : {"accept", "accept-language", "content-language", "content-type", "range", "if-range"})
    if (equals_ignore_case(name, kept)) return true;
  return false;
}

// Sorts curl's many codes into the few kinds that callers tell apart; a code not listed becomes
// Other.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN: return ErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return ErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorKind::Redirect;
    case CURLE_ABORTED_BY_CALLBACK: return ErrorKind::Aborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_READ_ERROR:
    case CURLE_SEND_FAIL_REWIND: return ErrorKind::Transfer;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING: return ErrorKind::Protocol;
    default: return ErrorKind::Other;
  }
}

// 300 and 304 are left out and reach the caller as final answers.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Everything one request needs while curl runs its callbacks.
struct Transfer {
  explicit Transfer(const Request& r) : request(r) {}

  // A reference, not a copy: the caller's request must stay unchanged until send_streamed returns.
  const Request& request;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  // Borrowed from the Client's handles, for end_of_head to ask for the peer address.
  CURL* easy = nullptr;
  Clock::time_point start;

  // The current hop.
  std::string url;
  // Starts as the request's method and may turn into GET after a redirect, together with with_body
  // turning false.
  std::string method;
  bool with_body = false;
  // How much of a string body curl has taken so far; on_upload_seek moves it when curl has to send
  // again.
  std::size_t upload_offset = 0;

  // The response being read.
  int status = 0;
  std::string reason;
  HeaderList headers;
  // Set at the blank line of the answer meant for the caller. From then on header_line ignores
  // lines and on_body_data delivers the body.
  bool final_head = false;
  // Set instead of final_head when the hop ends in a redirect; send_streamed acts on it once the
  // transfer is over.
  std::optional<std::string> redirect_to;
  std::optional<Error> failure;  // set by a callback that stopped the transfer

  Response response;

  // Clears only what belongs to one hop. failure needs no reset because it ends the request, and
  // response is filled only from the final head on.
  void begin_hop() {
    status = 0;
    reason.clear();
    headers.clear();
    final_head = false;
    redirect_to.reset();
    upload_offset = 0;
  }

  // The blank line after a head: either a redirect to follow, an interim answer, or the final head.
  bool end_of_head() {
    // A status line without a readable code leaves 0 and passes here too, so without a later
    // proper head the request ends as a protocol error.
    if (status < 200) return true;  // 100 Continue and friends: the real head follows
    if (request.redirects == Redirects::Follow && is_redirect_status(status)) {
      // A redirect status without a Location has nowhere to lead and becomes the final answer.
      if (auto location = find_header(headers, "location")) {
        auto next = resolve_location(url, std::string(*location));
        if (!next) {
          // The hook still gets to see the raw value, but its answer changes nothing: the hop
          // fails either way.
          if (request.allow_redirect) (void)request.allow_redirect(*location);
          failure = Error{ErrorKind::Redirect, "cannot follow the redirect to " + std::string(*location), url, false};
          return false;
        }
        redirect_to = std::move(*next);
        return true;
      }
    }
    final_head = true;
    response.status = status;
    response.reason = reason;
    response.headers = headers;
    response.effective_url = normalise_url(url).value_or(url);
    // Counted from the start of the whole request, so earlier redirects are included.
    response.head_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    char* ip = nullptr;
    // The text belongs to the handle, which is reset after the hop, so it is copied now.
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) response.peer_ip = ip;
    if (on_head && *on_head && !(*on_head)(response)) {
      failure = Error{ErrorKind::Aborted, "aborted by the response handler", url, true};
      return false;
    }
    return true;
  }

  bool header_line(std::string_view line) {
    if (final_head) return true;  // trailers
    if (line.starts_with("HTTP/")) {
      // One transfer can bring several heads, such as a 100 before the real one, and fields of the
      // earlier must not mix with the later.
      headers.clear();
      reason.clear();
      status = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        auto rest = line.substr(space + 1);
        int code = 0;
        std::size_t digits = 0;
        // "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/2 200" gives 200 and an empty
        // reason. At most three digits are read, so the number cannot overflow.
        while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
          code = code * 10 + (rest[digits++] - '0');
        status = code;
        reason = std::string(trim_ows(rest.substr(digits)));
      }
      return true;
    }
    if (line == "\r\n" || line == "\n") return end_of_head();
    // front() needs a non-empty line, which on_header_data ensures by turning a length of 0 away.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      // An obsolete folded continuation of the previous field.
      auto more = trim_ows(line);
      // Joined with a single space: the value "a" followed by the line "\tb" becomes "a b".
      if (!more.empty()) headers.back().second += " " + std::string(more);
      return true;
    }
    auto colon = line.find(':');
    // A line without a colon is skipped and does not fail the response.
    if (colon == std::string_view::npos) return true;
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return true;
  }
};

extern "C" size_t on_header_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (length == 0) return 0;
  // Any count other than the full length makes curl stop the transfer; end_of_head has stored the
  // reason by then.
  return t->header_line(std::string_view(data, length)) ? length : 0;
}

extern "C" size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (!t->final_head) return length;  // the body of a redirect that is being followed
  // With a chunk handler nothing is gathered in the response, and max_body is not applied.
  if (t->on_chunk && *t->on_chunk) {
    if (!(*t->on_chunk)(std::span<const char>(data, length))) {
      t->failure = Error{ErrorKind::Aborted, "aborted by the body handler", t->url, true};
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    const std::size_t limit = t->request.max_body;
    // The subtraction gives the room left and, unlike adding length to the size, cannot overflow.
    // With a limit of 10 and 8 bytes stored, 2 are left, and a chunk of 3 is refused whole. A
    // limit of 0 means none.
    if (limit > 0 && length > limit - std::min(limit, t->response.body.size())) {
      t->failure =
          Error{ErrorKind::Transfer, "the body is longer than " + std::to_string(limit) + " bytes", t->url, true};
      return CURL_WRITEFUNC_ERROR;
    }
    t->response.body.append(data, length);
  }
  return length;
}

extern "C" size_t on_upload_data(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t room = size * count;
  const auto& body = t->request.body;
  if (const auto* bytes = std::get_if<std::string>(&body)) {
    // At the end of the body this is 0, which tells curl that the upload is complete.
    std::size_t n = std::min(room, bytes->size() - t->upload_offset);
    std::copy_n(bytes->data() + t->upload_offset, n, buffer);
    t->upload_offset += n;
    return n;
  }
  if (const auto* stream = std::get_if<StreamBody>(&body)) {
    auto n = stream->read(std::span<char>(buffer, room));
    // An empty result means the reader failed, and a count above the room cannot be true; 0 is the
    // ordinary end.
    if (!n || *n > room) {
      t->failure = Error{ErrorKind::Aborted, "the upload reader gave up", t->url, false};
      return CURL_READFUNC_ABORT;
    }
    return *n;
  }
  return 0;
}

extern "C" int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  const auto* bytes = std::get_if<std::string>(&t->request.body);
  // Only a string body can go back, and only to a place counted from its start. The end itself is
  // allowed: a body of 5 bytes takes offsets 0 to 5.
  if (!bytes || origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > bytes->size())
    return CURL_SEEKFUNC_CANTSEEK;
  t->upload_offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Methods that get an explicit length of 0 when the request has no body. The comparison minds
// case, as HTTP does for methods.
bool has_payload_semantics(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

}  // namespace

// Members are destroyed in reverse order, so the easy handle goes before the multi handle it ran
// on.
struct Client::Handles {
  MultiHandle multi;
  EasyHandle easy;
};

// Gives the first match as a view into the list, valid only as long as the list is not changed.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (equals_ignore_case(n, name)) return std::string_view(v);
  return std::nullopt;
}

// Gives every match in list order, for fields that may come more than once, such as Set-Cookie.
std::vector<std::string_view> find_headers(const HeaderList& headers, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : headers)
    if (equals_ignore_case(n, name)) out.emplace_back(v);
  return out;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = origin_of(a);
  // Without the first test, two addresses that cannot be parsed would compare as equal empty
  // values and count as one origin.
  return first && first == origin_of(b);
}

// Checks the characters HTTP allows in a token. send_streamed uses it for field names as well,
// which keeps spaces, colons and line breaks out of them.
bool is_method_token(std::string_view method) {
  if (method.empty()) return false;
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(method.begin(), method.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
  });
}

std::optional<std::string> normalise_url(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Host names are compared without case; the normal form writes them in lower case.
  if (auto host = url_part(handle.get(), CURLUPART_HOST)) {
    std::string lower = text::to_lower_ascii(*host);
    if (lower != *host) curl_url_set(handle.get(), CURLUPART_HOST, lower.c_str(), 0);
  }
  // The scheme's own port is not written ("http://h:80/x" is "http://h/x").
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &raw, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !raw) return std::nullopt;
  CurlText owned(raw);
  return std::string(owned.get());
}

std::string failure_text(const Error& error) {
  auto with_url = [&](std::string_view what) {
    auto url = normalise_url(error.url);
    // An address that cannot be parsed is left out of the text.
    if (!url) return std::string(what);
    return std::string(what) + " for url (" + *url + ")";
  };
  switch (error.kind) {
    case ErrorKind::InvalidRequest:
      // Compares with the very text that send_streamed sets, so the two must be changed together.
      return error.message == "invalid HTTP method" ? error.message : std::string("builder error");
    case ErrorKind::Redirect: return with_url("error following redirect");
    default:
      // Once the head is in, what fails is reading the body.
      if (error.head_received) return "request or response body error";
      return with_url("error sending request");
  }
}

std::string_view describe(ErrorKind kind) {
  // There is no default, so a compiler can warn when a new kind is left out; the return after the
  // switch serves values outside the enum.
  switch (kind) {
    case ErrorKind::InvalidRequest: return "invalid request";
    case ErrorKind::Connect: return "connect failed";
    case ErrorKind::Timeout: return "timed out";
    case ErrorKind::Tls: return "TLS failed";
    case ErrorKind::Redirect: return "redirect failed";
    case ErrorKind::Aborted: return "aborted";
    case ErrorKind::Transfer: return "transfer failed";
    case ErrorKind::Protocol: return "protocol error";
    case ErrorKind::Other: return "failed";
  }
  return "failed";
}

Client::Client() : Client(ClientDefaults{}) {}

Client::Client(ClientDefaults defaults) : handles_(std::make_unique<Handles>()), defaults_(std::move(defaults)) {
  global_init();
  // global_init has to run before the first handle is made. A null handle is not reported here;
  // send_streamed checks for it.
  handles_->multi.reset(curl_multi_init());
  handles_->easy.reset(curl_easy_init());
}

// Defined here, where Handles is complete, because the unique_ptr must be able to delete it.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// Without handlers the whole body gathers in the response, up to the request's max_body.
Outcome<Response> Client::send(const Request& request) { return send_streamed(request, nullptr, nullptr); }

Outcome<Response> Client::send_streamed(const Request& request, const HeadHandler& on_head,
                                        const ChunkHandler& on_chunk) {
  // The client's default fields first, then the request's own; a request's field replaces a default one.
  HeaderList headers;
  // Names are compared without case, so a request's "accept" displaces a default "Accept". Fields
  // repeated within the request itself all stay.
  for (const auto& field : defaults_.headers)
    if (!find_header(request.headers, field.first)) headers.push_back(field);
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  // A timeout of zero or less counts as not set; when the default is not positive either, there is
  // no overall limit.
  const auto timeout = request.timeout.count() > 0 ? request.timeout : defaults_.timeout;
  // The first test also covers a Client that was moved from, whose handles_ is null.
  if (!handles_ || !handles_->multi || !handles_->easy)
    return std::unexpected(Error{ErrorKind::Other, "cannot create a curl handle", request.url, false});
  if (!is_method_token(request.method))
    return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid HTTP method", request.url, false});
  for (const auto& [name, value] : headers) {
    // A line break in a value would begin a further field of the request, so such a value is
    // refused before anything is sent.
    if (!is_method_token(name) || value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid header field " + name, request.url, false});
  }

  CURL* easy = handles_->easy.get();
  CURLM* multi = handles_->multi.get();
  Transfer t(request);
  // An empty handler becomes a null pointer. Otherwise the pointer leads to the caller's own
  // handler, which lives as long as this call.
  t.on_head = on_head ? &on_head : nullptr;
  t.on_chunk = on_chunk ? &on_chunk : nullptr;
  t.easy = easy;
  t.start = Clock::now();
  t.url = request.url;
  t.method = request.method;
  t.with_body = !std::holds_alternative<std::monostate>(request.body);
  // Taken once: later hops are compared with where the request set out, not with the hop before.
  const auto first_origin = origin_of(request.url);
  int redirects_followed = 0;

  // Each pass is one hop. It returns, or goes on with a new address and perhaps another method and
  // fewer fields, which is why headers is a copy.
  for (;;) {
    t.begin_hop();
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_reset(easy);  // keeps the connection and TLS session caches
    curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    // Redirects come back to this loop, so that the hook and the rules for credentials apply to
    // each hop.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Otherwise a proxy's answer to CONNECT would reach header_line and be taken for the server's
    // head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl sends a request again by itself only when the connection it reused dies before the answer
    // begins; on a connection opened for the request, that failure comes back here.
    if (request.replay == Replay::Never) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_data);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // Set apart from headers, so it is sent on each hop, to other origins too.
    if (!request.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.connect_timeout.count() > 0)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.idle_limit.count() > 0) {
      // Fewer than one byte per second for the whole idle limit, given to curl in seconds, counts
      // as stalled and ends as a timeout.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idle_limit.count()));
    }
    if (timeout.count() > 0) {
      // The limit covers all hops together: of 30 seconds with 12 spent on a redirect, the next
      // hop gets 18000 ms.
      auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.start);
      // Must end here, since curl reads a timeout of 0 as no limit.
      if (left.count() <= 0) return std::unexpected(Error{ErrorKind::Timeout, "the time limit ran out", t.url, false});
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    const auto& bundle = extra_ca_bundle();
    curl_blob ca_blob{};
    if (bundle) {
      ca_blob.data = const_cast<char*>(bundle->data());
      ca_blob.len = bundle->size();
      // curl keeps only the pointer, which is enough because the bundle lives as long as the
      // process.
      ca_blob.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca_blob);
    }

    // The method and body.
    bool has_content_type = find_header(headers, "content-type").has_value();
    bool sends_body = false;
    if (t.method == "HEAD") {
      // No body is sent even when the request has one, and curl does not wait for the one that the
      // answer's Content-Length announces.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t.with_body) {
      sends_body = true;
      // POST mode makes curl read the body through on_upload_data; for other methods CUSTOMREQUEST
      // below changes only the word that is sent.
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_upload_data);
      curl_easy_setopt(easy, CURLOPT_READDATA, &t);
      if (const auto* bytes = std::get_if<std::string>(&request.body)) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
        // Lets curl rewind when it has to send the body again. A streamed body gets no such
        // function, since its reader cannot go back.
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_upload_seek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
      } else {
        const auto& stream = std::get<StreamBody>(request.body);
        // A length of -1 means unknown, and curl then sends the body in chunks over HTTP/1.1.
        curl_off_t length = stream.length ? static_cast<curl_off_t>(*stream.length) : -1;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
        // A streamed body is a large file: libcurl's 64 KiB buffer meant four reads and sends per
        // 256 KiB block of the upload.
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
      }
      if (t.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    } else if (has_payload_semantics(t.method)) {
      // An empty body still announces its length; some servers refuse the request without it.
      sends_body = true;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      if (t.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      if (t.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }

    Slist header_list;
    auto append = [&](const std::string& line) {
      // Gives the head of the list, or null when memory runs out, with the old list left intact.
      // On success the old pointer is released first, or the reset would free nodes that the new
      // list still uses.
      curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
      if (next) {
        (void)header_list.release();
        header_list.reset(next);
      }
    };
    // curl takes "Name:" as an order to leave the field out; the form "Name;" sends it with an
    // empty value.
    for (const auto& [name, value] : headers) append(value.empty() ? name + ";" : name + ": " + value);
    // curl would ask for 100-continue and stall on servers that never answer it, and would label
    // every body as a form.
    if (sends_body) append("Expect:");
    if (sends_body && !has_content_type) append("Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());

    // Run the transfer, looking at the abort flag between waits.
    bool aborted_by_flag = false;
    CURLcode code = CURLE_OK;
    curl_multi_add_handle(multi, easy);
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        // A failure of the multi handle has no transfer code of its own; this one makes it
        // ErrorKind::Other.
        code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        // Read until empty, so that no message is left over for the next hop.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
        break;
      }
      // Looked at only while the transfer still runs, so one that has just finished counts as
      // finished. An abort is noticed after about 100 ms at the latest while waiting.
      if (request.abort && request.abort->aborted()) {
        aborted_by_flag = true;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    // Done on every way out of the loop, so the handle can be added again for the next hop. Open
    // connections stay with the multi handle.
    curl_multi_remove_handle(multi, easy);
    // The handle must not keep pointers to this hop's error buffer, header list and state.
    curl_easy_reset(easy);

    if (aborted_by_flag) return std::unexpected(Error{ErrorKind::Aborted, "aborted", t.url, t.final_head});
    // Comes before curl's code, which would only say that a callback stopped the transfer.
    if (t.failure) return std::unexpected(*t.failure);
    if (code != CURLE_OK) {
      // The buffer holds the details of this failure; when curl wrote none, the general text for
      // the code stands in.
      std::string message = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
      return std::unexpected(Error{kind_of(code), std::move(message), t.url, t.final_head});
    }
    if (t.redirect_to) {
      // With a maximum of 0 the first redirect already fails.
      if (redirects_followed >= request.max_redirects)
        return std::unexpected(Error{ErrorKind::Redirect, "too many redirects", t.url, false});
      // Asked before the new address is contacted, with the resolved absolute form.
      if (request.allow_redirect && !request.allow_redirect(*t.redirect_to))
        return std::unexpected(Error{ErrorKind::Redirect, "redirect to " + *t.redirect_to + " refused", t.url, false});
      ++redirects_followed;
      // Browsers' rules: 303 turns into GET, and so do 301/302 after a POST; 307/308 keep method and body.
      bool to_get =
          (t.status == 303 && t.method != "HEAD") || ((t.status == 301 || t.status == 302) && t.method == "POST");
      // A POST answered with 302 goes on as a GET without a body, while a PUT answered with 302 is
      // sent again as a PUT. HEAD stays HEAD even after 303.
      if (to_get) {
        t.method = "GET";
        t.with_body = false;
        // These fields describe the body that is no longer sent.
        std::erase_if(headers, [](const auto& h) {
          return equals_ignore_case(h.first, "content-type") || equals_ignore_case(h.first, "content-length") ||
                 equals_ignore_case(h.first, "transfer-encoding");
        });
      } else if (std::holds_alternative<StreamBody>(request.body) && t.with_body) {
        // What was read from the stream cannot be brought back, whereas a string body starts over
        // from offset 0 in begin_hop.
        return std::unexpected(Error{ErrorKind::Redirect, "a streamed body cannot be sent again", t.url, false});
      }
      // Credentials never travel to another origin; once a hop has left it, they are gone for good.
      if (!first_origin || origin_of(*t.redirect_to) != first_origin)
        std::erase_if(headers, [](const auto& h) { return !travels_to_other_origins(h.first); });
      t.url = *t.redirect_to;
      continue;
    }
    // curl can end without an error though no final head came, for example after a status line
    // without a readable code.
    if (!t.final_head)
      return std::unexpected(Error{ErrorKind::Protocol, "the server sent no response head", t.url, false});
    return std::move(t.response);
  }
}

}  // namespace ostrel::http

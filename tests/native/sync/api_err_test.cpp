/*
 * Table tests of two rules of the session client: how api_err words a failed HTTP answer, and
 * which header values client() refuses. In the first, answer() and repeat() build the responses in
 * memory and whole texts are compared, so one changed space fails a row. In the second, each row
 * fills a fresh session::Inner, and client() must either build or name the value it refused.
 */
#include "session/client.h"

#include <gtest/gtest.h>

namespace ostrel::sync {
namespace {

// An empty content_type leaves the header out instead of adding it empty, so such rows show how a
// body is read when no charset is named.
http::Response answer(int status, std::string body, std::string content_type = "") {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

// Counts pieces, not characters or bytes: 26 times "ğüşiöç" is 156 characters and 286 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// {"error":"x"} in UTF-16LE behind its byte-order mark.
constexpr char kUtf16Error[] = "\xFF\xFE{\0\"\0e\0r\0r\0o\0r\0\"\0:\0\"\0x\0\"\0}\0";

TEST(ApiErr, TextsOfFailedAnswers) {
  const std::string turkish300 = repeat("ğüşiöç", 50);  // 300 characters, 600 bytes
  struct Case {
    const char* name;
    http::Response response;
    std::string expected;
  };
  // The rows fix an order of choice: a JSON error string wins, even an empty one or under a 503;
  // then 502 to 504 give the retry text whatever the body; then a blank or HTML body gives the
  // general text; anything else is quoted, up to 160 characters. In the Turkish row 26 times 6
  // letters plus 4 make 160. The UTF-16 row passes a length because its text holds zero bytes,
  // less one for the literal's terminator.
  const std::vector<Case> cases = {
      {"JSON error text", answer(400, R"({"error":"Geçersiz istek"})"), "Geçersiz istek"},
      {"JSON error text wins over 503", answer(503, R"({"error":"Bakımdayız"})"), "Bakımdayız"},
      {"empty JSON error text", answer(409, R"({"error":""})"), ""},
      {"numeric error member is not used", answer(400, R"({"error":5})"), R"(HTTP 400: {"error":5})"},
      {"502", answer(502, "Bad Gateway"), "Sunucuya şu an ulaşılamıyor (HTTP 502), birazdan tekrar denenecek"},
      {"503 with HTML", answer(503, "<html><body>down</body></html>"),
       "Sunucuya şu an ulaşılamıyor (HTTP 503), birazdan tekrar denenecek"},
      {"504 empty", answer(504, ""), "Sunucuya şu an ulaşılamıyor (HTTP 504), birazdan tekrar denenecek"},
      {"500 empty", answer(500, ""), "Sunucu hatası (HTTP 500)"},
      {"white space only, Unicode too", answer(500, " \n\t\u00a0\u3000"), "Sunucu hatası (HTTP 500)"},
      {"upper-case doctype after white space", answer(404, "  \n<!DOCTYPE html><p>yok"), "Sunucu hatası (HTTP 404)"},
      {"html start", answer(418, "<HTML>"), "Sunucu hatası (HTTP 418)"},
      {"a body element anywhere", answer(400, "oops <BODY>x"), "Sunucu hatası (HTTP 400)"},
      {"plain text", answer(429, "too many"), "HTTP 429: too many"},
      {"160 characters of a Turkish body, not bytes", answer(422, turkish300),
       "HTTP 422: " + repeat("ğüşiöç", 26) + "ğüşi"},
      {"leading white space counts in the 160", answer(400, "   " + repeat("a", 200)),
       "HTTP 400:    " + repeat("a", 157)},
      {"short body whole", answer(401, "Unauthorized"), "HTTP 401: Unauthorized"},
      {"a body in another charset", answer(400, "hata: \xFC\xE7", "text/plain; charset=ISO-8859-9"),
       "HTTP 400: hata: üç"},
      {"quoted charset name", answer(400, "caf\xE9", "text/plain; charset=\"latin1\""), "HTTP 400: café"},
      {"JSON error in UTF-16", answer(400, std::string(kUtf16Error, sizeof kUtf16Error - 1)), "x"},
      {"invalid UTF-8 is replaced",
       answer(400,
              "a\xFF"
              "b"),
       "HTTP 400: a\xEF\xBF\xBD"
       "b"},
      {"unknown charset reads as UTF-8", answer(400, "ş", "text/plain; charset=no-such-set"), "HTTP 400: ş"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session::api_err(c.response), c.expected);
  }
}

TEST(ServerClient, RefusesHeaderValuesWithControlBytes) {
  struct Case {
    std::string token;
    std::optional<std::int64_t> id;
    std::optional<std::string> key;
    // The name of the value that is refused; when unset, the client must build.
    std::optional<std::string> error;
  };
  // The zero-byte row gives its length, 3, since a string made from the bare literal would end
  // after "a".
  const std::vector<Case> cases = {
      {"abc", 1, "k", std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},  // an empty token is still sent
      {"a\tb", 1, "k\t\xC3\xA7", std::nullopt},        // tab and bytes from 0x80 up are allowed
      {"a\nb", 1, "k", "token"},
      {std::string("a\0b", 3), std::nullopt, std::nullopt, "token"},
      {"a\x7f", std::nullopt, std::nullopt, "token"},
      {"abc", 1, "k\r", "key"},
      {"abc", std::nullopt, "k\r", std::nullopt},  // no id: the key is not sent, so not checked
  };
  for (const auto& c : cases) {
    session::Inner inner;
    inner.token = c.token;
    inner.cfg.device_id = c.id;
    inner.cfg.device_key = c.key;
    auto built = session::client(inner);
    if (c.error) {
      // An error can be read only from a failed result, so a client that was built ends the test
      // here.
      ASSERT_FALSE(built) << c.token;
      EXPECT_EQ(built.error(), *c.error);
    } else {
      EXPECT_TRUE(built) << c.token;
    }
  }
}

}  // namespace
}  // namespace ostrel::sync

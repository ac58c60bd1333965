#include "platform/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

const std::string kToken = "eyJhbGciOi.J9-x_y~z+/abc%2B==";

TEST(Redact, MasksTokenValuesInUrlAndHeaderForms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"no token here\n", "no token here\n"},
      {"the bearer of bad news", "the bearer of bad news"},
      {"CONSOLE ERROR WebSocket connection to 'ws://127.0.0.1:4000/hubs/notifications?access_token=" + kToken +
           "' failed: Unexpected response code: 500",
       "CONSOLE ERROR WebSocket connection to 'ws://127.0.0.1:4000/hubs/notifications?access_token=***' failed: "
       "Unexpected response code: 500"},
      {"GET /x?access_token=" + kToken, "GET /x?access_token=***"},
      {"a?access_token=" + kToken + "&b=1 c?token=" + kToken + "#frag ACCESS_TOKEN=" + kToken + " d",
       "a?access_token=***&b=1 c?token=***#frag ACCESS_TOKEN=*** d"},
      {"Authorization: Bearer " + kToken + "\r\n", "Authorization: Bearer ***\r\n"},
      {"authorization: bearer\t" + kToken + ", next", "authorization: bearer\t***, next"},
      {"next=https%3A%2F%2Fh%2Fp%3Faccess_token%3D" + kToken + " end",
       "next=https%3A%2F%2Fh%2Fp%3Faccess_token%3D*** end"},
      {"empty access_token=&x=1 and token= end", "empty access_token=&x=1 and token= end"},
      {"tokens=5 notatoken x=token", "tokens=5 notatoken x=token"},
      {"unbearer abc", "unbearer abc"},
      {"ç access_token=" + kToken + "ğ", "ç access_token=***ğ"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::redact(c.in), c.out) << c.in;
}

// Feeds the text in pieces cut at the given places and answers everything let out.
std::string through(redact::LineRedactor& r, const std::string& text, const std::vector<std::size_t>& cuts) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    out += r.feed(std::string_view(text).substr(at, cut - at));
    at = cut;
  }
  out += r.feed(std::string_view(text).substr(at));
  return out;
}

TEST(Redact, LinesSplitAcrossWritesAreMaskedWholeAndInOrder) {
  const std::string text = "first line\nsecond ?access_token=" + kToken + " tail\nBearer " + kToken + "\nlast";
  const std::string expected = "first line\nsecond ?access_token=*** tail\nBearer ***\nlast";
  // Every single cut, so that the name, the "=", the value and the line end each fall on a boundary.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    redact::LineRedactor r;
    std::string out = through(r, text, {cut});
    EXPECT_EQ(out + r.finish(), expected) << "cut at " << cut;
  }
  // Byte by byte: nothing of a line comes out before its end.
  redact::LineRedactor r;
  std::string out;
  for (char c : text) {
    std::string piece = r.feed(std::string_view(&c, 1));
    EXPECT_TRUE(piece.empty() || piece.back() == '\n') << piece;
    out += piece;
  }
  EXPECT_EQ(out, "first line\nsecond ?access_token=*** tail\nBearer ***\n");
  EXPECT_EQ(r.finish(), "last");
  EXPECT_EQ(r.finish(), "");
}

TEST(Redact, AnOverlongLineComesOutInPiecesStillMasked) {
  // A line of 10 pieces' worth, with tokens whose names and values straddle every piece boundary.
  const std::size_t max_line = 100;
  std::string line;
  std::string expected;
  while (line.size() < 1000) {
    line += std::string(37, 'x') + " access_token=" + kToken + " ";
    expected += std::string(37, 'x') + " access_token=*** ";
  }
  for (std::size_t step : {1, 7, 13, 100, 250}) {
    redact::LineRedactor r(max_line);
    std::string out;
    std::size_t pieces_out = 0;
    for (std::size_t at = 0; at < line.size(); at += step) {
      std::string piece = r.feed(std::string_view(line).substr(at, step));
      pieces_out += piece.empty() ? 0 : 1;
      out += piece;
    }
    // Held back at most about one piece at a time, not the whole line.
    EXPECT_GE(pieces_out, line.size() / (max_line + step)) << "step " << step;
    out += r.feed("\n");
    EXPECT_EQ(out, expected + "\n") << "step " << step;
  }
}

}  // namespace
}  // namespace ostrel

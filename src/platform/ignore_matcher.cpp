#include "platform/ignore_matcher.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace ostrel::ignore {
namespace {

bool in_posix_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  if (name == "alnum") return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (name == "alpha") return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return c >= '0' && c <= '9';
  if (name == "graph") return c > 0x20 && c < 0x7f;
  if (name == "lower") return c >= 'a' && c <= 'z';
  if (name == "print") return c >= 0x20 && c < 0x7f;
  if (name == "punct") {
    return (c > 0x20 && c < 0x7f) && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "upper") return c >= 'A' && c <= 'Z';
  if (name == "xdigit") return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// Reads the class that starts at p[i] == '['. On return i is on its closing ']'. `matched` tells whether
// the character c is in the class (before negation); false from the function means a malformed class.
bool read_class(std::string_view p, std::size_t& i, unsigned char c, bool& negated, bool& matched) {
  auto at = [&](std::size_t k) -> unsigned char { return k < p.size() ? static_cast<unsigned char>(p[k]) : 0; };
  ++i;
  unsigned char ch = at(i);
  if (ch == '^') ch = '!';
  negated = ch == '!';
  if (negated) ch = at(++i);
  unsigned char prev = 0;
  matched = false;
  do {
    if (i >= p.size()) return false;
    if (ch == '\\') {
      ch = at(++i);
      if (i >= p.size()) return false;
      if (c == ch) matched = true;
    } else if (ch == '-' && prev && i + 1 < p.size() && p[i + 1] != ']') {
      ch = at(++i);
      if (ch == '\\') {
        ch = at(++i);
        if (i >= p.size()) return false;
      }
      if (c <= ch && c >= prev) matched = true;
      ch = 0;  // a range is not the start of another range
    } else if (ch == '[' && at(i + 1) == ':') {
      std::size_t start = i + 2;
      std::size_t k = start;
      while (k < p.size() && p[k] != ']') ++k;
      if (k >= p.size()) return false;
      if (k - start < 1 || p[k - 1] != ':') {
        // No ":]": a plain "[" in the set.
        if (c == '[') matched = true;
      } else {
        bool known = false;
        if (in_posix_class(p.substr(start, k - start - 1), c, known)) matched = true;
        if (!known) return false;
        i = k;
        ch = 0;
      }
    } else if (c == ch) {
      matched = true;
    }
    prev = ch;
    ch = at(++i);
  } while (i < p.size() && ch != ']');
  return i < p.size();
}

// Drops the line end and the unescaped trailing spaces, as git does.
std::string_view trim_line(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    // Count the backslashes before this space: an odd number escapes it.
    std::size_t k = end - 1;
    std::size_t backslashes = 0;
    while (k > 0 && line[k - 1] == '\\') {
      --k;
      ++backslashes;
    }
    if (backslashes % 2 == 1) break;
    --end;
  }
  return line.substr(0, end);
}

}  // namespace

bool glob_valid(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      if (++i >= p.size()) return false;
    } else if (p[i] == '[') {
      bool negated = false;
      bool matched = false;
      if (!read_class(p, i, 0, negated, matched)) return false;
    }
  }
  return true;
}

// The glob as a machine of states, one before each token and one after the last, run along the text in
// every state it can be in at once: each character costs one look at each token, so no pattern takes
// more than its length times the text's. Trying the ways of cutting the text between the stars one by
// one takes minutes for ten "**" against a path a thousand folders deep.
class Glob::Run {
 public:
  explicit Run(const Glob& glob)
      : glob_(glob),
        in_(glob.tokens_.size() + 1, 0),
        entered_(in_.size(), 0),
        next_(in_.size(), 0),
        next_entered_(in_.size(), 0) {
    in_[0] = entered_[0] = 1;
    close(in_, entered_);
  }

  bool accepting() const { return in_.back() != 0; }
  bool alive() const { return alive_; }

  void step(char c) {
    std::fill(next_.begin(), next_.end(), 0);
    std::fill(next_entered_.begin(), next_entered_.end(), 0);
    const auto& tokens = glob_.tokens_;
    alive_ = false;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      if (!in_[k]) continue;
      const Token& token = tokens[k];
      bool advances = false;
      switch (token.type) {
        case Token::Type::Literal: advances = c == token.literal; break;
        case Token::Type::AnyChar: advances = c != '/'; break;
        case Token::Type::Class: advances = c != '/' && in_class(token, c); break;
        case Token::Type::Star:
          // Staying inside the star: it has taken this character as well.
          if (c != '/') next_[k] = alive_ = true;
          break;
        case Token::Type::Crossing: next_[k] = alive_ = true; break;
      }
      if (advances) next_[k + 1] = next_entered_[k + 1] = alive_ = true;
    }
    close(next_, next_entered_);
    std::swap(in_, next_);
    std::swap(entered_, next_entered_);
  }

 private:
  // Adds the states reached without a character: past a star that takes nothing more, and past a whole
  // "**/" entered just now (once it has taken a character, "**" must be followed by its "/").
  void close(std::vector<char>& in, std::vector<char>& entered) const {
    const auto& tokens = glob_.tokens_;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      if (!in[k]) continue;
      const Token& token = tokens[k];
      if (token.type != Token::Type::Star && token.type != Token::Type::Crossing) continue;
      in[k + 1] = entered[k + 1] = 1;
      if (token.may_skip_folder && entered[k]) in[k + 2] = entered[k + 2] = 1;
    }
  }

  bool in_class(const Token& token, char c) const {
    std::size_t i = token.at;
    bool negated = false;
    bool matched = false;
    read_class(glob_.pattern_, i, static_cast<unsigned char>(c), negated, matched);
    return matched != negated;
  }

  const Glob& glob_;
  std::vector<char> in_, entered_, next_, next_entered_;
  bool alive_ = true;
};

std::optional<Glob> Glob::compile(std::string_view p) {
  if (!glob_valid(p)) return std::nullopt;
  Glob glob;
  glob.pattern_.assign(p);
  for (std::size_t i = 0; i < p.size(); ++i) {
    Token token;
    switch (p[i]) {
      case '\\': token.literal = p[++i]; break;
      case '?': token.type = Token::Type::AnyChar; break;
      case '[': {
        token.type = Token::Type::Class;
        token.at = i;
        bool negated = false;
        bool matched = false;
        read_class(p, i, 0, negated, matched);  // on to its closing "]"
        break;
      }
      case '*': {
        token.type = Token::Type::Star;
        if (i + 1 < p.size() && p[i + 1] == '*') {
          // Two or more stars cross folders only as a whole name: after "/" (or at the start) and before
          // "/" (or at the end); elsewhere they are one "*".
          const std::size_t first = i;
          while (i + 1 < p.size() && p[i + 1] == '*') ++i;
          const std::size_t next = i + 1;
          const bool after_slash = first == 0 || p[first - 1] == '/';
          const bool before_slash =
              next >= p.size() || p[next] == '/' || (p[next] == '\\' && next + 1 < p.size() && p[next + 1] == '/');
          if (after_slash && before_slash) {
            token.type = Token::Type::Crossing;
            token.may_skip_folder = next < p.size() && p[next] == '/';
          }
        }
        break;
      }
      default: token.literal = p[i]; break;
    }
    glob.tokens_.push_back(token);
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  Run run(*this);
  for (char c : text) {
    run.step(c);
    if (!run.alive()) return false;
  }
  return run.accepting();
}

std::vector<std::size_t> Glob::matching_prefixes(std::string_view text) const {
  std::vector<std::size_t> out;
  Run run(*this);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && run.accepting()) out.push_back(i);
    run.step(text[i]);
    if (!run.alive()) return out;
  }
  if (run.accepting()) out.push_back(text.size());
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  auto glob = Glob::compile(pattern);
  return glob && glob->matches(text);
}

bool Matcher::add_line(std::string_view raw) {
  std::string_view line = trim_line(raw);
  if (line.empty() || line.front() == '#') return false;
  Pattern pattern;
  if (line.front() == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  } else if (line.size() >= 2 && line[0] == '\\' && (line[1] == '#' || line[1] == '!')) {
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    // A trailing "/" that is escaped is part of the name; "\/" cannot occur in a name, so the line
    // would never match anything: treat both the same.
    pattern.directory_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return false;
  pattern.anchored = line.find('/') != std::string_view::npos;
  if (line.front() == '/') line.remove_prefix(1);
  if (line.empty()) return false;
  auto glob = Glob::compile(line);
  if (!glob) return false;
  pattern.glob = std::move(*glob);
  patterns_.push_back(std::move(pattern));
  return true;
}

void Matcher::add_text(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    add_line(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

Verdict Matcher::match(std::string_view path, Kind kind) const {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->directory_only && kind != Kind::Directory) continue;
    if (it->glob.matches(it->anchored ? path : name)) return it->negated ? Verdict::Included : Verdict::Ignored;
  }
  return Verdict::None;
}

bool Matcher::ignored(std::string_view path, Kind kind) const {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  // Every folder on the way is a level: its verdict is that of the last line matching it, as `match`
  // gives it; the deepest level with a verdict decides. Each line is run along the path once for all
  // levels, and the lines are tried last first until the path itself has its verdict.
  std::vector<std::size_t> ends;  // where each level's path ends, the path itself last
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '/') ends.push_back(i);
  ends.push_back(path.size());
  std::vector<Verdict> verdicts(ends.size(), Verdict::None);
  auto level_of = [&](std::size_t end) {
    return static_cast<std::size_t>(std::lower_bound(ends.begin(), ends.end(), end) - ends.begin());
  };
  for (auto it = patterns_.rbegin(); it != patterns_.rend() && verdicts.back() == Verdict::None; ++it) {
    const Verdict verdict = it->negated ? Verdict::Included : Verdict::Ignored;
    auto decide = [&](std::size_t level) {
      if (verdicts[level] != Verdict::None) return;
      // Every level but the last is a folder.
      if (it->directory_only && level + 1 == ends.size() && kind != Kind::Directory) return;
      verdicts[level] = verdict;
    };
    if (it->anchored) {
      for (std::size_t end : it->glob.matching_prefixes(path)) decide(level_of(end));
    } else {
      std::size_t start = 0;
      for (std::size_t level = 0; level < ends.size(); ++level) {
        if (it->glob.matches(path.substr(start, ends[level] - start))) decide(level);
        start = ends[level] + 1;
      }
    }
  }
  for (auto level = verdicts.size(); level-- > 0;)
    if (verdicts[level] != Verdict::None) return verdicts[level] == Verdict::Ignored;
  return false;
}

}  // namespace ostrel::ignore

#include "platform/ignore_matcher.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace ostrel::ignore {
namespace {

// Results of one matching step. AbortAll ends the whole match (the text ran out, so no later start of a
// "*" can succeed); AbortToStarStar ends every "*" up to the nearest "**" (a "*" met a "/").
enum class Step { Match, NoMatch, AbortAll, AbortToStarStar };

bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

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

// Results of earlier calls by (pattern position, text position): a result depends on nothing else, and
// remembering them keeps patterns with many stars polynomial ("**/**/**/x" against a deep path would
// otherwise try every way of cutting the path).
using Memo = std::unordered_map<std::uint64_t, Step>;

Step wild_at(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti, Memo& memo);

Step wild(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti, Memo& memo) {
  std::uint64_t key = (static_cast<std::uint64_t>(pi) << 32) | static_cast<std::uint32_t>(ti);
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  Step result = wild_at(p, pi, t, ti, memo);
  memo.emplace(key, result);
  return result;
}

Step wild_at(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti, Memo& memo) {
  for (; pi < p.size(); ++pi, ++ti) {
    char pc = p[pi];
    if (ti >= t.size() && pc != '*') return Step::AbortAll;
    char tc = ti < t.size() ? t[ti] : '\0';
    switch (pc) {
      case '\\':
        if (++pi >= p.size()) return Step::AbortAll;
        if (tc != p[pi]) return Step::NoMatch;
        continue;
      default:
        if (tc != pc) return Step::NoMatch;
        continue;
      case '?':
        if (tc == '/') return Step::NoMatch;
        continue;
      case '[': {
        bool negated = false;
        bool matched = false;
        if (!read_class(p, pi, static_cast<unsigned char>(tc), negated, matched)) return Step::AbortAll;
        if (matched == negated || tc == '/') return Step::NoMatch;
        continue;
      }
      case '*': {
        bool match_slash = false;
        if (pi + 1 < p.size() && p[pi + 1] == '*') {
          std::size_t first = pi;
          while (pi + 1 < p.size() && p[pi + 1] == '*') ++pi;
          std::size_t next = pi + 1;
          bool after_slash = first == 0 || p[first - 1] == '/';
          bool before_slash =
              next >= p.size() || p[next] == '/' || (p[next] == '\\' && next + 1 < p.size() && p[next + 1] == '/');
          if (after_slash && before_slash) {
            // "**/" may stand for no folder at all: "a/**/b" matches "a/b". When the rest ran out of text
            // from here, it will from every later start as well.
            if (next < p.size() && p[next] == '/') {
              Step none = wild(p, next + 1, t, ti, memo);
              if (none == Step::Match || none == Step::AbortAll) return none;
            }
            match_slash = true;
          }
        }
        ++pi;  // first character after the stars
        if (pi >= p.size()) {
          if (!match_slash && t.find('/', ti) != std::string_view::npos) return Step::NoMatch;
          return Step::Match;
        }
        if (!match_slash && p[pi] == '/') {
          // A single "*" before "/" takes exactly the rest of this component.
          auto slash = t.find('/', ti);
          if (slash == std::string_view::npos) return Step::NoMatch;
          ti = slash;
          // the loop's step consumes the "/" of both
          continue;
        }
        for (;;) {
          if (ti >= t.size()) break;
          if (!is_glob_special(p[pi])) {
            // Skip ahead to the next place the literal that follows the star occurs.
            char lit = p[pi];
            while (ti < t.size() && (match_slash || t[ti] != '/') && t[ti] != lit) ++ti;
            if (ti >= t.size() || t[ti] != lit) return Step::NoMatch;
          }
          Step r = wild(p, pi, t, ti, memo);
          if (r != Step::NoMatch) {
            if (!match_slash || r != Step::AbortToStarStar) return r;
          } else if (!match_slash && t[ti] == '/') {
            return Step::AbortToStarStar;
          }
          ++ti;
        }
        return Step::AbortAll;
      }
    }
  }
  return ti < t.size() ? Step::NoMatch : Step::Match;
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

bool glob_match(std::string_view pattern, std::string_view text) {
  if (!glob_valid(pattern)) return false;
  Memo memo;
  return wild_at(pattern, 0, text, 0, memo) == Step::Match;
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
  if (line.empty() || !glob_valid(line)) return false;
  pattern.glob.assign(line);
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
    std::string_view subject = it->anchored ? path : name;
    Memo memo;
    if (wild_at(it->glob, 0, subject, 0, memo) == Step::Match)
      return it->negated ? Verdict::Included : Verdict::Ignored;
  }
  return Verdict::None;
}

bool Matcher::ignored(std::string_view path, Kind kind) const {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  Verdict verdict = match(path, kind);
  while (verdict == Verdict::None) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return false;
    path = path.substr(0, slash);
    verdict = match(path, Kind::Directory);
  }
  return verdict == Verdict::Ignored;
}

}  // namespace ostrel::ignore

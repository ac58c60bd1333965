#pragma once
// A gitignore-style matcher: the pattern lines of one folder, tested against paths relative to it.
//
// Syntax as git reads .gitignore: blank lines and lines starting with "#" are no patterns; trailing
// spaces are dropped unless escaped with "\"; "\" escapes a leading "#" or "!"; a leading "!" re-includes;
// a trailing "/" matches directories only; a pattern with a leading or inner "/" is anchored at the
// folder, any other matches a name at any depth; "*" and "?" never match "/"; "**/" at the start,
// "/**/" inside and "/**" at the end cross directories; "[...]" is a class ("!" or "^" negates, ranges,
// "[:alpha:]" and the other POSIX names); matching is case-sensitive and bytewise.
// Matching one path costs at most the pattern's length times the path's, however many stars the pattern
// holds; `ignored` tries the path and all its parent folders in that one pass along it.
// A line that is not a valid pattern (an unclosed class, a dangling "\") is skipped; the others apply.
// A matcher is a plain value: build it on one thread, then test from any number of threads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ignore {

enum class Kind { File, Directory };

// A glob read once, for matching any number of texts ("*" and "?" stop at "/", the "**" forms cross it).
class Glob {
 public:
  // Empty when the pattern is not valid (see glob_valid).
  static std::optional<Glob> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  // The lengths, ascending, of the starts of the text that end at a "/" of it or at its end and that the
  // glob matches: a folder's path and those of its parents, tried in one pass.
  std::vector<std::size_t> matching_prefixes(std::string_view text) const;

 private:
  // One step: a character, "?", a class, a "*" that stays within a name, or a "**" that crosses folders.
  struct Token {
    enum class Type : unsigned char { Literal, AnyChar, Class, Star, Crossing };
    Type type = Type::Literal;
    char literal = 0;              // Literal
    std::size_t at = 0;            // Class: where its "[" stands in the pattern
    bool may_skip_folder = false;  // Crossing before "/": "**/" may also stand for no folder at all
  };
  class Run;

  std::string pattern_;
  std::vector<Token> tokens_;
};

enum class Verdict { None, Ignored, Included };

class Matcher {
 public:
  // Adds one line. Returns false when the line holds no valid pattern (comment, blank or invalid).
  bool add_line(std::string_view line);
  // Adds every line of a text ("\n" or "\r\n" separated).
  void add_text(std::string_view text);

  // The last line that matches the path itself decides; None when no line matches. `path` is relative
  // to the folder with "/" between components and no leading "/".
  Verdict match(std::string_view path, Kind kind) const;

  // Whether the path is ignored: the path itself decides when some line matches it, else its parent
  // folders are tried nearest first (each as a directory) and the first one matched decides.
  bool ignored(std::string_view path, Kind kind) const;

  std::size_t size() const { return patterns_.size(); }

 private:
  struct Pattern {
    Glob glob;  // of the line without the "!", the trailing "/" and a leading "/"
    bool negated = false;
    bool directory_only = false;
    bool anchored = false;  // tested against the whole path, else against the last component
  };
  std::vector<Pattern> patterns_;
};

// Wildcard matching with "*" and "?" stopping at "/" and the "**" forms crossing it, as git's
// wildmatch does with its path-name flag. False for a pattern that is not valid.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the glob is well formed: every class closed, every "\" followed by a character, every
// "[:name:]" a known class.
bool glob_valid(std::string_view pattern);

}  // namespace ostrel::ignore

#pragma once
// A gitignore-style matcher: the pattern lines of one folder, tested against paths relative to it.
//
// Syntax as git reads .gitignore: blank lines and lines starting with "#" are no patterns; trailing
// spaces are dropped unless escaped with "\"; "\" escapes a leading "#" or "!"; a leading "!" re-includes;
// a trailing "/" matches directories only; a pattern with a leading or inner "/" is anchored at the
// folder, any other matches a name at any depth; "*" and "?" never match "/"; "**/" at the start,
// "/**/" inside and "/**" at the end cross directories; "[...]" is a class ("!" or "^" negates, ranges,
// "[:alpha:]" and the other POSIX names); matching is case-sensitive and bytewise.
// A line that is not a valid pattern (an unclosed class, a dangling "\") is skipped; the others apply.
// A matcher is a plain value: build it on one thread, then test from any number of threads.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ignore {

enum class Kind { File, Directory };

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
    std::string glob;  // without the "!", the trailing "/" and a leading "/"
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

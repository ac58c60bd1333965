/*
 * Turns response bytes into UTF-8. of_content_type extracts a label from the header, and decode
 * picks the encoding: byte-order mark first, then the label, then UTF-8. Labels other than the
 * UTF-8 ones go through iconv_name to convert, while UTF-8 input is handled by repair_utf8.
 */
#include "platform/charset.h"

#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace ostrel::charset {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// iconv_t is a plain handle, so the owner keeps a heap copy of it; both the handle and that copy
// have to be released.
struct IconvCloser {
  void operator()(iconv_t* cd) const {
    iconv_close(*cd);
    delete cd;
  }
};

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The iconv name of a label, with the labels that the web reads otherwise than iconv does: Latin-1 and
// ASCII labels mean windows-1252 there. Empty for UTF-8.
std::string iconv_name(std::string_view label) {
  std::string lower = text::to_lower_ascii(trim_ascii(label));
  if (lower == "utf-8" || lower == "utf8" || lower == "unicode-1-1-utf-8") return std::string();
  for (std::string_view latin : {"iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii", "iso_8859-1", "cp1252",
                                 "windows-1252", "x-cp1252", "cp819", "ibm819", "iso-ir-100"})
    if (lower == latin) return "WINDOWS-1252";
  // Other labels go to iconv in lower case, and iconv_open decides whether they are known.
  return lower;
}

// Decodes with iconv; empty when the character set is unknown to it.
std::optional<std::string> convert(std::string_view bytes, const std::string& from) {
  iconv_t raw = iconv_open("UTF-8", from.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<iconv_t, IconvCloser> cd(new iconv_t(raw));
  std::string out;
  std::vector<char> buffer(4096);
  // iconv's signature wants a non-const pointer, although the input bytes are not modified.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    std::size_t rc = iconv(*cd, &in, &in_left, &out_ptr, &out_left);
    // Output is saved before the error check, because iconv may have converted a good stretch
    // before it stopped.
    out.append(buffer.data(), buffer.size() - out_left);
    if (rc == static_cast<std::size_t>(-1)) {
      // A full buffer is no fault in the data: the input pointer has already advanced, so the next
      // round continues with an empty buffer.
      if (errno == E2BIG) continue;
      // An invalid or cut-off sequence: one replacement, then carry on after its first byte.
      out += kReplacement;
      ++in;
      --in_left;
      // Clears any shift state left by the bad sequence, so that the next byte is read from the
      // initial state.
      iconv(*cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> of_content_type(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    std::size_t next = rest.find(';');
    std::string_view parameter = trim_ascii(rest.substr(0, next));
    std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        text::to_lower_ascii(trim_ascii(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim_ascii(parameter.substr(equals + 1));
      // Quotes go only as a pair; the length test keeps a lone quote from matching as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!value.empty()) return std::string(value);
    }
    // next counts from the character after the semicolon. In "a/b;x=1;charset=l1" the first is at
    // 3 and next is 3, so the second is at 3 + 1 + 3 = 7.
    semicolon = next == std::string_view::npos ? std::string_view::npos : semicolon + 1 + next;
  }
  return std::nullopt;
}

std::string decode(std::string_view bytes, std::optional<std::string_view> charset) {
  // The mark is tested before the label, so a body starting with EF BB BF is read as UTF-8 even
  // when the header names another set.
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::repair_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return convert(bytes.substr(2), "UTF-16LE").value_or(std::string());
  if (bytes.starts_with("\xFE\xFF")) return convert(bytes.substr(2), "UTF-16BE").value_or(std::string());
  std::string name = charset ? iconv_name(*charset) : std::string();
  if (!name.empty())
    if (auto converted = convert(bytes, name)) return *converted;
  return text::repair_utf8(bytes);
}

}  // namespace ostrel::charset

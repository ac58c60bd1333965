#pragma once
// The archive format named by a file name; the content of the file is never consulted.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::archive {

// "tar.gz" for names ending in .tar.gz or .tgz, "tar" for .tar, otherwise the text after the last "."
// of the file name (the empty text when it has none; the leading dot of ".name" does not count).
// The name is lower-cased first.
std::string fmt_of(std::string_view path);

// "Arşiv dosyası normal bir dosya değil: " + path when the path names something other than a regular
// file or a folder (a named pipe or a device, whose reading would never end); empty otherwise.
std::optional<std::string> special_file_refusal(const std::string& path);

}  // namespace ostrel::archive

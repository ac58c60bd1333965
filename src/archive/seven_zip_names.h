#pragma once
// The names of a 7z archive's entries as the archive stores them. libarchive converts 7z names from
// UTF-16 with Unicode normalisation (NFC), so a name stored decomposed, as macOS writes it, would be
// renamed on extraction, and two entries whose names differ only in that form would become one file.
// This reads the names from the archive's header itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::archive {

// The entry names in the order the header lists them (the order libarchive gives the entries), each
// converted from UTF-16 to UTF-8 without normalisation; an unpaired surrogate becomes U+FFFD.
// Nothing when the header cannot be read here (encrypted, packed by a coder other than LZMA, LZMA2 or
// Copy, malformed, or beyond a bound on its size): the caller then keeps the reader's names.
std::optional<std::vector<std::string>> seven_zip_names(const std::filesystem::path& archive);

}  // namespace ostrel::archive

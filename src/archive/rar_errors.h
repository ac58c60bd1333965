#pragma once
// The RAR texts: the phrases of the UnRAR library's error codes, chosen from what libarchive's RAR
// readers report.

#include <string>
#include <string_view>

namespace ostrel::archive {

enum class RarStage {
  Open,    // opening the archive
  Header,  // reading an entry's header
  Data,    // reading an entry's content
  Write,   // writing an extracted file
};

// The UnRAR phrase for a failure at the stage, given libarchive's text for it.
std::string rar_phrase(RarStage stage, std::string_view reader_text);

// "Password for encrypted archive not specified": the answer for encrypted data or headers.
inline constexpr std::string_view kRarPasswordMissing = "Password for encrypted archive not specified";

}  // namespace ostrel::archive

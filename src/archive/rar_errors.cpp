/*
 * Maps a reader's free-form error text to a fixed phrase: the first matching word wins, and the
 * stage decides when no word matches.
 */
#include "archive/rar_errors.h"

namespace ostrel::archive {

namespace {

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

std::string rar_phrase(RarStage stage, std::string_view text) {
  // The first letters are left off so that "Encrypted" and "encrypted" both match. This comes
  // before the Write test, so such a text gives the password answer at every stage.
  if (has(text, "ncrypt") || has(text, "assword")) return std::string(kRarPasswordMissing);
  if (stage == RarStage::Write) return "Could not create file";
  if (has(text, "Unrecognized archive format") || has(text, "Invalid marker") || has(text, "not a RAR"))
    return "Not a RAR archive";
  if (has(text, "olume")) return "Could not open next volume";
  if (has(text, "memory") || has(text, "allocate")) return "Not enough memory";
  if (has(text, "CRC") || has(text, "checksum"))
    return stage == RarStage::Data ? "File CRC error" : "Archive header damaged";
  if (has(text, "nsupported") || has(text, "not supported") || has(text, "version")) return "Unknown archive format";
  switch (stage) {
    case RarStage::Open: return "Could not open archive";
    case RarStage::Header: return "Archive header damaged";
    case RarStage::Data: return "Read error";
    case RarStage::Write: return "Could not create file";
  }
  return "Unknown error";
}

}  // namespace ostrel::archive

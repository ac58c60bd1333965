#include "ssh/key_file.h"

#include "platform/text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace ostrel::ssh {

namespace {
constexpr std::uintmax_t kMaxKeyFile = 65536;
}

std::expected<std::string, std::string> read_key_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("Dosya okunamadı: {}", std::strerror(errno)));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxKeyFile)
    return std::unexpected("Bu bir anahtar dosyasına benzemiyor (64 KB'dan büyük)");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("Dosya okunamadı: {}", std::strerror(errno)));
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("Dosya okunamadı: {}", std::strerror(errno)));
  std::string text = std::move(content).str();
  if (!text::is_utf8(text)) return std::unexpected("Dosya okunamadı: stream did not contain valid UTF-8");
  if (text.find("PRIVATE KEY") == std::string::npos)
    return std::unexpected(
        "Dosyada özel anahtar bulunamadı (PEM/OpenSSH 'PRIVATE KEY' bloğu yok). .pub dosyasını değil, özel "
        "anahtarı seç.");
  return text;
}

}  // namespace ostrel::ssh

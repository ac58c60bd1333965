/*
 * Checks a signed update package and puts it in place of the program file. A package in memory
 * goes through verify_and_install, which checks and writes the same bytes. For a package on disk
 * the check and the replacement are separate calls: verify_package_file has to succeed before
 * install_file, which checks no signature itself. Both ways share verify_package, which wants a
 * valid signature and also a signed comment naming the expected product, version and platform.
 */
#include "shell/services/update_install.h"

#include "platform/text.h"
#include "shell/services/atomic_file.h"
#include "shell/services/base64.h"
#include "shell/services/minisign.h"
#include "shell/services/update_manifest.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ostrel::shell::update {

std::optional<PackageIdentity> identity_of(std::string_view comment) {
  PackageIdentity identity;
  std::size_t at = 0;
  while (at < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(at, end - at);
    at = end + 1;
    // The first colon splits the field, so a value may contain further colons but no blanks.
    auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = field.substr(0, colon);
    std::string value(field.substr(colon + 1));
    if (key == "product") identity.product = std::move(value);
    else if (key == "version") identity.version = std::move(value);
    else if (key == "platform") identity.platform = std::move(value);
  }
  if (identity.product.empty() || identity.version.empty() || identity.platform.empty()) return std::nullopt;
  return identity;
}

// The counterpart of identity_of, which reads this text back as long as no value is empty or holds
// a space or tab.
std::string trusted_comment_of(const PackageIdentity& identity) {
  return fmt::format("product:{} version:{} platform:{}", identity.product, identity.version, identity.platform);
}

namespace {

bool same_identity(const PackageIdentity& signed_as, const PackageIdentity& expected) {
  // Versions are compared as parsed values, not as text. One that does not parse matches nothing,
  // not even the same text on the other side.
  auto a = parse_version(signed_as.version), b = parse_version(expected.version);
  return signed_as.product == expected.product && signed_as.platform == expected.platform && a && b && *a == *b;
}

// A read-only mapping of a whole file.
class Mapping {
 public:
  static std::expected<Mapping, std::string> of(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the last component is a link; links in the folders
    // before it are still followed.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::unexpected(std::string("not a regular file"));
    }
    Mapping m;
    m.size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file keeps a null pointer and size 0, and bytes()
    // gives an empty span.
    if (m.size_ > 0) {
      void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        // close may change errno, so the reason is kept before it.
        int err = errno;
        ::close(fd);
        return std::unexpected(std::string(std::strerror(err)));
      }
      m.data_ = static_cast<const std::uint8_t*>(p);
    }
    ::close(fd);
    // The mapping stays valid after its descriptor is closed; from here the object alone owns it.
    return m;
  }
  // The source is left null, so that its destructor does not unmap the pages the new object now
  // holds.
  Mapping(Mapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  // The span is valid only while this Mapping lives; verify_package_file keeps it until the check
  // has returned.
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  Mapping() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

std::expected<void, std::string> verify_package(std::string_view encoded_public_key,
                                                std::span<const std::uint8_t> package,
                                                std::string_view encoded_signature, const PackageIdentity& expected) {
  // A blank key gets its own text, so a build or setup without a key can be told from one with a
  // broken key.
  if (text::trim(encoded_public_key).empty()) return std::unexpected(std::string("no update key configured"));
  auto key = minisign::parse_encoded_public_key(encoded_public_key);
  if (!key)
    return std::unexpected(fmt::format("update rejected: the configured update key is unusable ({})", key.error()));
  auto signature = base64::decode(encoded_signature);
  if (!signature) return std::unexpected(std::string("update rejected: malformed signature"));
  // The comment comes out of a successful verification, so the identity below is read from signed
  // text and not from the raw signature.
  auto comment = minisign::verify(*key, package, *signature);
  if (!comment) return std::unexpected(fmt::format("update rejected: {}", comment.error()));
  auto signed_as = identity_of(*comment);
  if (!signed_as)
    return std::unexpected(
        fmt::format("update rejected: the signature does not name the product, version and platform "
                    "(trusted comment \"{}\")",
                    *comment));
  // A valid signature alone would also let in a package made for another product, an older version
  // or another platform; this comparison ties it to the one expected.
  if (!same_identity(*signed_as, expected))
    return std::unexpected(fmt::format("update rejected: the package is signed as {} {} for {}, not {} {} for {}",
                                       signed_as->product, signed_as->version, signed_as->platform, expected.product,
                                       expected.version, expected.platform));
  return {};
}

std::expected<void, std::string> verify_package_file(std::string_view encoded_public_key,
                                                     const std::filesystem::path& file,
                                                     std::string_view encoded_signature,
                                                     const PackageIdentity& expected) {
  auto mapping = Mapping::of(file);
  if (!mapping) return std::unexpected(fmt::format("update rejected: cannot read the package: {}", mapping.error()));
  return verify_package(encoded_public_key, mapping->bytes(), encoded_signature, expected);
}

std::expected<void, std::string> install_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> package) {
  using std::filesystem::perms;
  // The bits add up to 0755: all for the owner, read and execute for everyone else.
  auto mode = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  auto written = write_file_atomically(
      target, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()), mode);
  if (!written) return std::unexpected(fmt::format("update install failed: {}", written.error()));
  return {};
}

std::expected<void, std::string> install_file(const std::filesystem::path& target,
                                              const std::filesystem::path& verified) {
  auto fail = [&](std::string_view what, int err) {
    return std::unexpected(fmt::format("update install failed: {}: {}: {}", target.string(), what, std::strerror(err)));
  };
  int fd = ::open(verified.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("cannot open the downloaded package", errno);
  // Mode and contents are flushed before the rename, so the target's name does not come to point
  // at a file whose data is still on its way to the disk.
  bool ok = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  // Taken before close can change it; it has a meaning only when ok is false.
  int err = errno;
  ::close(fd);
  if (!ok) return fail("cannot prepare the downloaded package", err);
  // rename swaps the name in one step, so the target is the old file or the new one, never a part.
  // A running program keeps its old file. Both paths must be on one file system, otherwise this
  // fails with EXDEV.
  if (::rename(verified.c_str(), target.c_str()) != 0) return fail("cannot replace", errno);
  return {};
}

std::expected<void, std::string> verify_and_install(std::string_view encoded_public_key,
                                                    std::span<const std::uint8_t> package,
                                                    std::string_view encoded_signature, const PackageIdentity& expected,
                                                    const std::filesystem::path& target) {
  auto verified = verify_package(encoded_public_key, package, encoded_signature, expected);
  // Nothing is written unless the check passed, so a refused package leaves the target untouched.
  if (!verified) return verified;
  return install_executable(target, package);
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("update install failed: cannot find the program file: {}", ec.message()));
  // After an earlier update in this run the link names the replaced file as "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = path.string();
  // Taking the ending off "/opt/app (deleted)" gives "/opt/app", where the replacing file now is,
  // so a second update in the same run has the right target.
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

}  // namespace ostrel::shell::update

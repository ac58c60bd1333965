// Verifying and installing an update package: only a package that the configured key signed replaces
// the program file, and every refusal leaves the file untouched.

#include "shell/services/base64.h"
#include "shell/services/minisign.h"
#include "shell/services/update_install.h"
#include "signing_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace fs = std::filesystem;
using namespace ostrel::shell;
using ostrel::testing::read_text;
using ostrel::testing::SigningFolder;
using ostrel::testing::write_text;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The identity the tests ask for. It matches the default comment that SigningFolder signs with, so
// a refusal comes from what a test changed.
const update::PackageIdentity kRelease{"com.zemlor.ostrel", "0.2.0", "linux-x86_64"};

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without the tool
    // reports this message and not a string of odd signature errors.
    ASSERT_TRUE(SigningFolder::tool_present()) << "minisign is missing: scripts/setup installs it";
    signing_ = std::make_unique<SigningFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    signing_->make_key("release");
    // A valid key pair that is never the configured one, for signatures that are sound but come
    // from the wrong signer.
    signing_->make_key("other");
    package_ = "#!/bin/sh\necho 'zemlor-ostrel 0.2.0'\n";
    package_file_ = signing_->dir() / "zemlor-ostrel-0.2.0";
    // minisign signs this file, while the tests pass the same bytes from package_ to the
    // installer.
    write_text(package_file_, package_);
    // The program has a folder to itself, so a file left behind by the installer is not lost among
    // the keys and signatures.
    target_ = signing_->dir() / "bin" / "zemlor-ostrel";
    fs::create_directories(target_.parent_path());
    write_text(target_, "old program");
    // Sets 0700, which differs from the 0755 expected after an install, so the first round shows
    // that the installer sets the mode itself.
    fs::permissions(target_, fs::perms::owner_all);
  }

  std::unique_ptr<SigningFolder> signing_;
  std::string package_;
  fs::path package_file_, target_;
};

TEST_F(UpdateInstall, ASignedPackageReplacesTheProgramWithAnExecutable) {
  for (bool legacy : {false, true}) {
    // Puts the old text back, or the second round would pass on what the first one installed.
    write_text(target_, "old program");
    auto signature = signing_->sign(package_file_, "release", legacy);
    auto installed = update::verify_and_install(signing_->encoded_public_key("release"), bytes_of(package_), signature,
                                                kRelease, target_);
    ASSERT_TRUE(installed) << installed.error() << (legacy ? " (legacy)" : " (prehashed)");
    EXPECT_EQ(read_text(target_), package_);
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  int files = 0;
  for (auto& e : fs::directory_iterator(target_.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary file left beside it
}

TEST_F(UpdateInstall, EverySignatureProblemIsRefusedBeforeAnythingIsReplaced) {
  auto key = signing_->encoded_public_key("release");
  auto good = signing_->sign(package_file_, "release");
  // Read before the next call, because signing with the other key writes to the same .minisig
  // file.
  auto minisig = read_text(package_file_.string() + ".minisig");
  auto other = signing_->sign(package_file_, "other");
  std::string flipped = package_;
  // Index 12 is the "h" of "echo", after the 10 bytes of the first line and "ec". Flipping its
  // lowest bit turns 0x68 into 0x69, "i", and the length stays the same.
  flipped[12] ^= 0x01;
  auto edited_comment = minisig;
  // "version:0.2.0" is 13 characters, and so is its replacement. The signature over the package
  // still holds here, so the refusal has to come from the second signature, which covers the
  // trusted comment.
  edited_comment.replace(edited_comment.find("version:0.2.0"), 13, "version:9.9.9");

  struct Case {
    const char* what;
    std::string key;
    std::string package;
    std::string signature;
    std::string error;
  };
  // Each row spoils one input and keeps the others valid, so the exact error shows which check
  // refused it. An empty signature counts as malformed, while an empty key has a message of its
  // own.
  const Case cases[] = {
      {"one flipped byte", key, flipped, good, "update rejected: signature verification failed"},
      {"another key's signature", key, package_, other, "update rejected: the signature was made with another key"},
      {"an unsigned package", key, package_, "", "update rejected: malformed signature"},
      {"a signature that is not Base64", key, package_, "%%%", "update rejected: malformed signature"},
      {"an edited trusted comment", key, package_, base64::encode(edited_comment),
       "update rejected: trusted comment signature failed"},
      {"no key configured", "", package_, good, "no update key configured"},
      {"an unusable key", base64::encode("untrusted comment: x\nnot a key\n"), package_, good,
       "update rejected: the configured update key is unusable (malformed public key)"},
  };
  for (const auto& c : cases) {
    auto r = update::verify_and_install(c.key, bytes_of(c.package), c.signature, kRelease, target_);
    // Must stop the test on an unexpected success, since error() may only be read from a failed
    // result.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(read_text(target_), "old program") << c.what;
  }
}

TEST_F(UpdateInstall, APackageSignedAsAnotherVersionOrPlatformIsRefused) {
  // The key once signed these; a manifest that offers them under a newer version must not install them.
  auto key = signing_->encoded_public_key("release");
  // The key and package are right in every row and only the signed comment differs, so the
  // signature itself verifies and the identity check has to refuse.
  auto signed_as = [&](const std::string& comment) { return signing_->sign(package_file_, "release", false, comment); };
  struct Case {
    const char* what;
    std::string comment;
    std::string error;
  };
  // The first three rows name a full identity that differs in one field, and the error gives both
  // sides. The last two lack at least one field, and the error quotes the comment instead.
  const Case cases[] = {
      {"an older version", SigningFolder::release_comment("linux-x86_64", "0.0.1"),
       "update rejected: the package is signed as com.zemlor.ostrel 0.0.1 for linux-x86_64, not com.zemlor.ostrel "
       "0.2.0 for linux-x86_64"},
      {"another platform", SigningFolder::release_comment("linux-aarch64"),
       "update rejected: the package is signed as com.zemlor.ostrel 0.2.0 for linux-aarch64, not com.zemlor.ostrel "
       "0.2.0 for linux-x86_64"},
      {"another product", "product:com.example.other version:0.2.0 platform:linux-x86_64",
       "update rejected: the package is signed as com.example.other 0.2.0 for linux-x86_64, not com.zemlor.ostrel "
       "0.2.0 for linux-x86_64"},
      {"no identity at all", "zemlor-ostrel test package",
       "update rejected: the signature does not name the product, version and platform (trusted comment "
       "\"zemlor-ostrel test package\")"},
      {"a version without its platform", "product:com.zemlor.ostrel version:0.2.0",
       "update rejected: the signature does not name the product, version and platform (trusted comment "
       "\"product:com.zemlor.ostrel version:0.2.0\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = update::verify_and_install(key, bytes_of(package_), signed_as(c.comment), kRelease, target_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_text(target_), "old program");
  }
  // The version is compared by precedence: "v0.2.0" in the manifest is the signed "0.2.0".
  auto v_prefixed = update::PackageIdentity{"com.zemlor.ostrel", "v0.2.0", "linux-x86_64"};
  // Comparing the two version strings as text would refuse this. It replaces the program, so it
  // has to come after the loop, which expects the old one.
  EXPECT_TRUE(update::verify_and_install(key, bytes_of(package_), signing_->sign(package_file_, "release"), v_prefixed,
                                         target_));
}

TEST(UpdateIdentity, TheTrustedCommentNamesProductVersionAndPlatform) {
  // Fields are separated by a tab as well as by spaces, and the words that are not one of the
  // three fields, "timestamp:1" and "hashed", are passed over.
  auto read =
      update::identity_of("timestamp:1\tproduct:com.zemlor.ostrel version:1.2.3-rc.1 platform:linux-aarch64 hashed");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->product, "com.zemlor.ostrel");
  EXPECT_EQ(read->version, "1.2.3-rc.1");
  EXPECT_EQ(read->platform, "linux-aarch64");
  // Writes just the three identity fields in this order, so the timestamp does not come back.
  EXPECT_EQ(update::trusted_comment_of(*read), "product:com.zemlor.ostrel version:1.2.3-rc.1 platform:linux-aarch64");
  EXPECT_FALSE(update::identity_of("product:com.zemlor.ostrel platform:linux-x86_64"));
  EXPECT_FALSE(update::identity_of(""));
}

TEST_F(UpdateInstall, AFolderThatCannotBeWrittenFailsAndKeepsTheProgram) {
  auto signature = signing_->sign(package_file_, "release");
  // The folder "gone" is never created, so writing fails for root too, whom permission bits would
  // not stop.
  auto missing = signing_->dir() / "gone" / "zemlor-ostrel";
  auto r = update::verify_and_install(signing_->encoded_public_key("release"), bytes_of(package_), signature, kRelease,
                                      missing);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for the prefix only, as the rest of the message depends on the
  // cause.
  EXPECT_EQ(r.error().rfind("update install failed: ", 0), 0u) << r.error();
}

TEST_F(UpdateInstall, PublicKeyFormsAgree) {
  auto pub_text = read_text(signing_->dir() / "release.pub");
  auto from_text = minisign::parse_public_key(pub_text);
  // Drops the comment line, so the key line has to be enough by itself.
  auto from_line = minisign::parse_public_key(pub_text.substr(pub_text.find('\n') + 1));
  auto from_encoded = minisign::parse_encoded_public_key(signing_->encoded_public_key("release"));
  ASSERT_TRUE(from_text && from_line && from_encoded);
  EXPECT_EQ(from_text->key, from_encoded->key);
  EXPECT_EQ(from_line->key_id, from_encoded->key_id);
  // The deployment form is 152 characters when the comment names the key id in all 16 hex digits. The
  // minisign tool drops the id's leading zeros there (one key in 256 then comes out at 148), so the
  // length is checked on the padded comment, which must still give the same key.
  auto key_line = pub_text.substr(pub_text.find('\n') + 1);
  char id_hex[17];
  std::uint64_t id = 0;
  // The id is stored with its lowest byte first, so the loop starts at byte 7. Bytes 01 00 00 00
  // 00 00 00 00 give 1, printed as 0000000000000001.
  for (int i = 7; i >= 0; --i) id = (id << 8) | from_line->key_id[static_cast<std::size_t>(i)];
  std::snprintf(id_hex, sizeof id_hex, "%016" PRIX64, id);
  // Applied to both sides, so it does not matter how many zeros the tool dropped. An id of zeros
  // alone becomes an empty string, as erase then removes everything.
  auto without_zeros = [](std::string hex) { return hex.erase(0, hex.find_first_not_of('0')); };
  auto comment = pub_text.substr(0, pub_text.find('\n'));
  EXPECT_EQ(without_zeros(comment.substr(comment.rfind(' ') + 1)), without_zeros(id_hex))
      << "the key id is read as minisign prints it";
  auto padded = base64::encode("untrusted comment: minisign public key " + std::string(id_hex) + "\n" + key_line);
  // The comment line has 39 characters of text, 16 digits and a newline, which is 56; the key line
  // has 56 characters and a newline, which is 57. Base64 turns these 113 bytes into 38 groups of
  // 4, or 152.
  EXPECT_EQ(padded.size(), 152u);
  auto from_padded = minisign::parse_encoded_public_key(padded);
  ASSERT_TRUE(from_padded);
  EXPECT_EQ(from_padded->key, from_text->key);
  // The second line is valid Base64 but holds only two bytes, far too few for a key id and a key.
  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nRWQ=\n"));
}

TEST(UpdateExecutable, TheRunningProgramIsFound) {
  // In a test run this is the test program itself, so only its existence can be checked.
  auto exe = update::running_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(fs::exists(*exe));
}

}  // namespace

/*
 * Seals a secret into a printable token and opens it again, with a key kept in a file. Protect and
 * Unprotect both get the key from LoadKey, which readies libsodium, checks the folder and then
 * reads the file; Protect may create a missing key, Unprotect may not. The key is read afresh for
 * each call and wiped once the cipher call is done. Failure gives an empty string, so only
 * Unprotect's ok tells a failed opening from an empty secret.
 */
#include "platform/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/instance.h"
#include "util/text.h"

namespace platform::secrets {
namespace {

constexpr std::string_view kPrefix = "sbox1:";
using KeyBytes = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

bool SodiumReady() {
  // sodium_init gives 1 when the library was set up already, so only a negative result counts as
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string KeyFolder() { return instance::DataFolder() + "/keys"; }
std::string KeyFile() { return KeyFolder() + "/secret.key"; }

// The folder must be ours alone; one made earlier with wider rights is narrowed.
bool EnsurePrivateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  // lstat looks at the name itself, so a symbolic link to a folder is refused.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

bool ReadKey(const std::string& path, KeyBytes& key) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st{};
  // The checks go through the open descriptor, so they concern the very file that is read below. A
  // file of another length is refused, not padded or cut.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_size == static_cast<off_t>(key.size());
  if (ok && (st.st_mode & 0077) != 0) ok = fchmod(fd, 0600) == 0;
  if (ok) ok = read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  close(fd);
  return ok;
}

// A new key is written to a private temporary file and linked into place, so two processes that start at
// once end up with the same key.
bool CreateKey(const std::string& path) {
  KeyBytes key;
  crypto_secretbox_keygen(key.data());
  std::string temp = path + ".new." + std::to_string(getpid());
  // A file left by an earlier process with the same id would make O_EXCL fail.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) ok = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
  if (fd >= 0 && close(fd) != 0) ok = false;
  sodium_memzero(key.data(), key.size());
  // link fails where rename would replace: with EEXIST another process was first, and its key
  // stands.
  if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(temp.c_str());
  return ok;
}

bool LoadKey(KeyBytes& key, bool createIfMissing) {
  if (!SodiumReady()) return false;
  std::string folder = KeyFolder();
  // EnsurePrivateFolder creates what is missing; this test keeps a mere read from doing so.
  if (!createIfMissing) {
    struct stat st{};
    if (stat(folder.c_str(), &st) != 0) return false;
  }
  if (!EnsurePrivateFolder(folder)) return false;
  std::string file = KeyFile();
  if (ReadKey(file, key)) return true;
  if (!createIfMissing || access(file.c_str(), F_OK) == 0) return false;  // never replace a key that is there
  // Read back from the file, as the key there may be another process's.
  return CreateKey(file) && ReadKey(file, key);
}

}  // namespace

bool IsProtected(const std::string& stored) { return util::StartsWith(stored, kPrefix); }

std::string Protect(const std::string& plain) {
  KeyBytes key;
  if (!LoadKey(key, true)) return "";
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key.data());
  sodium_memzero(key.data(), key.size());
  // The encoded length counts the closing NUL, which the resize cuts off: a 5-byte secret makes a
  // 45-byte box, 60 characters and a NUL.
  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.find('\0'));
  return std::string(kPrefix) + b64;
}

std::string Unprotect(const std::string& stored, bool* ok) {
  if (ok) *ok = false;
  if (!IsProtected(stored)) {
    if (ok) *ok = true;
    return stored;
  }
  if (!SodiumReady()) return "";
  std::string_view b64 = std::string_view(stored).substr(kPrefix.size());
  if (b64.empty()) return "";
  std::vector<unsigned char> box(b64.size());
  std::size_t boxLen = 0;
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &boxLen, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return "";
  // A shorter box would make the unsigned subtractions below wrap; exactly nonce plus MAC is an
  // empty secret.
  if (boxLen < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return "";
  KeyBytes key;
  if (!LoadKey(key, false)) return "";
  std::size_t cipherLen = boxLen - crypto_secretbox_NONCEBYTES;
  std::string plain(cipherLen - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      box.data() + crypto_secretbox_NONCEBYTES, cipherLen, box.data(), key.data());
  sodium_memzero(key.data(), key.size());
  // The MAC did not match: the token was altered or sealed with another key.
  if (rc != 0) {
    sodium_memzero(plain.data(), plain.size());
    return "";
  }
  if (ok) *ok = true;
  return plain;
}

}  // namespace platform::secrets

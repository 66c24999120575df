/*
 * Wraps libsodium's incremental BLAKE2b so that data can be hashed piece by piece. Of and OfFile
 * both run Update over their input and then Final, so the same bytes give the same hash from
 * memory or from disk. Hex only formats the raw result.
 */
#include "platform/content_hash.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/filesystem.h"

namespace platform::hash {

struct Blake2b::State {
  crypto_generichash_state s;
};

namespace {
void Ready() {
  // The static runs sodium_init once, even with several threads; it returns 1 when the library was
  // already initialised, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}
}  // namespace

Blake2b::Blake2b() : state_(std::make_unique<State>()) {
  Ready();
  crypto_generichash_init(&state_->s, nullptr, 0, kBytes);
}

Blake2b::~Blake2b() = default;

// Duplicates the state itself, so the two objects then advance independently.
Blake2b::Blake2b(const Blake2b& other) : state_(std::make_unique<State>(*other.state_)) {}

Blake2b& Blake2b::operator=(const Blake2b& other) {
  *state_ = *other.state_;
  return *this;
}

void Blake2b::Update(const void* data, std::size_t size) {
  // An empty block is skipped, so data may be null when size is 0.
  if (size > 0) crypto_generichash_update(&state_->s, static_cast<const unsigned char*>(data), size);
}

std::string Blake2b::Final() {
  std::string out(kBytes, '\0');
  crypto_generichash_final(&state_->s, reinterpret_cast<unsigned char*>(out.data()), kBytes);
  // A finalised libsodium state takes no more input, so it is initialised again for reuse.
  crypto_generichash_init(&state_->s, nullptr, 0, kBytes);
  return out;
}

std::string Of(const std::string& bytes) {
  Blake2b h;
  h.Update(bytes.data(), bytes.size());
  return h.Final();
}

int OfFile(const std::string& path, std::string& hash, const std::function<bool(std::int64_t)>& step,
           std::int64_t* bytes) {
  const std::string native = fs::ToNative(path);
  // Non-blocking for the open alone: a named pipe must not hold the caller.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A symbolic link as the last path component ends here with ELOOP.
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int e = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return e;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Blake2b h;
  std::vector<char> buffer(1 << 20);
  std::int64_t total = 0;
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    h.Update(buffer.data(), static_cast<std::size_t>(n));
    total += n;
    if (step && !step(total)) {
      error = ECANCELED;
      break;
    }
  }
  ::close(fd);
  // Set even after a read error or a stop, while hash changes only on success.
  if (bytes) *bytes = total;
  if (error != 0) return error;
  hash = h.Final();
  return 0;
}

std::string Hex(const std::string& hash) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(hash.size() * 2);
  // Unsigned, so that byte 0xAF indexes 10 and 15 ("af") and never a negative position.
  for (unsigned char c : hash) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace platform::hash

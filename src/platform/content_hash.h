#pragma once
// The content hash Tessaly records of every file it copies: BLAKE2b with 32 bytes of output (libsodium's
// crypto_generichash), fed as the bytes pass or read from a file once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::hash {

inline constexpr std::size_t kBytes = 32;

class Blake2b {
 public:
  Blake2b();
  ~Blake2b();
  // A copy goes on from the same bytes (the hash of a file's first bytes, while more are to come).
  Blake2b(const Blake2b& other);
  Blake2b& operator=(const Blake2b& other);

  void Update(const void* data, std::size_t size);
  // The hash of everything given so far (kBytes raw bytes); the state starts afresh after it.
  std::string Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The hash of a block of bytes held in memory.
std::string Of(const std::string& bytes);

// The hash of a regular file's bytes (program notation; a link is not followed, a pipe or device never
// opened). `step` is called after each block read with the bytes so far and stops the reading by returning
// false. 0 when done, else the system's error number (ECANCELED when stopped, EINVAL for what is no file).
int OfFile(const std::string& path, std::string& hash, const std::function<bool(std::int64_t)>& step = {},
           std::int64_t* bytes = nullptr);

// Lower-case hexadecimal, as a person compares hashes.
std::string Hex(const std::string& hash);

}  // namespace platform::hash

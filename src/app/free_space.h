#pragma once
// The console's free space as its listing replies state it: "226 Transfer complete [/dev_hdd0] [ 63254 MB
// free ]", "226 Transfer complete [ 2048 MB free ]", "226 [/dev_hdd0] [ 123.4 GB free ]" followed by the
// CPU and RSX temperatures (bytes that need not be UTF-8). The reply is read as bytes, and only the free
// space part. A 0 is never taken: one server counts in 32 bits and says 0 on a large disk; a negative
// number ("[ -616 MB free ]") is no free space either.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct FreeSpace {
  std::string device;  // the console folder it names ("/dev_hdd0/"); "" when the reply names none
  std::string amount;  // as the console says it, spaces evened out: "123.4 GB"
  std::int64_t bytes = 0;
};

// The free space a reply states, if it states one that can be true.
std::optional<FreeSpace> FreeSpaceOf(std::string_view reply);

}  // namespace app

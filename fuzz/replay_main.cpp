// Runs a libFuzzer target over the files of a seed folder with the normal compiler, so the seeds replay
// under CTest. Usage: NAME_fuzz_replay FOLDER...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target that defines no initializer still links. The symbol's address is then null,
// which main tests before the call.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
    return 2;
  }
  // The hook gets pointers because it may change argc and argv, so it runs before the folders are
  // read from them.
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    // With ec, a folder that cannot be opened gives an empty range instead of an exception, and
    // the check after the loop reports it.
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(argv[i], ec))
      if (item.is_regular_file()) files.push_back(item.path());
    if (ec) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], ec.message().c_str());
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no seed files\n");
    return 2;
  }
  // Directory order is unspecified; sorting replays the seeds in the same order each run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu seeds\n", files.size());
  return 0;
}

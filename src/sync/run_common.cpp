/*
 * Path and file helpers for a sync: a temporary name beside a local file, a block-by-block
 * comparison of two files, and backup folders made once per run.
 */
#include "sync/run_common.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace tsync::run {
namespace fs = platform::fs;

std::string PartBeside(const std::string& localFile) {
  const std::size_t slash = localFile.rfind('\\');
  // Without a separator rfind gives npos, and npos + 1 wraps to 0, so the folder part is empty and
  // the whole string is the name.
  return localFile.substr(0, slash + 1) + ftp::detail::PartNameFor(localFile.substr(slash + 1));
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(fs::ToNative(a), std::ios::binary);
  std::ifstream fb(fs::ToNative(b), std::ios::binary);
  if (!fa || !fb) return false;
  constexpr std::streamsize kBlock = 1 << 16;
  std::vector<char> x(kBlock), y(kBlock);
  for (;;) {
    fa.read(x.data(), kBlock);
    fb.read(y.data(), kBlock);
    const std::streamsize ga = fa.gcount(), gb = fb.gcount();
    if (ga != gb || !std::equal(x.data(), x.data() + ga, y.data())) return false;
    if (ga < kBlock) return true;  // both ended at the same place
  }
}

bool MadeFolders::For(const std::string& localPath) {
  const std::string folder = localPath.substr(0, localPath.rfind('\\') + 1);
  if (folder.empty() || made_.count(folder)) return true;
  if (!fs::MakeSureDirectoryPathExists(localPath)) return false;
  // Parents are noted too: after "C:\a\b\f.txt" the set holds "C:\", "C:\a\" and "C:\a\b\".
  for (std::size_t slash = folder.find('\\'); slash != std::string::npos; slash = folder.find('\\', slash + 1))
    made_.insert(folder.substr(0, slash + 1));
  return true;
}

}  // namespace tsync::run

// Every file an install of Tessaly puts in place, relative to the install prefix, for the tests of
// cmake --install and of the Debian package.
#pragma once

#include <string>
#include <vector>

namespace installtest {

inline constexpr const char* kAppId = "io.github.tessaly.Tessaly";

inline std::vector<std::string> InstalledFiles() {
  const std::string id = kAppId;
  std::vector<std::string> files = {
      "bin/tessaly",
      "bin/tessaly-sfo",
      "share/applications/" + id + ".desktop",
      "share/metainfo/" + id + ".metainfo.xml",
      "share/icons/hicolor/scalable/apps/" + id + ".svg",
      "share/doc/tessaly/README.md",
      "share/doc/tessaly/copyright",
      "share/man/man1/tessaly.1.gz",
      "share/man/man1/tessaly-sfo.1.gz",
      "share/tessaly/program-folder",
      "lib/systemd/user/tessaly-backup.service",
      "lib/systemd/user/tessaly-backup.timer",
  };
  for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256", "512"})
    files.push_back(std::string("share/icons/hicolor/") + size + "x" + size + "/apps/" + id + ".png");
  return files;
}

}  // namespace installtest

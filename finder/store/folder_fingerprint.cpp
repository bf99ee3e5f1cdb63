#include "finder/store/folder_fingerprint.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace hubvalve {

namespace {

void appendNumber(QByteArray& out, int64_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

#ifndef _WIN32
void appendStatRecord(QByteArray& out, const struct stat& st) {
  appendNumber(out, static_cast<int64_t>(st.st_mode));
  appendNumber(out, static_cast<int64_t>(st.st_size));
  appendNumber(out, static_cast<int64_t>(st.st_ino));
  appendNumber(out, static_cast<int64_t>(st.st_mtim.tv_sec));
  appendNumber(out, static_cast<int64_t>(st.st_mtim.tv_nsec));
  appendNumber(out, static_cast<int64_t>(st.st_ctim.tv_sec));
  appendNumber(out, static_cast<int64_t>(st.st_ctim.tv_nsec));
}
#endif

// Kind, size and times of one path: the link's own (a link moved to another
// target counts) and, for a link, its target's (a model rewritten behind a
// link counts too).
void appendStat(QByteArray& out, const std::filesystem::path& path) {
#ifndef _WIN32
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    appendNumber(out, -1);
    return;
  }
  appendStatRecord(out, st);
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
      appendNumber(out, -1);
      return;
    }
    appendStatRecord(out, target);
  }
#else
  // NTFS keeps no change time a program cannot set; size and write time stand in.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(status.type()));
  // Size and write time below follow a link, so a target rewritten counts.
  const auto size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(path, ec)
                                                             : std::uintmax_t(0);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(size));
  const auto written = std::filesystem::last_write_time(path, ec);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(written.time_since_epoch().count()));
#endif
}

}  // namespace

QByteArray folderFingerprint(const std::string& folder) {
  namespace fs = std::filesystem;
  QByteArray out;
  const fs::path root = fs::u8path(folder);
  appendStat(out, root);
  // Native names (bytes on POSIX, UTF-16 on Windows): any name, decodable or not, counts.
  std::vector<fs::path::string_type> names;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  if (ec) {
    out.append("\0unreadable", 11);
    return out;
  }
  std::sort(names.begin(), names.end());
  for (const fs::path::string_type& name : names) {
    const int bytes = static_cast<int>(name.size() * sizeof(name[0]));
    appendNumber(out, bytes);
    out.append(reinterpret_cast<const char*>(name.data()), bytes);
    appendStat(out, root / fs::path(name));
  }
  return out;
}

}  // namespace hubvalve

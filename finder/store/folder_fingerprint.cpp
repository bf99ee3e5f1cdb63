#include "finder/store/folder_fingerprint.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "finder/store/stat_record.h"

namespace hubvalve {

namespace {

// The link's own record (a link moved to another target counts) and, for a
// link, its target's (a model rewritten behind a link counts too).
void appendEntry(QByteArray& out, const std::filesystem::path& path) {
  appendStat(out, path, false, StatParts::kAll);
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    appendStat(out, path, true, StatParts::kAll);
  }
}

}  // namespace

QByteArray folderFingerprint(const std::string& folder) {
  namespace fs = std::filesystem;
  QByteArray out;
  const fs::path root = fs::u8path(folder);
  appendEntry(out, root);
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
    appendEntry(out, root / fs::path(name));
  }
  return out;
}

}  // namespace hubvalve

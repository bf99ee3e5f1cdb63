/*
 * Turns the state of one path into eight-byte numbers appended to the caller's buffer, so records
 * of several paths can follow one another and be compared byte for byte. A failed read is recorded
 * as a number too, not reported to the caller.
 */
#include "finder/store/stat_record.h"

#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace hubvalve {

void appendNumber(QByteArray& out, int64_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void appendStat(QByteArray& out, const std::filesystem::path& path, bool followLink,
                StatParts parts) {
#ifndef _WIN32
  struct stat st {};
  if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    // The record of an unreadable path is this one number, 8 bytes, against 64 for kAll and 24 for
    // kIdentity.
    appendNumber(out, -1);
    return;
  }
  appendNumber(out, static_cast<int64_t>(st.st_mode));
  if (parts == StatParts::kAll) {
    appendNumber(out, static_cast<int64_t>(st.st_size));
  }
  appendNumber(out, static_cast<int64_t>(st.st_dev));
  appendNumber(out, static_cast<int64_t>(st.st_ino));
  if (parts == StatParts::kAll) {
    appendNumber(out, static_cast<int64_t>(st.st_mtim.tv_sec));
    appendNumber(out, static_cast<int64_t>(st.st_mtim.tv_nsec));
    // Setting a file's modification time back still moves its change time, so such a rewrite shows
    // here.
    appendNumber(out, static_cast<int64_t>(st.st_ctim.tv_sec));
    appendNumber(out, static_cast<int64_t>(st.st_ctim.tv_nsec));
  }
#else
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = followLink ? fs::status(path, ec) : fs::symlink_status(path, ec);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(status.type()));
  if (parts == StatParts::kIdentity) {
    return;
  }
  // Size and write time follow a link, so a target rewritten counts.
  const auto size =
      fs::is_regular_file(fs::status(path, ec)) ? fs::file_size(path, ec) : std::uintmax_t(0);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(size));
  const auto written = fs::last_write_time(path, ec);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(written.time_since_epoch().count()));
#endif
}

}  // namespace hubvalve

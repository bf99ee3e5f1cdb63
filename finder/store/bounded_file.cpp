/*
 * Reads a file into memory with a cap on its size, either whole (a larger file is refused) or just
 * its first bytes. The two public functions at the end differ only in the headOnly flag they hand
 * to readBounded, which has one body for POSIX and one for Windows. Both bodies check that the
 * path leads to a regular file before opening it, then check the size, then read. A failure gives
 * nullopt and a phrase in cause; success leaves cause untouched, and an empty file is a success
 * with no bytes.
 */
#include "finder/store/bounded_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace hubvalve {

namespace {

#ifndef _WIN32
// What a stat mode holds when it is no regular file.
std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a named pipe";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  return "no regular file";
}

// A file descriptor closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<QByteArray> readBounded(const QString& path, int64_t maxBytes, bool headOnly,
                                      std::string& cause) {
  const QByteArray native = QFile::encodeName(path);
  // lstat looks at the link itself, so a dangling link can be told from a missing path. For a
  // link, stat then overwrites `before` with the target's data, which the type check below needs.
  struct stat before {};
  if (::lstat(native.constData(), &before) != 0) {
    cause = errno == ENOENT   ? "missing"
            : errno == EACCES ? "cannot be read (permission denied)"
                              : "cannot be read";
    return std::nullopt;
  }
  const bool link = S_ISLNK(before.st_mode);
  if (link && ::stat(native.constData(), &before) != 0) {
    cause = "missing (a link to nothing)";
    return std::nullopt;
  }
  const std::string via = link ? "a link to " : "";
  if (!S_ISREG(before.st_mode)) {
    cause = via + kindOf(before.st_mode) + ", not a file";
    return std::nullopt;
  }
  // O_NONBLOCK: a file turned into a pipe after the stat must not wait for a writer.
  const Descriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // The path may name something else by now, so type and size are taken again from the open
  // descriptor, the very object that is read.
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
    cause = errno == EACCES ? "cannot be read (permission denied)" : "cannot be read";
    return std::nullopt;
  }
  if (!S_ISREG(opened.st_mode)) {
    cause = via + kindOf(opened.st_mode) + ", not a file";
    return std::nullopt;
  }
  const int64_t size = static_cast<int64_t>(opened.st_size);
  if (!headOnly && size > maxBytes) {
    cause =
        "too large (" + std::to_string(size) + " bytes, at most " + std::to_string(maxBytes) + ")";
    return std::nullopt;
  }
  // One byte beyond the cap tells a file that grew since the fstat.
  const int64_t want = headOnly ? maxBytes : maxBytes + 1;
  QByteArray bytes;
  // One byte more than the size lets the loop meet the end of the file. With maxBytes 100, a
  // 40-byte file gets a buffer of 41, a 100-byte file 101, and a 5000-byte file read for its head
  // 100.
  bytes.resize(static_cast<int>(std::min<int64_t>(want, std::max<int64_t>(size, 0) + 1)));
  int64_t got = 0;
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full or it
  // returns 0 at the end.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, static_cast<size_t>(bytes.size() - got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      cause = "cannot be read";
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  if (!headOnly && got > maxBytes) {
    cause = "too large (grew beyond " + std::to_string(maxBytes) + " bytes while read)";
    return std::nullopt;
  }
  bytes.resize(static_cast<int>(got));
  return bytes;
}
#else
// Windows folders hold no pipes or devices; Qt's checks tell files from the rest.
std::optional<QByteArray> readBounded(const QString& path, int64_t maxBytes, bool headOnly,
                                      std::string& cause) {
  const QFileInfo info(path);
  if (!info.exists()) {
    // exists() follows links, so it is false for a link whose target is gone.
    cause = info.isSymLink() ? "missing (a link to nothing)" : "missing";
    return std::nullopt;
  }
  if (!info.isFile()) {
    cause = info.isDir() ? "a folder, not a file" : "no regular file, not a file";
    return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.isSequential()) {
    cause = "cannot be read";
    return std::nullopt;
  }
  if (!headOnly && file.size() > maxBytes) {
    cause = "too large (" + std::to_string(file.size()) + " bytes, at most " +
            std::to_string(maxBytes) + ")";
    return std::nullopt;
  }
  QByteArray bytes = file.read(headOnly ? maxBytes : maxBytes + 1);
  // read() returns an empty array on failure too; only error() tells that from an empty file.
  if (file.error() != QFileDevice::NoError) {
    cause = "cannot be read";
    return std::nullopt;
  }
  if (!headOnly && bytes.size() > maxBytes) {
    cause = "too large (grew beyond " + std::to_string(maxBytes) + " bytes while read)";
    return std::nullopt;
  }
  return bytes;
}
#endif

}  // namespace

std::optional<QByteArray> readRegularFile(const QString& path, int64_t maxBytes,
                                          std::string& cause) {
  return readBounded(path, maxBytes, false, cause);
}

std::optional<QByteArray> readRegularFileHead(const QString& path, int64_t maxBytes,
                                              std::string& cause) {
  return readBounded(path, maxBytes, true, cause);
}

}  // namespace hubvalve

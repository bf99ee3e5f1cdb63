// Reading a file of a shared folder safely: only a regular file is read, it is
// opened without blocking, and no more bytes are read than a cap fixed before
// the read starts.
//
// A named pipe, a device, a socket or a folder (or a link to one) in place of a
// file is refused with its kind, never opened for reading in a way that waits
// for a writer: on POSIX the path is checked with stat, opened with O_NONBLOCK
// and checked again with fstat on the open descriptor (so a file swapped for a
// pipe between the two is caught); elsewhere Qt's file checks stand in. Paths
// are UTF-8 and may hold any Unicode characters. Never throws.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace hubvalve {

// The whole file when it is a regular file of at most `maxBytes` bytes; none
// with a one-line `cause` ("missing", "a named pipe, not a file", "too large
// (N bytes, at most M)", "cannot be read") otherwise.
std::optional<QByteArray> readRegularFile(const QString& path, int64_t maxBytes,
                                          std::string& cause);

// The first `maxBytes` bytes (fewer for a shorter file) of a regular file of any
// size; none with `cause` as above.
std::optional<QByteArray> readRegularFileHead(const QString& path, int64_t maxBytes,
                                              std::string& cause);

}  // namespace hubvalve

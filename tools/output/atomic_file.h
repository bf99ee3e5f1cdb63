// Files that appear whole or not at all.
//
// Every write goes to a temporary name in the target's own folder and is
// renamed into place only once all of its bytes are written, so a reader (or a
// crash, or a full disk) never leaves a half-written file under the real name.
// On failure the temporary is removed and a file already at the path is left
// as it was. Paths are Qt paths: non-ASCII folder names work on every platform.
// A new file is not synced to the disk before its rename (a run does not wait
// for the disk); one that replaces an existing file is (QSaveFile).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

#include <vector>

namespace hubvalve {

// Writes `bytes` to `path`. False with "<file name>: <cause>" in *error.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

// Encodes `image` with cv::imencode by the path's extension (".png", ".tiff",
// ".bmp", ...) and writes it as above. `params` as cv::imwrite takes them
// (for example {cv::IMWRITE_PNG_COMPRESSION, 1}). False with the cause when the
// codec rejects the image's depth or channel count, or the write fails.
bool writeImageAtomically(const QString& path, const cv::Mat& image, const std::vector<int>& params,
                          QString* error);

// Write-failure injection for tests. A write whose file name matches one of
// the wildcard patterns ("*", "*.png", "result.json") fails after half of its
// bytes, as on a disk that fills up, with the cause "injected write failure".
// A program picks the patterns up from the environment variable
// HUBVALVE_FAIL_WRITES (comma-separated) on its first write; this call replaces
// them (an empty list turns the injection off). Thread-safe.
void setInjectedWriteFailures(const QStringList& patterns);

// True when a write to a file of this name would be made to fail.
bool writeFailureInjected(const QString& fileName);

}  // namespace hubvalve

// The station's stored background image, kept beside the host's executable.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

namespace hubvalve {

// The host program's folder (QCoreApplication::applicationDirPath()), asked of
// Qt under one lock and kept once known: Qt fills its cache of the path on the
// first call, and algorithm objects on several threads must not race there.
// Empty (and asked again next time) without an application object.
QString hostProgramDir();

// "<applicationDir>/backGround/<id>.BMP": decimal id without fill, upper-case
// extension, joined with '/' (Qt's separator on every platform). Empty when
// applicationDir is empty.
QString storedBackgroundPath(const QString& applicationDir, int id);

// Reads `path` as 8-bit gray (cv::IMREAD_GRAYSCALE), opening it once through
// Qt. Empty when the file is missing, unreadable or corrupt, when its BMP
// header announces more than maxPixels pixels (the decoder would allocate them
// before reading a row), and when it is longer than max(64 MiB, 16 * maxPixels)
// bytes. A refused file or a decoder error is logged as a warning and never
// leaves this function.
cv::Mat readStoredBackground(const QString& path, qint64 maxPixels);

}  // namespace hubvalve

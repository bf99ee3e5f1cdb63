// Which record id a station background takes beside the program that loads the
// plug-in (<applicationDir>/backGround/<id>.BMP), without replacing another
// station's file there.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

#include <optional>

namespace hubvalve {

// The first id from `preferredId` up (clamped to 1..1000000) whose file is
// absent or already holds exactly these pixels (8-bit gray), trying 1000 ids.
// Nothing with a one-line cause when the background is no 8-bit gray image or
// every id tried holds another station's background. Writes nothing.
std::optional<int> freeBackgroundId(const QString& applicationDir, const cv::Mat& background,
                                    int preferredId, QString* error);

// Makes `background` the stored background of the id freeBackgroundId picks:
// written as an 8-bit BMP unless that file already holds it. The id, or
// nothing with a one-line cause.
std::optional<int> stageStoredBackground(const QString& applicationDir, const cv::Mat& background,
                                         int preferredId, QString* error);

// The record id a background file's name proposes: N for ".../N.BMP" (any
// case), 1 for any other name.
int backgroundIdOfName(const QString& path);

}  // namespace hubvalve

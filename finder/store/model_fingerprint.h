// What a model's own files hold, as two fingerprints: a cheap one that tells
// whether they may have changed since they were read, and a key of what was
// read from them, for data derived from a model and kept beside it.
//
// modelFilesFingerprint covers only the files loadTaughtModel reads
// (kModelFileNames) and the further views (views/ and its .png and .json
// files, finder/store/taught_view.h), following links to their targets, and
// the folder's own entry: its size, modification and change times and file
// number (inode) as far as the system keeps them. A note, a backup or any other file written
// beside the model leaves it as it was. Paths are UTF-8. Never throws; a file
// that cannot be stated counts as a fixed "missing" mark.
//
// modelContentKey hashes every number and pixel a TaughtModel holds but its
// name, folder and further views (the floors it keys are the teach image's): two reads of the same
// files, on this station or a copy on another, give the same key, and any change of what the finder
// uses gives another (SHA-1, 40 hex digits).
#pragma once

#include <QByteArray>

#include <array>
#include <string>

#include "finder/store/taught_model.h"

namespace hubvalve {

// The files of a model folder that loadTaughtModel reads (docs/models.md).
constexpr std::array<const char*, 6> kModelFileNames = {"result.json",     "valveTemplate.png",
                                                        "barTemplate.png", "baseImage.tiff",
                                                        "weightMat.tiff",  "image.png"};

QByteArray modelFilesFingerprint(const std::string& folder);

QByteArray modelContentKey(const TaughtModel& model);

}  // namespace hubvalve

// Images named on a command line: a file as it is, a folder by the images in it.
#pragma once

#include <QString>
#include <QStringList>

namespace hubvalve {

// Appends each argument to *images as an absolute path; "-" (stdin) stays as
// it is; a folder gives its png, bmp, jpg/jpeg and tif/tiff files (any case),
// by name, not its subfolders. A name that is neither is passed on for the
// caller to report. False with "no images (...) in folder DIR" for a folder
// without one.
bool expandImages(const QStringList& arguments, QStringList* images, QString* error);

}  // namespace hubvalve

// The fuzzers' kept inputs (seeds and past findings) as test parameters.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

namespace hubvalve {

// Every file of the given folders under `fuzzDir`, folder by folder, in name order.
inline std::vector<std::string> keptFuzzInputs(const char* fuzzDir,
                                               std::initializer_list<const char*> folders) {
  std::vector<std::string> paths;
  for (const char* sub : folders) {
    const QDir dir(QLatin1String(fuzzDir) + '/' + QLatin1String(sub));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
      paths.push_back(dir.filePath(name).toStdString());
    }
  }
  return paths;
}

// "<folder>_<file>" with everything but letters and digits as '_'.
inline std::string keptInputName(const ::testing::TestParamInfo<std::string>& info) {
  const QFileInfo path(QString::fromStdString(info.param));
  std::string name = path.dir().dirName().toStdString() + "_" + path.fileName().toStdString();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

}  // namespace hubvalve

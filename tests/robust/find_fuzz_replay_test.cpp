// Replays the find fuzzer's seeds and every kept finding through a find run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cctype>
#include <string>

#include "fuzz/find_case.h"
#include "tests/robust/test_application.h"

namespace hubvalve {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TestApplication(true));

std::vector<std::string> keptInputs() {
  std::vector<std::string> paths;
  for (const char* sub : {"find-corpus", "find-regressions"}) {
    const QDir dir(QStringLiteral(HUBVALVE_FUZZ_DIR "/") + sub);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
      paths.push_back(dir.filePath(name).toStdString());
    }
  }
  return paths;
}

class KeptFindInput : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { base_ = new ModelFiles(taughtBaseModel()); }
  static ModelFiles* base_;
};
ModelFiles* KeptFindInput::base_ = nullptr;

TEST_P(KeptFindInput, FindsToAConsistentOutcome) {
  ASSERT_FALSE(base_->isEmpty()) << "the base model was not taught";
  QFile file(QString::fromStdString(GetParam()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const FindCase c =
      decodeFindCase(*base_, reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  SubstituteParamChannel channel;
  const bool result = runFindCase(c, scratch.path(), channel);
  EXPECT_TRUE(
      findOutcomeConsistent(result, channel, cv::Size(c.camera.image.cols, c.camera.image.rows)));
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  const QFileInfo path(QString::fromStdString(info.param));
  std::string name = path.dir().dirName().toStdString() + "_" + path.fileName().toStdString();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Kept, KeptFindInput, ::testing::ValuesIn(keptInputs()), testName);

}  // namespace
}  // namespace hubvalve

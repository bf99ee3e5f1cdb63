// Replays the find fuzzer's seeds and every kept finding through a find run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cctype>
#include <string>

#include "fuzz/find_case.h"
#include "tests/robust/kept_inputs.h"
#include "tests/robust/test_application.h"

namespace hubvalve {
namespace {

// Runs during static initialization, so the environment is registered before the tests start;
// googletest takes ownership of it and deletes it.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TestApplication(true));

class KeptFindInput : public ::testing::TestWithParam<std::string> {
 protected:
  // Teaching happens once, before the suite's first case, and every input is then decoded against
  // this same model.
  static void SetUpTestSuite() { base_ = new ModelFiles(taughtBaseModel()); }
  static ModelFiles* base_;
};
ModelFiles* KeptFindInput::base_ = nullptr;

TEST_P(KeptFindInput, FindsToAConsistentOutcome) {
  // Set-up stores the model without checking it, so each case checks before decoding against it.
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
  EXPECT_TRUE(findLogLinesPrintable());
  EXPECT_TRUE(findExtrasConsistent(c, scratch.path()));
}

// The folders are listed when the program starts, so a file added to either one becomes a case
// without a rebuild.
INSTANTIATE_TEST_SUITE_P(Kept, KeptFindInput,
                         ::testing::ValuesIn(keptFuzzInputs(HUBVALVE_FUZZ_DIR,
                                                            {"find-corpus", "find-regressions"})),
                         keptInputName);

}  // namespace
}  // namespace hubvalve

// Replays the fuzzer's seed corpus and every kept finding through a run of
// each plug-in, as the fuzzer does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "fuzz/find_case.h"
#include "fuzz/run_case.h"
#include "tests/robust/kept_inputs.h"
#include "tests/robust/test_application.h"

namespace hubvalve {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TestApplication(false));

class KeptFuzzInput : public ::testing::TestWithParam<std::string> {
 protected:
  // The order matters: library() reads scratch_, so the folder object must exist before the find
  // library is written into it. All cases then share that one library.
  static void SetUpTestSuite() {
    scratch_ = new QTemporaryDir;
    ASSERT_TRUE(scratch_->isValid());
    ASSERT_TRUE(writeFindLibrary(library()));
  }
  static void TearDownTestSuite() {
    delete scratch_;  // the folder goes with it
    scratch_ = nullptr;
  }
  // Usable only between set-up and tear-down, while scratch_ is set; it builds the path and
  // creates nothing on disk.
  static QString library() { return scratch_->filePath(QStringLiteral("library")); }
  static QTemporaryDir* scratch_;
};
QTemporaryDir* KeptFuzzInput::scratch_ = nullptr;

TEST_P(KeptFuzzInput, RunsToAConsistentOutcome) {
  QFile file(QString::fromStdString(GetParam()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const RunCase runCase =
      decodeRunCase(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
  SubstituteParamChannel channel;
  EXPECT_TRUE(runOutcomeConsistent(runCaseOnce(runCase, channel), channel));
  // A channel of its own keeps the find run's outputs apart from those of the first run on the
  // same decoded case.
  SubstituteParamChannel findChannel;
  const bool found = runFindOnRunCase(runCase, library(), findChannel);
  EXPECT_TRUE(
      findOutcomeConsistent(found, findChannel, cv::Size(runCase.image.cols, runCase.image.rows)));
}

// Case names must be unique or googletest aborts at start-up: corpus files a-1 and a_1 would both
// become corpus_a_1, so kept files need names that differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Kept, KeptFuzzInput,
                         ::testing::ValuesIn(keptFuzzInputs(HUBVALVE_FUZZ_DIR,
                                                            {"corpus", "regressions"})),
                         keptInputName);

}  // namespace
}  // namespace hubvalve

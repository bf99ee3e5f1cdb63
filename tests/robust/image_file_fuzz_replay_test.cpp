// Replays the image-file fuzzer's seeds (bombs, cut files, damaged streams of
// every format read) and every kept finding.
#include <gtest/gtest.h>

#include <QFile>

#include <string>

#include "fuzz/image_file_case.h"
#include "tests/robust/kept_inputs.h"

namespace hubvalve {
namespace {

class KeptImageFile : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptImageFile, DecodesWithinItsHeaderOrIsRefusedInOneLine) {
  QFile file(QString::fromStdString(GetParam()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(imageFileCaseConsistent(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                      static_cast<size_t>(bytes.size())));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Kept, KeptImageFile,
                         ::testing::ValuesIn(keptFuzzInputs(HUBVALVE_FUZZ_DIR,
                                                            {"image-corpus", "image-regressions"})),
                         keptInputName);

}  // namespace
}  // namespace hubvalve

// Replays the set-value fuzzer's seeds and every kept finding.
#include <gtest/gtest.h>

#include <QFile>

#include <string>

#include "fuzz/set_value_case.h"
#include "tests/robust/kept_inputs.h"

namespace hubvalve {
namespace {

// The parameter is the path of one kept input file, so each file runs, passes and fails as a case
// of its own.
class KeptSetValue : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptSetValue, ParsesToItsTypeOrRefusesWithAReason) {
  QFile file(QString::fromStdString(GetParam()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // The raw bytes go in with their length, so a zero byte inside an input does not cut it short,
  // and an empty file is simply a length of 0.
  EXPECT_TRUE(setValueCaseConsistent(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                     static_cast<size_t>(bytes.size())));
}

INSTANTIATE_TEST_SUITE_P(Kept, KeptSetValue,
                         ::testing::ValuesIn(keptFuzzInputs(
                             HUBVALVE_FUZZ_DIR, {"set-value-corpus", "set-value-regressions"})),
                         keptInputName);

}  // namespace
}  // namespace hubvalve

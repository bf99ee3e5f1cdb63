/*
 * Checks what the host relies on without going through C++ member names: the table of type names
 * indexed by id, and the byte layout of a parameter definition. The layout test builds one
 * definition and reads it back through raw offsets, so a reordered or resized member shows up as a
 * wrong value. On targets other than 64-bit x86 and ARM that test is skipped.
 */
#include "host/param_def.h"
#include "host/param_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(ParamTypes, NamesAreIndexedById) {
  EXPECT_EQ(kParamTypeNames[kParamInt], "INT");
  EXPECT_EQ(kParamTypeNames[kParamDouble], "DOUBLE");
  EXPECT_EQ(kParamTypeNames[kParamPointF], "POINTF");
  EXPECT_EQ(kParamTypeNames[kParamRoi], "ROI");
  EXPECT_EQ(kParamTypeNames[kParamMat], "MAT");
  EXPECT_EQ(kParamTypeNames[kParamListDouble], "LIST_DOUBLE");
  EXPECT_EQ(kParamTypeNames[kParamUser], "USER");
}

// The host reads a definition at fixed offsets of the 64-bit layout: each
// argument must land at its byte offset (two swapped ints would still compile).
TEST(ParamDef, ArgumentsLandWhereTheHostReadsThem) {
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
  QMap<QString, QVariant> attrs;
  attrs.insert("k", 3);
  // Neighbouring arguments of the same type get different values (-1, -2, -3 and true, false), so
  // swapping two of them changes what is read back.
  const ParamDef def("barNum", kParamInt, QVariant(5), "spokes", -1, -2, -3, true, false, attrs);
  const char* bytes = reinterpret_cast<const char*>(&def);
  auto int32At = [bytes](int offset) {
    int32_t v;
    // Copying the bytes avoids reading an int through a pointer of another type.
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  };
  EXPECT_EQ(int32At(4), -1);
  EXPECT_EQ(int32At(8), -2);
  EXPECT_EQ(int32At(12), -3);
  EXPECT_EQ(int32At(24), 0) << "type id of INT";
  EXPECT_EQ(bytes[56], 1);
  EXPECT_EQ(bytes[57], 0);
  EXPECT_EQ(reinterpret_cast<const QString*>(bytes + 16)->toStdString(), "barNum");
  EXPECT_EQ(reinterpret_cast<const QVariant*>(bytes + 32)->toInt(), 5);
  EXPECT_EQ(reinterpret_cast<const QString*>(bytes + 48)->toStdString(), "spokes");
  using Attributes = QMap<QString, QVariant>;
  EXPECT_EQ(reinterpret_cast<const Attributes*>(bytes + 64)->value("k").toInt(), 3);
#else
  GTEST_SKIP() << "the host's layout is the 64-bit one";
#endif
}

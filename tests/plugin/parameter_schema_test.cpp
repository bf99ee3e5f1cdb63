// declareParameters: the eight inputs and fourteen outputs as the host receives them.
#include <gtest/gtest.h>
#include <QPointF>

#include "plugin/alg_eg.h"
#include "tools/host/substitute_host.h"

namespace {

// Calls declareParameters on a registry that records each declaration, then compares the record
// with tables written out by hand. Inputs and outputs land in one list, so position matters:
// entries 0 to 7 are the inputs and 8 to 21 the outputs, each in table order. Type ids are spelled
// as plain numbers, so a changed id in the plug-in shows up as a mismatch.
struct Expected {
  const char* key;
  int typeId;
  // An invalid QVariant means that the input is declared without a default, which differs from a
  // default of 0.
  QVariant defaultValue;
  QString description;
};

// Descriptions spelled as code points, independent of the source's encoding;
// the commas are full-width (U+FF0C).
const Expected kInputs[] = {
    {"center", 6, QVariant(),
     QString::fromUtf8(u8"\u8F6E\u6BC2\u4E2D\u5FC3\u5750\u6807\uFF0C\u7ED1\u5B9A\u5706\u5FC3"
                       u8"\u5B9A\u4F4D")},
    {"ROI", 9, QVariant(), QString::fromUtf8(u8"\u6C14\u95E8\u82AF\u6A21\u677F")},
    {"barROI", 9, QVariant(), QString::fromUtf8(u8"\u8F90\u6761\u6A21\u677F")},
    {"flagCircle", 0, QVariant(0), QString::fromUtf8(u8"\u65E0\u6C14\u95E8\u82AF\u8BC6\u522B")},
    {"backgroundThresh", 0, QVariant(15),
     QString::fromUtf8(u8"\u80CC\u666F\u526A\u9664\u9608\u503C")},
    {"ifClasify", 0, QVariant(0),
     QString::fromUtf8(u8"\u578B\u53F7\u5224\u5B9A\uFF0C0\u5173\u95ED\uFF0C1\u6253\u5F00")},
    {"ibackground", 0, QVariant(0),
     QString::fromUtf8(u8"\u80CC\u666F\u56FE\u542F\u7528\uFF0C0\u5173\u95ED\uFF0C1\u6253\u5F00")},
    {"barNum", 0, QVariant(0), QString::fromUtf8(u8"\u8F90\u6761\u6570\u91CF")},
};

// Four names, center, barNum, flagCircle and backgroundThresh, are inputs as well, so a name alone
// does not identify a declaration; its direction is needed too.
const std::pair<const char*, int> kOutputs[] = {
    {"center", 6},           {"image", 4},          {"valveDis", 3},     {"valveWidth", 3},
    {"valveOffset", 0},      {"valveTemplate", 10}, {"barTemplate", 10}, {"withinOffset", 0},
    {"barNum", 0},           {"flagCircle", 0},     {"baseImage", 10},   {"weightMat", 10},
    {"backgroundThresh", 0}, {"background", 10},
};

// Holds for inputs and outputs alike, so both loops call it on every entry.
void expectHostAttributes(const hubvalve::DeclaredParam& p) {
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.intAttr1, -1);
  EXPECT_EQ(p.intAttr2, -1);
  EXPECT_EQ(p.intAttr3, -1);
  EXPECT_FALSE(p.boolAttr1);
  EXPECT_FALSE(p.boolAttr2);
  EXPECT_EQ(p.attributeCount, 0);
}

TEST(Schema, EightInputsThenFourteenOutputs) {
  hubvalve::SubstituteParamRegistry registry;
  algEg algo;
  // The first argument is the host's and never read: null is fine.
  EXPECT_TRUE(algo.declareParameters(nullptr, &registry));
  // Stops the test on a wrong count, because the loops below index up to entry 21.
  ASSERT_EQ(registry.declared.size(), 22);

  for (int i = 0; i < 8; ++i) {
    const hubvalve::DeclaredParam& p = registry.declared[i];
    const Expected& e = kInputs[i];
    SCOPED_TRACE(e.key);
    EXPECT_TRUE(p.isInput);
    EXPECT_EQ(p.name, QString::fromLatin1(e.key));
    EXPECT_EQ(p.typeId, e.typeId);
    // Validity is compared first because toInt() on an invalid QVariant also gives 0, which would
    // hide a missing default.
    EXPECT_EQ(p.defaultValue.isValid(), e.defaultValue.isValid());
    if (e.defaultValue.isValid()) {
      // The stored type is checked as well, since toInt() would also accept a string or a double
      // holding the same number.
      EXPECT_EQ(p.defaultValue.userType(), static_cast<int>(QMetaType::Int));
      EXPECT_EQ(p.defaultValue.toInt(), e.defaultValue.toInt());
    }
    EXPECT_EQ(p.description, e.description);
    expectHostAttributes(p);
  }
  for (int i = 0; i < 14; ++i) {
    const hubvalve::DeclaredParam& p = registry.declared[8 + i];
    SCOPED_TRACE(kOutputs[i].first);
    EXPECT_FALSE(p.isInput);
    EXPECT_EQ(p.name, QString::fromLatin1(kOutputs[i].first));
    EXPECT_EQ(p.typeId, kOutputs[i].second);
    // Each output carries an int 0 as its default, whatever its type id, so unlike some inputs
    // none is left without one.
    EXPECT_EQ(p.defaultValue.userType(), static_cast<int>(QMetaType::Int));
    EXPECT_EQ(p.defaultValue.toInt(), 0);
    EXPECT_TRUE(p.description.isEmpty());
    expectHostAttributes(p);
  }
}

TEST(Schema, SecondCallDeclaresTheSameAgain) {
  hubvalve::SubstituteParamRegistry registry;
  algEg algo;
  algo.declareParameters(nullptr, &registry);
  algo.declareParameters(nullptr, &registry);
  // The registry appends and the algorithm does not remember having declared, so two calls give 2
  // * 22 entries, and entry i of the first round pairs with entry 22 + i of the second.
  ASSERT_EQ(registry.declared.size(), 44);
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(registry.declared[i].name, registry.declared[22 + i].name);
  }
}

}  // namespace

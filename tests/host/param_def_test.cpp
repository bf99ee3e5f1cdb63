#include "host/param_def.h"
#include "host/param_types.h"

#include <gtest/gtest.h>

TEST(ParamTypes, NamesAreIndexedById) {
  EXPECT_EQ(kParamTypeNames[kParamInt], "INT");
  EXPECT_EQ(kParamTypeNames[kParamDouble], "DOUBLE");
  EXPECT_EQ(kParamTypeNames[kParamPointF], "POINTF");
  EXPECT_EQ(kParamTypeNames[kParamRoi], "ROI");
  EXPECT_EQ(kParamTypeNames[kParamMat], "MAT");
  EXPECT_EQ(kParamTypeNames[kParamListDouble], "LIST_DOUBLE");
  EXPECT_EQ(kParamTypeNames[kParamUser], "USER");
}

TEST(ParamDef, ConstructorAssignsEveryArgument) {
  QMap<QString, QVariant> attrs;
  attrs.insert("k", 3);
  ParamDef def("barNum", kParamInt, QVariant(5), "spokes", -1, -2, -3, true, false, attrs);
  EXPECT_EQ(def.name, "barNum");
  EXPECT_EQ(def.typeId, kParamInt);
  EXPECT_EQ(def.defaultValue.toInt(), 5);
  EXPECT_EQ(def.description, "spokes");
  EXPECT_EQ(def.intAttr1, -1);
  EXPECT_EQ(def.intAttr2, -2);
  EXPECT_EQ(def.intAttr3, -3);
  EXPECT_TRUE(def.boolAttr1);
  EXPECT_FALSE(def.boolAttr2);
  EXPECT_EQ(def.attributes.value("k").toInt(), 3);
}

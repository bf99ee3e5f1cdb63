// The eight inputs algEg declares to the host, in declaration order.
//
// The one list of the plug-in's inputs: declareParameters() hands these to the
// host, and the command-line tools read their keys, types and defaults from
// here instead of restating them.
#pragma once

#include <optional>

#include "host/param_types.h"

namespace hubvalve {

struct DeclaredInput {
  const char* key;
  ParamType type;
  std::optional<int> defaultValue;  // absent: declared with an invalid QVariant
  const char* description;          // UTF-8, translated through QObject::tr
};

inline constexpr DeclaredInput kDeclaredInputs[] = {
    {"center", kParamPointF, std::nullopt, "轮毂中心坐标，绑定圆心定位"},
    {"ROI", kParamRoi, std::nullopt, "气门芯模板"},
    {"barROI", kParamRoi, std::nullopt, "辐条模板"},
    {"flagCircle", kParamInt, 0, "无气门芯识别"},
    {"backgroundThresh", kParamInt, 15, "背景剪除阈值"},
    {"ifClasify", kParamInt, 0, "型号判定，0关闭，1打开"},
    {"ibackground", kParamInt, 0, "背景图启用，0关闭，1打开"},
    {"barNum", kParamInt, 0, "辐条数量"},
};

}  // namespace hubvalve

// The inputs and outputs algEg declares to the host.
#include <QObject>
#include <QVariant>

#include "host/param_channel.h"
#include "host/param_def.h"
#include "host/param_types.h"
#include "plugin/alg_eg.h"

namespace {

struct DeclaredInput {
  const char* key;
  ParamType type;
  QVariant defaultValue;
  const char* description;  // UTF-8, translated through QObject::tr
};

struct DeclaredOutput {
  const char* key;
  ParamType type;
};

ParamDef definition(const char* key, ParamType type, const QVariant& defaultValue,
                    const QString& description) {
  return ParamDef(QString::fromLatin1(key), type, defaultValue, description, -1, -1, -1, false,
                  false, QMap<QString, QVariant>());
}

}  // namespace

bool algEg::declareParameters(void* /*owner*/, IParamRegistry* registry) {
  if (registry == nullptr) {
    return true;
  }
  const DeclaredInput inputs[] = {
      {"center", kParamPointF, QVariant(), "轮毂中心坐标，绑定圆心定位"},
      {"ROI", kParamRoi, QVariant(), "气门芯模板"},
      {"barROI", kParamRoi, QVariant(), "辐条模板"},
      {"flagCircle", kParamInt, QVariant(0), "无气门芯识别"},
      {"backgroundThresh", kParamInt, QVariant(15), "背景剪除阈值"},
      {"ifClasify", kParamInt, QVariant(0), "型号判定，0关闭，1打开"},
      {"ibackground", kParamInt, QVariant(0), "背景图启用，0关闭，1打开"},
      {"barNum", kParamInt, QVariant(0), "辐条数量"},
  };
  const DeclaredOutput outputs[] = {
      {"center", kParamPointF},        {"image", kParamImage},      {"valveDis", kParamDouble},
      {"valveWidth", kParamDouble},    {"valveOffset", kParamInt},  {"valveTemplate", kParamMat},
      {"barTemplate", kParamMat},      {"withinOffset", kParamInt}, {"barNum", kParamInt},
      {"flagCircle", kParamInt},       {"baseImage", kParamMat},    {"weightMat", kParamMat},
      {"backgroundThresh", kParamInt}, {"background", kParamMat},
  };
  for (const DeclaredInput& in : inputs) {
    ParamDef def = definition(in.key, in.type, in.defaultValue, QObject::tr(in.description));
    registry->addInput(def, true);
  }
  for (const DeclaredOutput& out : outputs) {
    ParamDef def = definition(out.key, out.type, QVariant(0), QString());
    registry->addOutput(def, true);
  }
  return true;
}

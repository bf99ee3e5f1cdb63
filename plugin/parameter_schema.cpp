// The inputs and outputs algEg declares to the host.
#include <QObject>
#include <QVariant>

#include "host/param_channel.h"
#include "host/param_def.h"
#include "host/param_types.h"
#include "plugin/alg_eg.h"
#include "plugin/declared_inputs.h"

namespace {

struct DeclaredOutput {
  const char* key;
  ParamType type;
};

// Keys are read as Latin-1, one byte a character, so they must stay ASCII; descriptions arrive as
// a QString because theirs is UTF-8 text.
ParamDef definition(const char* key, ParamType type, const QVariant& defaultValue,
                    const QString& description) {
  return ParamDef(QString::fromLatin1(key), type, defaultValue, description, -1, -1, -1, false,
                  false, QMap<QString, QVariant>());
}

}  // namespace

bool algEg::declareParameters(void* /*owner*/, IParamRegistry* registry) {
  // With no registry nothing is declared, yet the answer is still true.
  if (registry == nullptr) {
    return true;
  }
  // The keys center, barNum, flagCircle and backgroundThresh are declared as inputs too.
  const DeclaredOutput outputs[] = {
      {"center", kParamPointF},        {"image", kParamImage},      {"valveDis", kParamDouble},
      {"valveWidth", kParamDouble},    {"valveOffset", kParamInt},  {"valveTemplate", kParamMat},
      {"barTemplate", kParamMat},      {"withinOffset", kParamInt}, {"barNum", kParamInt},
      {"flagCircle", kParamInt},       {"baseImage", kParamMat},    {"weightMat", kParamMat},
      {"backgroundThresh", kParamInt}, {"background", kParamMat},
  };
  for (const hubvalve::DeclaredInput& in : hubvalve::kDeclaredInputs) {
    // Tests whether a default is present, not its value: barNum's 0 becomes a valid QVariant(0),
    // while center, with none, gets an invalid one.
    const QVariant defaultValue = in.defaultValue ? QVariant(*in.defaultValue) : QVariant();
    ParamDef def = definition(in.key, in.type, defaultValue, QObject::tr(in.description));
    registry->addInput(def, true);
  }
  for (const DeclaredOutput& out : outputs) {
    // The default is an integer 0 whatever the output's type, points and matrices included.
    ParamDef def = definition(out.key, out.type, QVariant(0), QString());
    registry->addOutput(def, true);
  }
  return true;
}

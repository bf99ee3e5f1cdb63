// The inputs and outputs the find plug-in declares to the host.
#include <QPointF>
#include <QVariant>

#include "find_plugin/find_schema.h"
#include "find_plugin/valve_find_algo.h"
#include "host/param_channel.h"
#include "host/param_def.h"

namespace hubvalve {

// The run fetches these by the same key and type, spelled out again in readInputs, so a row
// renamed or retyped here needs the same change there. The array bound is fixed in the header: a
// row too many does not compile, while one too few leaves a last entry with null texts.
const FindParam kFindInputs[kFindInputCount] = {
    {"center", kParamPointF, "hub centre from an earlier step; 0,0: found in the image"},
    {"modelDir", kParamString,
     "folder of taught models; a relative path starts at the host program's folder"},
    {"model", kParamString, "name of the model to locate with; empty: recognise the wheel type"},
    {"scaleTolerance", kParamDouble,
     "recognising: largest share a wheel's size may lie off a model's taught size; 0: 0.03"},
    {"maxModels", kParamInt,
     "most model folders read, the first by name, the rest left out with a warning; 0: 1000"},
};

// Rows stand in the order publishFind sets them, with verdict, why and margin set by
// publishVerdict in between. The keys are spelled out again there, so both places change together.
// A refused run sets none of them.
const FindParam kFindOutputs[kFindOutputCount] = {
    {"model", kParamString, "the model that fits; empty for a wheel no model fits"},
    {"score", kParamDouble, "how well the model fits at the found valve"},
    {"valveOffset", kParamInt, "strip column of the valve, 0 to 3599; -1 when none"},
    {"valveAngle", kParamDouble, "valve angle in degrees; -1 when none"},
    {"valvePoint", kParamPointF, "valve centre in image pixels; -1,-1 when none"},
    {"center", kParamPointF, "hub centre as used"},
    {"image", kParamImage, "display image with the valve and the centre marked"},
    {"verdict", kParamString, "\"found\": model and valve may be acted on; else \"not found\""},
    {"why", kParamString, "not found: the reason (a fixed text, see the docs); empty when found"},
    {"margin", kParamDouble, "lead of the answer over the next candidate; -1 when not found"},
    {"scale", kParamDouble, "wheel size over the fitting (or best-fitting) model's taught size"},
    {"typeCheck", kParamString,
     "the type check on the best fit: \"agrees\", or what it found below its floor; with a "
     "model named it is reported and decides nothing; empty when no model was scored"},
    {"typeScore", kParamDouble, "the best fit's ring score, -1 to 1; -1 when none was scored"},
};

}  // namespace hubvalve

namespace {

// Points and numbers start at the value the run takes as not set: QPointF() is 0,0, which has the
// centre found in the image, and 0 becomes a scale tolerance of 0.03 or a cap of 1000 models.
QVariant defaultOf(ParamType type) {
  switch (type) {
    case kParamString:
      return QVariant(QString());
    case kParamPointF:
      return QVariant(QPointF());
    default:
      return QVariant(0);
  }
}

}  // namespace

bool ValveFindAlgo::declareParameters(void* /*owner*/, IParamRegistry* registry) {
  if (registry == nullptr) {
    return true;
  }
  for (const hubvalve::FindParam& in : hubvalve::kFindInputs) {
    ParamDef def(QString::fromLatin1(in.key), in.type, defaultOf(in.type),
                 QString::fromLatin1(in.description), -1, -1, -1, false, false,
                 QMap<QString, QVariant>());
    registry->addInput(def, true);
  }
  for (const hubvalve::FindParam& out : hubvalve::kFindOutputs) {
    // Outputs do not go through defaultOf: integer 0 is declared for every type, and publishFind
    // later sets values of the declared type.
    ParamDef def(QString::fromLatin1(out.key), out.type, QVariant(0),
                 QString::fromLatin1(out.description), -1, -1, -1, false, false,
                 QMap<QString, QVariant>());
    registry->addOutput(def, true);
  }
  return true;
}

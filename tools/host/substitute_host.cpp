/*
 * Builds the region value for drawn circles and answers the plug-in's calls from public members
 * that the caller fills before a run and reads afterwards. The channel's one call log feeds both
 * key lists, and the registry copies each definition as it is declared. Nothing here is cleared
 * between runs, so a reused object keeps adding to its counts and logs.
 */
#include "tools/host/substitute_host.h"

namespace hubvalve {

HV_DETECTOR_ROI_DATA makeRoiData(const QVector<RoiCircle>& circles, cv::Size imageSize) {
  HV_DETECTOR_ROI_DATA data;
  for (const RoiCircle& c : circles) {
    RoiShape shape;
    shape.shapeType = kRoiShapeCircle;
    shape.params = {c.x, c.y, c.r};
    // Wrapped in its own list, so two circles give two regions of one shape, not one region of
    // two.
    data.regions.append(QList<RoiShape>{shape});
  }
  data.regionMat = cv::Mat::zeros(imageSize, CV_8UC1);
  return data;
}

HostImageRecord* SubstituteImageSource::imageRecord() {
  ++recordCalls;
  return &record;
}

QVariant SubstituteParamChannel::getInput(QString name, int type) {
  const QVariant value = inputs.value(name);
  calls.push_back({ChannelCall::kGetInput, name, type, value});
  return value;
}

bool SubstituteParamChannel::setOutput(QString name, QVariant value) {
  calls.push_back({ChannelCall::kSetOutput, name, -1, value});
  // A key published twice keeps only its last value here, while both calls stay in the log.
  outputs.insert(name, value);
  return true;
}

QStringList SubstituteParamChannel::inputKeysRead() const {
  QStringList keys;
  for (const ChannelCall& c : calls) {
    if (c.kind == ChannelCall::kGetInput) {
      keys << c.name;
    }
  }
  return keys;
}

QStringList SubstituteParamChannel::outputKeysPublished() const {
  QStringList keys;
  for (const ChannelCall& c : calls) {
    if (c.kind == ChannelCall::kSetOutput) {
      keys << c.name;
    }
  }
  return keys;
}

namespace {
DeclaredParam copyOf(const ParamDef& def, bool isInput, bool flag) {
  return {isInput,          flag,
          def.name,         def.typeId,
          def.defaultValue, def.description,
          def.intAttr1,     def.intAttr2,
          def.intAttr3,     def.boolAttr1,
          def.boolAttr2,    static_cast<int>(def.attributes.size())};
}
}  // namespace

bool SubstituteParamRegistry::addInput(ParamDef& def, bool flag) {
  declared.push_back(copyOf(def, true, flag));
  return true;
}

bool SubstituteParamRegistry::addOutput(ParamDef& def, bool flag) {
  declared.push_back(copyOf(def, false, flag));
  return true;
}

}  // namespace hubvalve

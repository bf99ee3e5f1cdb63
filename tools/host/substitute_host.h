// An in-process stand-in for the inspection host's three interfaces.
//
// Each object records every call the plug-in makes, in order, so tests can
// check what was read and published; the command-line host uses the same
// objects to drive real runs.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "host/image_source.h"
#include "host/param_channel.h"
#include "host/roi_data.h"

namespace hubvalve {

// One user-drawn circle in image pixels.
struct RoiCircle {
  float x = 0.0f;
  float y = 0.0f;
  float r = 0.0f;
};

// The region value a host hands in for drawn circles: one region per circle,
// each holding one circle shape (x, y, r), with a zero CV_8UC1 regionMat of
// imageSize.
HV_DETECTOR_ROI_DATA makeRoiData(const QVector<RoiCircle>& circles, cv::Size imageSize);

// Serves one HostImageRecord; counts how often the plug-in asked for it.
class SubstituteImageSource : public IImageSource {
 public:
  HostImageRecord* imageRecord() override;

  HostImageRecord record;
  int recordCalls = 0;
};

// One call on the channel: the key, the type id (getInput only) and the value
// (the input handed out, or the output received).
struct ChannelCall {
  enum Kind { kGetInput, kSetOutput };
  Kind kind;
  QString name;
  int type = -1;
  QVariant value;
};

// Answers getInput from `inputs` (an invalid variant for an unknown key) and
// keeps every setOutput in `outputs`; `calls` holds both in call order.
class SubstituteParamChannel : public IParamChannel {
 public:
  QVariant getInput(QString name, int type) override;
  bool setOutput(QString name, QVariant value) override;

  // Keys of the getInput calls / setOutput calls, in order.
  QStringList inputKeysRead() const;
  QStringList outputKeysPublished() const;

  QMap<QString, QVariant> inputs;
  QMap<QString, QVariant> outputs;
  QVector<ChannelCall> calls;
};

// Copies of the definitions the plug-in declared, in call order.
struct DeclaredParam {
  bool isInput;
  bool flag;
  QString name;
  int typeId;
  QVariant defaultValue;
  QString description;
  int intAttr1, intAttr2, intAttr3;
  bool boolAttr1, boolAttr2;
  int attributeCount;
};

class SubstituteParamRegistry : public IParamRegistry {
 public:
  bool addInput(ParamDef& def, bool flag) override;
  bool addOutput(ParamDef& def, bool flag) override;

  QVector<DeclaredParam> declared;
};

}  // namespace hubvalve

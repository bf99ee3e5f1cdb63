// The host's parameter services: reading inputs and writing outputs during a
// run, and declaring the schema.
#pragma once

#include <QString>
#include <QVariant>

#include "host/param_def.h"

// Second argument of IAlgo::run. Slot 20 reads an input by key, slot 22
// publishes an output; the host keeps its own copy of every value.
class IParamChannel {
 public:
  virtual void slot00() {}
  virtual void slot01() {}
  virtual void slot02() {}
  virtual void slot03() {}
  virtual void slot04() {}
  virtual void slot05() {}
  virtual void slot06() {}
  virtual void slot07() {}
  virtual void slot08() {}
  virtual void slot09() {}
  virtual void slot10() {}
  virtual void slot11() {}
  virtual void slot12() {}
  virtual void slot13() {}
  virtual void slot14() {}
  virtual void slot15() {}
  virtual void slot16() {}
  virtual void slot17() {}
  virtual void slot18() {}
  virtual void slot19() {}
  // Slot 20: the current value of input `name`; `type` is a ParamType id.
  virtual QVariant getInput(QString name, int type) = 0;
  virtual void slot21() {}
  // Slot 22: publishes output `name`; the result is not used by the plug-in.
  virtual bool setOutput(QString name, QVariant value) = 0;

 protected:
  ~IParamChannel() = default;
};

// Second argument of IAlgo::declareParameters. The ParamDef passed in lives
// only for the call: the host copies what it keeps.
class IParamRegistry {
 public:
  virtual void slot00() {}
  virtual void slot01() {}
  virtual void slot02() {}
  // Slot 3.
  virtual bool addInput(ParamDef& def, bool flag) = 0;
  virtual void slot04() {}
  virtual void slot05() {}
  virtual void slot06() {}
  virtual void slot07() {}
  // Slot 8.
  virtual bool addOutput(ParamDef& def, bool flag) = 0;

 protected:
  ~IParamRegistry() = default;
};

// One parameter definition as the host reads it through IParamRegistry.
//
// The layout is shared with the host binary: the offsets below are checked
// for the 64-bit build. Fields other than name, typeId, defaultValue and
// description belong to the host; this plug-in fills them with -1 / false /
// an empty map and never reads them.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>

struct ParamDef {
  ParamDef(QString name, int32_t typeId, QVariant defaultValue, QString description,
           int32_t intAttr1, int32_t intAttr2, int32_t intAttr3, bool boolAttr1, bool boolAttr2,
           QMap<QString, QVariant> attributes);

  int32_t leadingInt;  // host-owned; left unset by the constructor
  int32_t intAttr1;
  int32_t intAttr2;
  int32_t intAttr3;
  QString name;
  int32_t typeId;
  QVariant defaultValue;
  QString description;
  bool boolAttr1;
  bool boolAttr2;
  QMap<QString, QVariant> attributes;
};

#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
static_assert(offsetof(ParamDef, leadingInt) == 0, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, intAttr1) == 4, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, intAttr2) == 8, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, intAttr3) == 12, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, name) == 16, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, typeId) == 24, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, defaultValue) == 32, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, description) == 48, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, boolAttr1) == 56, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, boolAttr2) == 57, "ParamDef layout is shared with the host");
static_assert(offsetof(ParamDef, attributes) == 64, "ParamDef layout is shared with the host");
#endif

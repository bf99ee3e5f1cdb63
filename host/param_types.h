// Parameter type ids of the inspection host's vocabulary.
//
// A parameter's type crosses the boundary as a plain int32 id; the plug-in
// passes ids as numbers and never reads the name table below.
#pragma once

#include <QString>

#include <cstdint>

enum ParamType : int32_t {
  kParamInt = 0,
  kParamBoolean = 1,
  kParamString = 2,
  kParamDouble = 3,
  kParamImage = 4,
  kParamPoint = 5,
  kParamPointF = 6,
  kParamRect = 7,
  kParamRectF = 8,
  kParamRoi = 9,
  kParamMat = 10,
  kParamListInt = 11,
  kParamListBoolean = 12,
  kParamListString = 13,
  kParamListDouble = 14,
  kParamUser = 15,
};

constexpr int kParamTypeCount = 16;

// Index = type id. Internal linkage on purpose: the host's header gives every
// translation unit its own copy, built at library load.
static const QString kParamTypeNames[kParamTypeCount] = {
    QStringLiteral("INT"),          QStringLiteral("BOOLEAN"),     QStringLiteral("STRING"),
    QStringLiteral("DOUBLE"),       QStringLiteral("IMAGE"),       QStringLiteral("POINT"),
    QStringLiteral("POINTF"),       QStringLiteral("RECT"),        QStringLiteral("RECTF"),
    QStringLiteral("ROI"),          QStringLiteral("MAT"),         QStringLiteral("LIST_INT"),
    QStringLiteral("LIST_BOOLEAN"), QStringLiteral("LIST_STRING"), QStringLiteral("LIST_DOUBLE"),
    QStringLiteral("USER"),
};

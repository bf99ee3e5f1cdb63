/*
 * Fills a parameter definition, moving the string, variant and map arguments into its fields
 * instead of copying them.
 */
#include "host/param_def.h"

#include <utility>

// The initialisers follow the struct's declaration order, which is the order C++ runs them in.
ParamDef::ParamDef(QString name_, int32_t typeId_, QVariant defaultValue_, QString description_,
                   int32_t intAttr1_, int32_t intAttr2_, int32_t intAttr3_, bool boolAttr1_,
                   bool boolAttr2_, QMap<QString, QVariant> attributes_)
    : intAttr1(intAttr1_),
      intAttr2(intAttr2_),
      intAttr3(intAttr3_),
      name(std::move(name_)),
      typeId(typeId_),
      defaultValue(std::move(defaultValue_)),
      description(std::move(description_)),
      boolAttr1(boolAttr1_),
      boolAttr2(boolAttr2_),
      attributes(std::move(attributes_)) {}

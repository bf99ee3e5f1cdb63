// A loadable library without the plug-in's entry points.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT int hubvalveNotAPlugin() {
  return 0;
}

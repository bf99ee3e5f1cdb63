// The loader owns what the factory hands over, also when the factory reports
// failure: an object behind a false answer is freed, not leaked.
#include <gtest/gtest.h>

#include <QLibrary>

#include <algorithm>
#include <string>

#include "tools/host/plugin_host.h"

namespace hubvalve {
namespace {

using LiveObjectsFn = int (*)();

struct FactoryCase {
  const char* mode;   // HUBVALVE_FAKE_FACTORY
  bool created;       // create() hands out an object
  const char* error;  // the reason otherwise
};

class PluginHostFactory : public ::testing::TestWithParam<FactoryCase> {};

// The parameter drives the fake's factory, and the test then follows the object count around
// create() and destroy(): 1 in between when creation worked, 0 in the other cases, 0 at the end.
TEST_P(PluginHostFactory, LeavesNoObjectBehind) {
  const FactoryCase& c = GetParam();
  // Set before load() so the fake sees the mode whether it reads it while loading or in the
  // factory call.
  qputenv("HUBVALVE_FAKE_FACTORY", c.mode);
  PluginHost host;
  QString error;
  ASSERT_TRUE(host.load(QStringLiteral(FAKE_PLUGIN_PATH), &error)) << error.toStdString();
  // A second QLibrary on the same path refers to the same loaded library, so this counter is the
  // one the host's objects change.
  QLibrary fake(QStringLiteral(FAKE_PLUGIN_PATH));
  const auto liveObjects = reinterpret_cast<LiveObjectsFn>(fake.resolve("fakeLiveObjects"));
  ASSERT_NE(liveObjects, nullptr);

  IAlgo* algo = host.create(&error);
  EXPECT_EQ(algo != nullptr, c.created);
  // With "fail-with-object", a count of 1 here would mean create() dropped the object without
  // freeing it.
  EXPECT_EQ(liveObjects(), c.created ? 1 : 0);
  if (algo != nullptr) {
    host.destroy(algo);
  } else {
    EXPECT_TRUE(error.endsWith(QLatin1String(c.error))) << error.toStdString();
  }
  EXPECT_EQ(liveObjects(), 0);
  qunsetenv("HUBVALVE_FAKE_FACTORY");
}

INSTANTIATE_TEST_SUITE_P(Answers, PluginHostFactory,
                         ::testing::Values(FactoryCase{"succeed", true, ""},
                                           FactoryCase{"fail-with-object", false, "failed"},
                                           FactoryCase{"fail-without-object", false, "failed"},
                                           FactoryCase{"succeed-without-object", false,
                                                       "gave no object"}),
                         [](const ::testing::TestParamInfo<FactoryCase>& param) {
                           // gtest accepts no hyphens in test names, so "fail-with-object" becomes
                           // "failwithobject".
                           std::string name = param.param.mode;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace hubvalve

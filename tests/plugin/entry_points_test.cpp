// The exported factory and the default IAlgo operations, through the built module
// loaded at run time exactly as the host loads it.
#include <gtest/gtest.h>
#include <QLibrary>

#include "host/ialgo.h"

namespace {

// Loads the built module once for the whole suite and calls its two exported functions through
// pointers resolved by name. The library handle and both pointers are static, so the tests share
// them. Each test that creates an object first asserts that the factory pointer is set, then
// releases the object with delete.
class EntryPoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new QLibrary(QStringLiteral(HUBVALVE_MODULE_PATH));
    // A failed load returns here and leaves both function pointers null.
    ASSERT_TRUE(library_->load()) << library_->errorString().toStdString();
    newInstance_ = reinterpret_cast<HvAlgoNewInstanceFn>(library_->resolve("HvAlgoNewInstance"));
    deleteInstance_ =
        reinterpret_cast<HvAlgoDeleteInstanceFn>(library_->resolve("HvAlgoDeleteInstance"));
  }
  static QLibrary* library_;
  static HvAlgoNewInstanceFn newInstance_;
  static HvAlgoDeleteInstanceFn deleteInstance_;
};

QLibrary* EntryPoints::library_ = nullptr;
HvAlgoNewInstanceFn EntryPoints::newInstance_ = nullptr;
HvAlgoDeleteInstanceFn EntryPoints::deleteInstance_ = nullptr;

TEST_F(EntryPoints, BothResolveByTheirCNames) {
  EXPECT_NE(newInstance_, nullptr);
  EXPECT_NE(deleteInstance_, nullptr);
}

TEST_F(EntryPoints, TwoFactoryCallsGiveTwoObjects) {
  ASSERT_NE(newInstance_, nullptr);
  IAlgo* a = nullptr;
  IAlgo* b = nullptr;
  EXPECT_TRUE(newInstance_(&a));
  EXPECT_TRUE(newInstance_(&b));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Deleting through the interface needs a virtual destructor in IAlgo, since the concrete type
  // lives in the module.
  delete a;
  delete b;
}

TEST_F(EntryPoints, NullOutputArgumentIsRefused) {
  ASSERT_NE(newInstance_, nullptr);
  EXPECT_FALSE(newInstance_(nullptr));
}

TEST_F(EntryPoints, DeleteInstanceFreesNothing) {
  ASSERT_NE(newInstance_, nullptr);
  IAlgo* algo = nullptr;
  ASSERT_TRUE(newInstance_(&algo));
  EXPECT_TRUE(deleteInstance_(algo));
  // The answer is true for null as well, so it says nothing about an object having been released.
  EXPECT_TRUE(deleteInstance_(nullptr));
  // Still usable: only deleting through IAlgo frees it.
  EXPECT_TRUE(algo->reservedBool1());
  delete algo;
}

TEST_F(EntryPoints, ReservedOperationsAnswerWithoutEffect) {
  ASSERT_NE(newInstance_, nullptr);
  IAlgo* algo = nullptr;
  ASSERT_TRUE(newInstance_(&algo));
  EXPECT_TRUE(algo->reservedBool1());
  EXPECT_TRUE(algo->reservedBool2());
  algo->reservedVoid1();
  algo->reservedVoid2();
  // Asked again to show that the two void operations did not change the answer.
  EXPECT_TRUE(algo->reservedBool2());
  delete algo;
}

}  // namespace

// Every test binary ends its use of the library as a host does: the class
// registry is emptied when the tests are done, which deletes the automatic
// member descriptors the class records own. A leak checker then sees only
// real leaks.
#include "base.h"

#include <gtest/gtest.h>

namespace {

class LibraryEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { orvan::cl_ClassRegistrar::CleanUp(); }
};

::testing::Environment* const g_pLibraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

}  // namespace

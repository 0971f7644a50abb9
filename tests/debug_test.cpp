#include "debug.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace orvan {
namespace {

using test::AssertCapture;

// A check at a named line reports that line, not the one it is written on,
// with this file and the given text.
TEST(AssertAtLine, ReportsTheGivenLineAndText) {
  constexpr int kNamedLine = 4321;
  AssertCapture asserts;
  ORVAN_ASSERT_AT(1 + 1 == 3, "the sum", kNamedLine);
  ASSERT_EQ(asserts.All().size(), 1u);
  EXPECT_EQ(asserts.All()[0].expression, "the sum");
  EXPECT_EQ(asserts.All()[0].file, __FILE__);
  EXPECT_EQ(asserts.All()[0].line, kNamedLine);
}

TEST(AssertAtLine, AHoldingConditionReportsNothingAndIsEvaluatedOnce) {
  struct st_Case {
    bool holds;
    std::size_t reports;
  } const cases[] = {{true, 0u}, {false, 1u}};
  for (st_Case const& c : cases) {
    AssertCapture asserts;
    int evaluations = 0;
    ORVAN_ASSERT_AT((++evaluations, c.holds), "counted", 7);
    EXPECT_EQ(evaluations, 1) << c.holds;
    EXPECT_EQ(asserts.All().size(), c.reports) << c.holds;
  }
}

}  // namespace
}  // namespace orvan

/*
 * Pins down how cl_Stack and its iterator behave: order, count, copying, and what misuse yields.
 * TopDown reads a stack from Begin to End without popping, so a test can check the contents and go
 * on with the same stack. In the misuse test AssertCapture collects the failed checks, and their
 * texts are compared in order at the end.
 */
#include "containers/stack.h"
#include "support/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace orvan::kernel {
namespace {

using test::AssertCapture;
using ::testing::ElementsAre;

std::vector<int> TopDown(cl_Stack<int> const& stack) {
  std::vector<int> values;
  for (auto it = stack.Begin(); it != stack.End(); ++it) values.push_back(*it);
  return values;
}

TEST(Stack, LastInFirstOut) {
  cl_Stack<int> stack;
  EXPECT_EQ(stack.GetCount(), 0);
  EXPECT_TRUE(stack.Begin() == stack.End());
  for (int v : {1, 2, 3}) stack.Push(v);
  EXPECT_EQ(stack.GetCount(), 3);
  EXPECT_THAT(TopDown(stack), ElementsAre(3, 2, 1));
  EXPECT_EQ(stack.Pop(), 3);
  EXPECT_EQ(stack.Pop(), 2);
  stack.Push(4);
  EXPECT_THAT(TopDown(stack), ElementsAre(4, 1));
  EXPECT_EQ(stack.Pop(), 4);
  EXPECT_EQ(stack.Pop(), 1);
  EXPECT_EQ(stack.GetCount(), 0);
  EXPECT_TRUE(stack.Begin() == stack.End());
  stack.Push(5);  // the emptied stack is whole again
  EXPECT_THAT(TopDown(stack), ElementsAre(5));
}

TEST(Stack, IteratorWritesThroughToTheStack) {
  cl_Stack<int> stack;
  stack.Push(1);
  stack.Push(2);
  auto it = stack.Begin();
  // Begin stands on the top element, so one step reaches the 1 pushed first; the second Pop shows
  // the write.
  ++it;
  *it = 10;
  EXPECT_EQ(stack.Pop(), 2);
  EXPECT_EQ(stack.Pop(), 10);
}

TEST(Stack, AssignmentMakesAnIndependentCopy) {
  cl_Stack<int> original;
  for (int v : {1, 2, 3}) original.Push(v);
  cl_Stack<int> copy;
  // The 99 is there to be lost: assignment replaces what the target held and does not add to it.
  copy.Push(99);
  copy = original;
  EXPECT_THAT(TopDown(copy), ElementsAre(3, 2, 1));
  EXPECT_EQ(copy.GetCount(), 3);
  *copy.Begin() = 30;
  copy.Pop();
  copy.Push(7);
  EXPECT_THAT(TopDown(original), ElementsAre(3, 2, 1));
  EXPECT_THAT(TopDown(copy), ElementsAre(7, 2, 1));
  cl_Stack<int>& alias = copy;
  copy = alias;  // self-assignment keeps everything
  EXPECT_THAT(TopDown(copy), ElementsAre(7, 2, 1));
  cl_Stack<int> constructed(original);
  original.Pop();
  EXPECT_THAT(TopDown(constructed), ElementsAre(3, 2, 1));
  // The bottom of a copy is its own: popping to empty and pushing works.
  while (constructed.GetCount() > 0) constructed.Pop();
  constructed.Push(1);
  EXPECT_THAT(TopDown(constructed), ElementsAre(1));
}

TEST(Stack, MisuseIsReported) {
  AssertCapture asserts;
  cl_Stack<int> stack;
  // A failed check does not end the call: Pop still returns a zero value, and the count stays 0
  // instead of dropping below it.
  EXPECT_EQ(stack.Pop(), 0);
  EXPECT_EQ(stack.GetCount(), 0);
  auto end = stack.End();
  EXPECT_EQ(*end, 0);
  ++end;  // stays past the bottom
  EXPECT_TRUE(end == stack.End());
  EXPECT_THAT(asserts.Texts(), ElementsAre("p_last_elem", "p_current_elem"));
}

TEST(Stack, IsAnUnregisteredRootObject) {
  cl_Stack<cl_Root*> stack;
  auto it = stack.Begin();
  EXPECT_STREQ(stack.NameOfClass(), "cl_Stack");
  EXPECT_STREQ(stack.NameOfBaseClass(), "cl_Root");
  EXPECT_STREQ(it.NameOfClass(), "cl_Iterator");
  EXPECT_STREQ(it.NameOfBaseClass(), "cl_Root");
  EXPECT_EQ(stack.GetCreateStruct(), &cl_Root::m_cs);
  // Created straight after the iterator: another object made in between would take the number
  // expected here.
  cl_Stack<cl_Root*> next;
  EXPECT_EQ(next.GetOID(), it.GetOID() + 1);
}

}  // namespace
}  // namespace orvan::kernel

// Compares two harbours (harbour_world.h) object for object, the members of
// crates and barrels included.
#pragma once

#include "fault_world.h"
#include "harbour_world.h"

#include <gtest/gtest.h>

namespace orvan::kernel::test {

inline void ExpectSameBarrel(cl_Serializeable const* a, cl_Serializeable const* b) {
  auto const* mine = KindCast<tBarrel>(a);
  auto const* theirs = KindCast<tBarrel>(b);
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(mine->m_Litres, theirs->m_Litres);
  EXPECT_STREQ(mine->m_Brand.GetBuffer(), theirs->m_Brand.GetBuffer());
}

inline void ExpectSameHarbour(t_Harbour const& built, t_Harbour const& loaded) {
  // Core nodes, links and property maps.
  ExpectSameGraph(built, loaded);
  ASSERT_EQ(built.size(), loaded.size());
  ExpectSameBarrel(built.back().Get(), loaded.back().Get());
  auto const* mine = KindCast<cl_CoreNode>(built.front().Get());
  auto const* theirs = KindCast<cl_CoreNode>(loaded.front().Get());
  ASSERT_TRUE(mine && theirs);
  ASSERT_EQ(mine->GetChildCnt(), theirs->GetChildCnt());
  for (int i = 0; i < mine->GetChildCnt(); ++i) {
    auto const* a = KindCast<tCrate>(mine->GetChildAt(i));
    auto const* b = KindCast<tCrate>(theirs->GetChildAt(i));
    ASSERT_TRUE(a && b) << "child " << i;
    EXPECT_EQ(a->m_Weight, b->m_Weight);
    EXPECT_STREQ(a->m_Label.GetBuffer(), b->m_Label.GetBuffer());
    ExpectSameBarrel(a->m_spContent.Get(), b->m_spContent.Get());
  }
  // The first barrel is one object, whether reached as a root or as content.
  auto const* first = KindCast<tCrate>(theirs->GetChildAt(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_spContent.Get(), loaded.back().Get());
}

}  // namespace orvan::kernel::test

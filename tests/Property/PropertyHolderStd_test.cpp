// Holders take hosts' standard strings for names and texts.
#include "Property/PropertyHolder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvan::kernel::test {
namespace {

TEST(PropertyHolderStandardStrings, NamesAndTextsRoundTrip) {
  cl_SmartPointer<cl_PropertyHolder> holder(new cl_PropertyHolder);
  std::string const hp = "hp";
  holder->SetValueInt(hp, 40);
  holder->SetValueFloat(std::string("speed"), 1.5f);
  holder->SetValueString(std::string("tag"), std::string("elf"));
  // The explicit length 3 keeps the zero byte inside the view, where a plain literal would end at
  // "a". The read below must carry the length as well, or only one character would come back.
  holder->SetValueString("motto", std::string_view("a\0b", 3));
  EXPECT_EQ(holder->GetValueInt(hp), 40);
  EXPECT_EQ(holder->GetValueInt("hp"), 40);
  EXPECT_FLOAT_EQ(holder->GetValueFloat(std::string("speed")), 1.5f);
  std::string tag;
  EXPECT_TRUE(holder->GetValueString(std::string("tag"), tag));
  EXPECT_EQ(tag, "elf");
  std::string motto;
  EXPECT_TRUE(holder->GetValueString(std::string("motto"), motto));
  EXPECT_EQ(motto, std::string("a\0b", 3));
  // A failed read must leave the output string alone, so it starts with a text that an accidental
  // clear would lose.
  std::string missing = "kept";
  EXPECT_FALSE(holder->GetValueString(std::string("nothing"), missing));
  EXPECT_EQ(missing, "kept");
  // Plain literals still pick the text forms.
  holder->SetValueString("tag", "orc");
  // The one-argument read with a literal gives a C string.
  EXPECT_STREQ(holder->GetValueString("tag"), "orc");
}

}  // namespace
}  // namespace orvan::kernel::test

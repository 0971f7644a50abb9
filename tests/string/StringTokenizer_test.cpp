/*
 * Drains cl_StringTokenizer over byte strings and 16-bit strings and compares the full token list
 * with the expected one. AllTokens calls GetFirstToken once and then GetNextToken until it returns
 * false; Texts turns the byte tokens into std::string for gmock. The third constructor argument
 * chooses how the separator is read: false as a set of characters, true as one whole text. The
 * backslash table runs through the parameterized fixture, while the other tests build their
 * tokenizers directly.
 */
#include "string/String.h"
#include "string/StringTokenizer.h"
#include "string/UnicodeString.h"
#include "string_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAreArray;

// Every token the tokenizer gives, first and next ones, until it says false.
template <class T>
std::vector<T> AllTokens(cl_StringTokenizer<T>& tokenizer) {
  std::vector<T> tokens;
  T token;
  if (!tokenizer.GetFirstToken(token)) return tokens;
  tokens.push_back(token);
  while (tokenizer.GetNextToken(token)) {
    tokens.push_back(token);
    // The longest list expected here has four tokens, so the limit cannot cut off a correct
    // result.
    if (tokens.size() > 64) break;  // a tokenizer that never ends fails below
  }
  return tokens;
}

std::vector<std::string> Texts(std::vector<cl_String> const& tokens) {
  std::vector<std::string> texts;
  for (auto const& t : tokens) texts.push_back(Bytes(t));
  return texts;
}

struct st_TokenCase {
  char const* name;
  char const* text;
  std::vector<std::string> tokens;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// st_TokenCase.
void PrintTo(st_TokenCase const& c, std::ostream* out) { *out << c.name; }

class StringTokenizerPaths : public StringTest,
                             public ::testing::WithParamInterface<st_TokenCase> {};

TEST_P(StringTokenizerPaths, SplitsAtBackslashes) {
  cl_String const text(GetParam().text);
  // A run of separators counts as one, so A\B\\D gives three tokens, but a separator at the end
  // still yields a last empty token.
  cl_StringTokenizer<cl_String> tokenizer(cl_String("\\"), text, false);
  EXPECT_THAT(Texts(AllTokens(tokenizer)), ElementsAreArray(GetParam().tokens));
  EXPECT_EQ(Bytes(text), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StringTokenizerPaths,
    ::testing::Values(st_TokenCase{"RunOfSeparators", "A\\B\\\\D", {"A", "B", "D"}},
                      st_TokenCase{"TrailingSeparator", "A\\", {"A", ""}},
                      st_TokenCase{"OneToken", "A", {"A"}}, st_TokenCase{"EmptyText", "", {""}},
                      st_TokenCase{"ThreeSeparators", "A\\\\\\B", {"A", "B"}},
                      st_TokenCase{"CorePath", "Core\\Sound\\Mixer", {"Core", "Sound", "Mixer"}},
                      // A leading separator stays in the first token.
                      st_TokenCase{"LeadingSeparator", "\\A\\B", {"\\A", "B"}},
                      st_TokenCase{"SeparatorOnly", "\\", {"\\"}},
                      st_TokenCase{"TwoTrailingSeparators", "A\\\\", {"A", ""}}),
    [](::testing::TestParamInfo<st_TokenCase> const& info) {
      // The name becomes part of the test's name, so it must be unique in the table and hold only
      // letters, digits and underscores.
      return std::string(info.param.name);
    });

TEST(StringTokenizer, SetOfSeparatorCharacters) {
  cl_String const text("a,b;;c");
  cl_StringTokenizer<cl_String> tokenizer(cl_String(",;"), text, false);
  EXPECT_THAT(Texts(AllTokens(tokenizer)), ElementsAreArray({"a", "b", "c"}));
  cl_StringTokenizer<cl_String> no_separators(cl_String(""), text, false);
  EXPECT_THAT(Texts(AllTokens(no_separators)), ElementsAreArray({"a,b;;c"}));
}

TEST(StringTokenizer, FalseLeavesTheTokenAlone) {
  cl_String const text("A");
  cl_StringTokenizer<cl_String> tokenizer(cl_String("\\"), text, false);
  cl_String token;
  ASSERT_TRUE(tokenizer.GetFirstToken(token));
  // The marker would be lost if a failing call cleared or rewrote its output; the second failing
  // call shows that the end state lasts.
  token = "kept";
  EXPECT_FALSE(tokenizer.GetNextToken(token));
  EXPECT_EQ(Bytes(token), "kept");
  EXPECT_FALSE(tokenizer.GetNextToken(token));
}

TEST(StringTokenizer, WholeSeparatorText) {
  struct st_Case {
    char const* text;
    char const* separator;
    std::vector<std::string> tokens;
  };
  // Only the whole separator splits: "a,b" at ", " stays in one piece, and two separators in a row
  // leave no empty token between them.
  st_Case const cases[] = {
      {"a, b, c", ", ", {"a", "b", "c"}},
      {"a, , b", ", ", {"a", "b"}},
      {"a,b", ",", {"a", "b"}},
      {"a::b::", "::", {"a", "b", ""}},
      {"a,b", ", ", {"a,b"}},
      {"a,b", "", {"a,b"}},
      {"", "::", {""}},
  };
  for (auto const& c : cases) {
    cl_String const text(c.text);
    cl_StringTokenizer<cl_String> tokenizer(cl_String(c.separator), text, true);
    EXPECT_THAT(Texts(AllTokens(tokenizer)), ElementsAreArray(c.tokens))
        << c.text << " at '" << c.separator << "'";
  }
}

TEST(StringTokenizer, WorksOverUnicodeStrings) {
  // U+263A does not fit in a byte, so tokens narrowed on the way would not match.
  cl_UnicodeString const text(U16(u"\u263A\\b\\\\c\\"));
  cl_StringTokenizer<cl_UnicodeString> tokenizer(cl_UnicodeString(U16(u"\\")), text, false);
  std::vector<std::u16string> units;
  for (auto const& t : AllTokens(tokenizer)) units.push_back(Units(t));
  EXPECT_THAT(units, ElementsAreArray({u"\u263A", u"b", u"c", u""}));
}

}  // namespace
}  // namespace orvan::kernel::test

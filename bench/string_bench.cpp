// The strings beside what a user would pick instead: cl_String against
// std::string and cl_UnicodeString against std::u16string, measured in the same
// run. Each pair has the same name with _Kernel or _Std at the end.
#include "string/stringclass.h"

#include <benchmark/benchmark.h>

#include <strings.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using orvan::kernel::cl_String;
using orvan::kernel::cl_UnicodeString;

// The character counts on these two lines matter. By the limits given further down, 20 characters
// fit inside a cl_String but not inside a std::string, while 40 fit inside neither. Changing a
// text's length can move it across one of those limits and change what the construct benchmarks
// measure.
char const kText20[] = "Core\\Sound\\Mixer\\012";                        // 20 characters
// The last component, Wind1, fills indexes 35 to 39, with 'd' at 38 and '1' at 39. The compare
// benchmarks overwrite exactly these two positions, so a change to this text has to keep them in
// step.
char const kText40[] = "Core\\Sound\\Mixer\\Channels\\Ambience\\Wind1";  // 40 characters
// Needle starts at index 71 and ends the text. It holds the only capital N, so the text search and
// the character search both succeed at 71, and no earlier N gives a false start.
char const kHaystack[] =
    "Core\\Graphics\\Scene\\Objects\\Doors\\Door_017\\Properties\\Colour\\Highlight\\Needle";
char const kNeedle[] = "Needle";

// Widens each byte to one 16-bit unit without decoding any encoding. The closing 0 is needed
// because callers hand over only units.data(), so the end must be found in the data itself. An
// empty text gives a vector holding just that 0.
std::vector<unsigned short> Units(char const* text) {
  std::vector<unsigned short> units;
  // The cast to unsigned char stops sign extension where char is signed: byte 0xE9 becomes 0x00E9
  // and not 0xFFE9.
  for (; *text; ++text) units.push_back(static_cast<unsigned char>(*text));
  units.push_back(0);
  return units;
}

// Same widening as Units, but no 0 is pushed: std::u16string keeps its own terminator, and an
// extra one would count as a character in size, comparison, search and hash.
std::u16string U16(char const* text) {
  std::u16string units;
  for (; *text; ++text) units.push_back(static_cast<unsigned char>(*text));
  return units;
}

// --- Append one character 1,000 times ---------------------------------------

void BM_Append1000Chars_String_Kernel(benchmark::State& state) {
  for (auto _ : state) {
    // The string is created inside the timed loop, so each round starts empty and pays for
    // construction, all growth up to 1,000 characters and destruction.
    cl_String s;
    for (int i = 0; i < 1000; ++i) s += 'x';
    // Nothing else reads the result, so handing the buffer to DoNotOptimize keeps the compiler
    // from discarding the appends as dead work.
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}
void BM_Append1000Chars_String_Std(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += 'x';
    benchmark::DoNotOptimize(s.data());
  }
}
void BM_Append1000Chars_Unicode_Kernel(benchmark::State& state) {
  // The unit is a typed constant because unsigned short and char16_t are distinct types; the std
  // version can write u'x' directly.
  unsigned short const x = 'x';
  for (auto _ : state) {
    cl_UnicodeString s;
    for (int i = 0; i < 1000; ++i) s += x;
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}
void BM_Append1000Chars_Unicode_Std(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < 1000; ++i) s += u'x';
    benchmark::DoNotOptimize(s.data());
  }
}
// Appending a 12-character text 100 times.
char const kPiece[] = "\\Channel_012";

void BM_Append100Texts_String_Kernel(benchmark::State& state) {
  for (auto _ : state) {
    cl_String s;
    // 100 pieces of 12 characters make 1,200 in total, close to the 1,000 of the character
    // benchmark, but reached in a tenth of the calls.
    for (int i = 0; i < 100; ++i) s += kPiece;
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}
void BM_Append100Texts_String_Std(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 100; ++i) s += kPiece;
    benchmark::DoNotOptimize(s.data());
  }
}
// Emptied with = "" and filled again, the string kept from one round to the
// next (as a reused scratch name is).
void BM_AssignEmptyAppend_String_Kernel(benchmark::State& state) {
  // Declared outside the loop, unlike in the append benchmarks, so whatever storage the string
  // holds carries over between rounds. The 12 characters of kPiece are below both inside limits,
  // 31 and 15.
  cl_String s;
  for (auto _ : state) {
    s = "";
    s += kPiece;
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}
void BM_AssignEmptyAppend_String_Std(benchmark::State& state) {
  std::string s;
  for (auto _ : state) {
    s = "";
    s += kPiece;
    benchmark::DoNotOptimize(s.data());
  }
}
// Benchmarks run and report in the order they are registered, so listing each _Kernel entry right
// before its _Std partner puts the two results on neighbouring lines.
BENCHMARK(BM_Append1000Chars_String_Kernel);
BENCHMARK(BM_Append1000Chars_String_Std);
BENCHMARK(BM_Append100Texts_String_Kernel);
BENCHMARK(BM_Append100Texts_String_Std);
BENCHMARK(BM_AssignEmptyAppend_String_Kernel);
BENCHMARK(BM_AssignEmptyAppend_String_Std);
BENCHMARK(BM_Append1000Chars_Unicode_Kernel);
BENCHMARK(BM_Append1000Chars_Unicode_Std);

// --- Construct 20- and 40-character strings ---------------------------------
// cl_String keeps up to 31 characters inside, std::string 15: 20 characters
// need the heap only in std::string, 40 in both.

template <std::size_t N>
void BM_Construct_String_Kernel(benchmark::State& state, char const (&text)[N]) {
  for (auto _ : state) {
    cl_String s(text);
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}
// The array reference keeps the size in the type, terminator included: N is 21 for kText20 and 41
// for kText40. Both versions of the pair take the text this way, so the compiler knows equally
// much about it in each.
template <std::size_t N>
void BM_Construct_String_Std(benchmark::State& state, char const (&text)[N]) {
  for (auto _ : state) {
    std::string s(text);
    benchmark::DoNotOptimize(s.data());
  }
}
void BM_Construct_Unicode_Kernel(benchmark::State& state, char const* text) {
  // The conversion to 16-bit units happens before the loop, so only the construction from ready
  // units is timed.
  std::vector<unsigned short> const units = Units(text);
  for (auto _ : state) {
    cl_UnicodeString s(units.data());
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}
void BM_Construct_Unicode_Std(benchmark::State& state, char const* text) {
  std::u16string const source = U16(text);
  // Constructing from the bare pointer makes std::u16string search for the terminator, as the
  // cl_UnicodeString version also gets no length. Copying source itself would skip that search and
  // make the pair unequal.
  char16_t const* const units = source.c_str();
  for (auto _ : state) {
    std::u16string s(units);
    benchmark::DoNotOptimize(s.data());
  }
}
// The second argument becomes part of the reported name, as in BM_Construct_String_Kernel/20chars;
// the third is passed on after state, and N is deduced from it.
BENCHMARK_CAPTURE(BM_Construct_String_Kernel, 20chars, kText20);
BENCHMARK_CAPTURE(BM_Construct_String_Std, 20chars, kText20);
BENCHMARK_CAPTURE(BM_Construct_String_Kernel, 40chars, kText40);
BENCHMARK_CAPTURE(BM_Construct_String_Std, 40chars, kText40);
BENCHMARK_CAPTURE(BM_Construct_Unicode_Kernel, 20chars, kText20);
BENCHMARK_CAPTURE(BM_Construct_Unicode_Std, 20chars, kText20);
BENCHMARK_CAPTURE(BM_Construct_Unicode_Kernel, 40chars, kText40);
BENCHMARK_CAPTURE(BM_Construct_Unicode_Std, 40chars, kText40);

// --- Compare two equal 40-character strings ---------------------------------

void BM_CompareEqual40_String_Kernel(benchmark::State& state) {
  // Two separate objects with equal text: there is no differing character at which a comparison
  // could stop early.
  cl_String const a(kText40);
  cl_String const b(kText40);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
void BM_CompareEqual40_String_Std(benchmark::State& state) {
  std::string const a(kText40);
  std::string const b(kText40);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
void BM_CompareLess40_String_Kernel(benchmark::State& state) {
  cl_String const a(kText40);
  cl_String b(kText40);
  // Index 38 is the 'd' of Wind1, so b ends in Winz1. The first 38 characters agree, then 'd' <
  // 'z' makes a < b true.
  b.SetAt(38, 'z');
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}
void BM_CompareLess40_String_Std(benchmark::State& state) {
  std::string const a(kText40);
  std::string b(kText40);
  b[38] = 'z';
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}
void BM_CompareEqual40_Unicode_Kernel(benchmark::State& state) {
  std::vector<unsigned short> const units = Units(kText40);
  cl_UnicodeString const a(units.data());
  cl_UnicodeString const b(units.data());
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
void BM_CompareEqual40_Unicode_Std(benchmark::State& state) {
  std::u16string const a = U16(kText40);
  std::u16string const b = U16(kText40);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
// Against a text given by pointer, as names often are.
void BM_CompareEqualText40_String_Kernel(benchmark::State& state) {
  cl_String const a(kText40);
  char const* b = kText40;
  // Passing the pointer through DoNotOptimize hides where it points. Otherwise the compiler could
  // see the constant kText40 and work out its length of 40 ahead of time, which a name arriving at
  // run time would not allow.
  benchmark::DoNotOptimize(b);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
void BM_CompareEqualText40_String_Std(benchmark::State& state) {
  std::string const a(kText40);
  char const* b = kText40;
  benchmark::DoNotOptimize(b);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
void BM_CompareLessText40_String_Kernel(benchmark::State& state) {
  cl_String const a(kText40);
  // A std::string serves here only to hold the altered text, so both versions of the pair compare
  // against the same kind of pointer. text points into b, so b must stay alive and unchanged while
  // the loop runs.
  std::string b(kText40);
  b[38] = 'z';
  char const* text = b.c_str();
  benchmark::DoNotOptimize(text);
  for (auto _ : state) benchmark::DoNotOptimize(a < text);
}
void BM_CompareLessText40_String_Std(benchmark::State& state) {
  std::string const a(kText40);
  std::string b(kText40);
  b[38] = 'z';
  char const* text = b.c_str();
  benchmark::DoNotOptimize(text);
  for (auto _ : state) benchmark::DoNotOptimize(a < text);
}
// Two short names that differ in their last character, inside the object.
void BM_CompareLess10_String_Kernel(benchmark::State& state) {
  cl_String const a("node_12345");
  // Nine characters match, then '5' < '6' at index 9 makes a < b true.
  cl_String const b("node_12346");
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}
void BM_CompareLess10_String_Std(benchmark::State& state) {
  std::string const a("node_12345");
  std::string const b("node_12346");
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}
// Two 40-character strings that differ only in their last character.
void BM_CompareUnequal40_String_Kernel(benchmark::State& state) {
  cl_String const a(kText40);
  cl_String b(kText40);
  // Turns Wind1 into Wind2. Both strings stay 40 characters long, so a difference in length cannot
  // settle the comparison; only the character at index 39 can.
  b.SetAt(39, '2');
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
void BM_CompareUnequal40_String_Std(benchmark::State& state) {
  std::string const a(kText40);
  std::string b(kText40);
  b[39] = '2';
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
// Equal but for the case of their letters; the C library's strcasecmp is
// what a user of std::string would call.
void BM_CompareNoCase40_String_Kernel(benchmark::State& state) {
  cl_String const a(kText40);
  cl_String b(kText40);
  b.ToUpper();
  for (auto _ : state) benchmark::DoNotOptimize(a.CompareNoCase(b));
}
void BM_CompareNoCase40_String_Std(benchmark::State& state) {
  std::string const a(kText40);
  std::string b(kText40);
  // Upper-cases ASCII letters only, by subtracting 32: 'd' is 100 and becomes 68, 'D'. Backslashes
  // and the digit stay as they are. The cast is needed because c - 32 is an int.
  for (char& c : b) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  // strcasecmp returns 0 for a match, so the test against 0 turns its three-way result into a
  // plain yes or no, here yes.
  for (auto _ : state) benchmark::DoNotOptimize(strcasecmp(a.c_str(), b.c_str()) == 0);
}
BENCHMARK(BM_CompareEqual40_String_Kernel);
BENCHMARK(BM_CompareEqual40_String_Std);
BENCHMARK(BM_CompareUnequal40_String_Kernel);
BENCHMARK(BM_CompareUnequal40_String_Std);
BENCHMARK(BM_CompareNoCase40_String_Kernel);
BENCHMARK(BM_CompareNoCase40_String_Std);
BENCHMARK(BM_CompareLess40_String_Kernel);
BENCHMARK(BM_CompareLess40_String_Std);
BENCHMARK(BM_CompareEqualText40_String_Kernel);
BENCHMARK(BM_CompareEqualText40_String_Std);
BENCHMARK(BM_CompareLessText40_String_Kernel);
BENCHMARK(BM_CompareLessText40_String_Std);
BENCHMARK(BM_CompareLess10_String_Kernel);
BENCHMARK(BM_CompareLess10_String_Std);
BENCHMARK(BM_CompareEqual40_Unicode_Kernel);
BENCHMARK(BM_CompareEqual40_Unicode_Std);

// --- Find a text near the end of an 80-character path -----------------------

void BM_Find_String_Kernel(benchmark::State& state) {
  cl_String const haystack(kHaystack);
  for (auto _ : state) benchmark::DoNotOptimize(haystack.Find(kNeedle));
}
void BM_Find_String_Std(benchmark::State& state) {
  std::string const haystack(kHaystack);
  for (auto _ : state) benchmark::DoNotOptimize(haystack.find(kNeedle));
}
void BM_FindChar_String_Kernel(benchmark::State& state) {
  cl_String const haystack(kHaystack);
  // The single N sits at index 71, so a scan from the front passes 71 other characters before the
  // hit.
  for (auto _ : state) benchmark::DoNotOptimize(haystack.Find('N'));
}
void BM_FindChar_String_Std(benchmark::State& state) {
  std::string const haystack(kHaystack);
  for (auto _ : state) benchmark::DoNotOptimize(haystack.find('N'));
}
void BM_Find_Unicode_Kernel(benchmark::State& state) {
  std::vector<unsigned short> const units = Units(kHaystack);
  // The needle needs its closing 0 as well, since Find is given only a pointer to it.
  std::vector<unsigned short> const needle = Units(kNeedle);
  cl_UnicodeString const haystack(units.data());
  for (auto _ : state) benchmark::DoNotOptimize(haystack.Find(0, needle.data()));
}
void BM_Find_Unicode_Std(benchmark::State& state) {
  std::u16string const haystack = U16(kHaystack);
  std::u16string const needle = U16(kNeedle);
  for (auto _ : state) benchmark::DoNotOptimize(haystack.find(needle));
}
// A text that is not there, searched from position 10.
void BM_FindMissingFrom_String_Kernel(benchmark::State& state) {
  cl_String const haystack(kHaystack);
  // The start position comes first here but second in std::string::find. The haystack has no
  // capital W, so the first letter of Window never matches and the search has to run through the
  // rest of the text.
  for (auto _ : state) benchmark::DoNotOptimize(haystack.Find(10, "Window"));
}
void BM_FindMissingFrom_String_Std(benchmark::State& state) {
  std::string const haystack(kHaystack);
  for (auto _ : state) benchmark::DoNotOptimize(haystack.find("Window", 10));
}
BENCHMARK(BM_Find_String_Kernel);
BENCHMARK(BM_Find_String_Std);
BENCHMARK(BM_FindMissingFrom_String_Kernel);
BENCHMARK(BM_FindMissingFrom_String_Std);
BENCHMARK(BM_FindChar_String_Kernel);
BENCHMARK(BM_FindChar_String_Std);
BENCHMARK(BM_Find_Unicode_Kernel);
BENCHMARK(BM_Find_Unicode_Std);

// --- Hash a 40-character string ---------------------------------------------

void BM_Hash40_String_Kernel(benchmark::State& state) {
  cl_String const s(kText40);
  for (auto _ : state) benchmark::DoNotOptimize(s.GetHashCode());
}
void BM_Hash40_String_Std(benchmark::State& state) {
  std::string const s(kText40);
  // The hash object carries no state between calls, so creating it once before the loop leaves
  // only the hashing timed.
  std::hash<std::string> const hash;
  for (auto _ : state) benchmark::DoNotOptimize(hash(s));
}
void BM_Hash40_Unicode_Kernel(benchmark::State& state) {
  std::vector<unsigned short> const units = Units(kText40);
  cl_UnicodeString const s(units.data());
  for (auto _ : state) benchmark::DoNotOptimize(s.GetHashCode());
}
void BM_Hash40_Unicode_Std(benchmark::State& state) {
  std::u16string const s = U16(kText40);
  std::hash<std::u16string> const hash;
  for (auto _ : state) benchmark::DoNotOptimize(hash(s));
}
// A node name, and a zero-terminated text whose length the hash must find.
void BM_Hash10_String_Kernel(benchmark::State& state) {
  cl_String const s("node_12345");
  for (auto _ : state) benchmark::DoNotOptimize(s.GetHashCode());
}
void BM_Hash10_String_Std(benchmark::State& state) {
  std::string const s("node_12345");
  std::hash<std::string> const hash;
  for (auto _ : state) benchmark::DoNotOptimize(hash(s));
}
void BM_HashText40_String_Kernel(benchmark::State& state) {
  char const* text = kText40;
  // Hides the constant from the compiler, so the length of the text has to be found at run time in
  // every round.
  benchmark::DoNotOptimize(text);
  for (auto _ : state) benchmark::DoNotOptimize(cl_String::CalcHashCode(text));
}
void BM_HashText40_String_Std(benchmark::State& state) {
  char const* text = kText40;
  benchmark::DoNotOptimize(text);
  std::hash<std::string_view> const hash;
  // Building the string_view inside the loop counts the characters each round, matching
  // CalcHashCode, which is also given a bare pointer. A view avoids the copy that a std::string
  // would add to the time.
  for (auto _ : state) benchmark::DoNotOptimize(hash(std::string_view(text)));
}
BENCHMARK(BM_Hash40_String_Kernel);
BENCHMARK(BM_Hash40_String_Std);
BENCHMARK(BM_Hash10_String_Kernel);
BENCHMARK(BM_Hash10_String_Std);
BENCHMARK(BM_HashText40_String_Kernel);
BENCHMARK(BM_HashText40_String_Std);
BENCHMARK(BM_Hash40_Unicode_Kernel);
BENCHMARK(BM_Hash40_Unicode_Std);

}  // namespace

// Expands to main, which has to be in the global namespace, so it stands after the unnamed one
// closes. The BENCHMARK lines above register during static initialisation, before main runs.
BENCHMARK_MAIN();

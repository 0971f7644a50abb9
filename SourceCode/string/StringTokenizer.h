// cl_StringTokenizer<T>: splits a text into tokens at separators, one per call.
//
// T is cl_String (what the core tree uses to walk backslash paths) or
// cl_UnicodeString. The tokenizer copies the separators but only points to the
// text, which must outlive it and stay unchanged while it is used:
//
//   cl_String path("Core\\Sound\\\\Mixer");
//   cl_StringTokenizer<cl_String> tokens("\\", path, false);
//   cl_String token;
//   for (bool ok = tokens.GetFirstToken(token); ok && !token.IsEmpty();
//        ok = tokens.GetNextToken(token)) {
//     use(token);                        // "Core", "Sound", "Mixer"
//   }
//
// Rules, with the separator set {'\'}:
// - runs of separators between tokens give no empty tokens ("A\B\\D" gives A,
//   B, D, then false);
// - a separator at the very end gives one final empty token ("A\" gives A, "",
//   then false);
// - an empty text gives an empty first token, then false;
// - a separator at the very start stays in the first token ("\A\B" gives "\A",
//   then "B"): callers strip one leading separator before tokenising;
// - every token is a new string; the text is never changed.
//
// With wholeDelimiter set, `separators` is one separator text instead of a set
// of characters and the same rules apply with each occurrence of that text
// standing for one separator: "a, b, c" split at ", " gives a, b, c. An empty
// separator text separates nothing (the whole text is the only token).
//
// A tokenizer is a root object (not registered), used by one thread at a time.
#pragma once

#include "base.h"
#include "debug.h"

namespace orvan::kernel {

template <class T>
class cl_StringTokenizer : public cl_Root {
 public:
  /// Copies the separators and keeps the address of `text`.
  cl_StringTokenizer(T const& separators, T const& text, bool wholeDelimiter)
      : delimiters(separators),
        p_target_string(&text),
        position(-1),
        whole_delimiter(wholeDelimiter) {}

  /// The first token. Call it once, right after construction. Returns false
  /// only when there is no text to split (reporting "p_target_string").
  bool GetFirstToken(T& token) {
    ORVAN_ASSERT(p_target_string);
    if (!p_target_string) return false;
    T const& text = *p_target_string;
    int start = 0;
    position = FindSeparator(0);
    // A separator at the start does not end the first token; the token then
    // runs from it up to the next separator.
    if (position == start) {
      start = position;
      position = FindSeparator(start + SeparatorLength());
    }
    if (position < 0) {
      token = text;
      position = -1;
    } else {
      token = text.Mid(start, position - start);
    }
    return true;
  }

  /// The next token; false when there is none, `token` then unchanged.
  bool GetNextToken(T& token) {
    if (!p_target_string) return false;
    T const& text = *p_target_string;
    if (position < 1 || position >= text.GetLength()) return false;
    int const step = SeparatorLength();
    int start;
    do {
      start = position;
      position = FindSeparator(start + step);
    } while (position >= 0 && position - start <= step);  // a separator right behind
    int const first = start + step;
    if (position < 0) {
      if (first < text.GetLength())
        token = text.Mid(first);
      else
        token = T();
      position = -1;
    } else {
      token = text.Mid(first, position - first);
    }
    return true;
  }

 protected:
  // Where the next separator at or after `from` starts, or -1.
  int FindSeparator(int from) const {
    if (!whole_delimiter) return p_target_string->FindOneOf(from, delimiters.GetBuffer());
    if (delimiters.IsEmpty()) return -1;
    return p_target_string->Find(from, delimiters);
  }
  int SeparatorLength() const { return whole_delimiter ? delimiters.GetLength() : 1; }

  T delimiters;
  T const* p_target_string;
  int position;
  bool whole_delimiter;
};

}  // namespace orvan::kernel

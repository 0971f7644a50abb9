// A read-only std::streambuf over bytes that someone else owns, so that the
// loaders of cereal and Boost read a save in place, as the library's loader
// reads its memory stream, instead of copying it into a std::istringstream
// first.
#pragma once

#include <cstddef>
#include <streambuf>

namespace orvan::bench {

class ByteSource : public std::streambuf {
 public:
  ByteSource(char const* data, std::size_t size) {
    // The get area is never written through: this buffer has no put area and
    // no putback of changed characters.
    char* const begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
  }
};

}  // namespace orvan::bench

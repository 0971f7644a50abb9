// Layer: object model. Object IDs taken ahead of the objects that carry them.
//
// Private to the library: not installed, not for callers.
//
// A part that defers making an object (the property map keeps a loaded
// scalar as a value until someone asks for its property) still has to leave
// every later object the ID it would have had: it takes the IDs when the
// object would have been made, and hands them to the object when it is made
// at last.
//
//   std::uint32_t const first = detail::ReserveOIDs(2);  // now
//   ...
//   {
//     detail::cl_ReservedOIDScope scope(first, 2);        // later
//     object = new cl_StringProperty;                     // first, first + 1
//   }
#pragma once

#include <cstdint>

namespace orvan::detail {

/// Takes `count` object IDs off the counter at once and returns the first;
/// the others follow it. Any thread.
std::uint32_t ReserveOIDs(std::uint32_t count) noexcept;

/// While it lives, the next `count` object IDs that this thread hands out
/// (cl_Root::CreateOID, and so every cl_Root constructor) are `first`,
/// `first + 1`, ... in turn, instead of new ones; then IDs come off the
/// counter again. Scopes do not nest.
class cl_ReservedOIDScope {
 public:
  cl_ReservedOIDScope(std::uint32_t first, std::uint32_t count) noexcept;
  ~cl_ReservedOIDScope();
  cl_ReservedOIDScope(cl_ReservedOIDScope const&) = delete;
  cl_ReservedOIDScope& operator=(cl_ReservedOIDScope const&) = delete;
};

}  // namespace orvan::detail

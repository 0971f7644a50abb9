#!/usr/bin/env bash
# Checks that shared libraries of the kernel export only the public API: every
# defined dynamic symbol must belong to the library's namespace (functions,
# data, vtables and type information of orvan::), be one of its extern "C"
# entry points (orvan_...), its placement forms of operator new and delete
# (taking orvan::st_AllocSite), or the malloc family, which the kernel defines
# on purpose for its allocation hook. Anything else (a standard library
# template instantiated for our types, a helper without hidden visibility) is
# listed and fails the check.
#   check-exports.sh LIBRARY...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: check-exports.sh LIBRARY..."; exit 2; }
allowed='^((typeinfo|typeinfo name|vtable|VTT|guard variable) for )?orvan::'
allowed+='|^orvan_[A-Za-z0-9_]+$'
allowed+='|^operator (new|delete)(\[\])?\(.*orvan::st_AllocSite const&\)$'
allowed+='|^(malloc|free|calloc|realloc|reallocarray|memalign|posix_memalign|aligned_alloc|valloc|pvalloc|malloc_usable_size)$'
status=0
for library in "$@"; do
  # Defined symbols only; the names with their versions (@@...) cut off.
  symbols="$(nm -D --defined-only "${library}" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
    sed 's/@.*//' | c++filt | sort -u)"
  [ -n "${symbols}" ] || { echo "${library}: no exported symbols"; status=1; continue; }
  unexpected="$(grep -Ev "${allowed}" <<<"${symbols}" || true)"
  if [ -n "${unexpected}" ]; then
    echo "${library}: exports symbols outside the public API:"
    sed 's/^/  /' <<<"${unexpected}"
    status=1
  fi
done
exit ${status}

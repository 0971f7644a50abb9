// A build without libdeflate: its contender is left out of the comparison.
#include "serialization_compare.h"

namespace orvan::bench {

std::unique_ptr<Contender> MakeLibdeflateAlone(int) { return nullptr; }

}  // namespace orvan::bench

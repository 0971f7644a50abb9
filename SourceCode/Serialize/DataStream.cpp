/*
 * Out-of-line construction and destruction, plus the record lookup inherited by streams that don't
 * override it.
 */
#include "Serialize/DataStream.h"

namespace orvan::kernel {

i_DataStream::i_DataStream() = default;

i_DataStream::~i_DataStream() = default;

st_ObjectCreateStruct const* i_DataStream::GetCreateStruct() const { return &m_cs; }

}  // namespace orvan::kernel

// A serializeable game class in the static library game_classes, declared
// with the library's macros. Nothing outside this file names it: hosts create
// it by name, so only the anchor keeps this object file in a program.
#include "KeepAlive.h"
#include "Serialize/SerialClass.h"
#include "string/String.h"

namespace game {

class cl_Item : public orvan::kernel::cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Item, orvan::kernel::cl_Serializeable)
  orvan::kernel::cl_String m_Name;
  int m_Power = 0;
};

ORVAN_DEFINE_SERIAL_CLASS(cl_Item, orvan::kernel::cl_Serializeable, 1, m_Name, m_Power);

}  // namespace game

ORVAN_KEEP_ALIVE_ANCHOR(game_item);

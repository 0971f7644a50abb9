// A plain reference-counted game class in the static library game_classes, in
// a source of its own: its object file needs an anchor of its own.
#include "KeepAlive.h"
#include "RefBase.h"
#include "base.h"

namespace game {

class cl_Door : public orvan::cl_RootRef {
  ORVAN_CLASS(cl_Door, orvan::cl_RootRef)
  bool m_Open = false;
};

ORVAN_DEFINE_CLASS(cl_Door, orvan::cl_RootRef, 0);

}  // namespace game

ORVAN_KEEP_ALIVE_ANCHOR(game_door);

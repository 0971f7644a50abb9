// The one anchor that hosts of game_classes name. Keeping this object file
// keeps the ones it refers to, the files of the class records.
#include "KeepAlive.h"

ORVAN_KEEP_ALIVE_ANCHOR(game_classes);
ORVAN_KEEP_ALIVE(game_item);
ORVAN_KEEP_ALIVE(game_door);

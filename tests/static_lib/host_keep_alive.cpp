// The keep-alive host's one line that the whole-archive host does without.
#include "KeepAlive.h"

ORVAN_KEEP_ALIVE(game_classes);

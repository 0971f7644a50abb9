#!/usr/bin/env bash
# Installs what is missing, builds the library in release mode and runs the
# example host programs: the object model, a world saved and loaded, the game
# host, and a save of an older version of a class loaded by the newer one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target object_model_demo world_demo game_host old_player \
  versioning_demo
examples=build/release/examples
./${examples}/object_model_demo
./${examples}/world_demo
./${examples}/game_host ${examples}/game_host.sav
./${examples}/old_player ${examples}/old_player.sav
./${examples}/versioning_demo ${examples}/old_player.sav

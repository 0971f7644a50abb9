#!/usr/bin/env bash
# Installs what is missing, builds the library in release mode and runs the
# example host programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target object_model_demo world_demo
./build/release/examples/object_model_demo
./build/release/examples/world_demo

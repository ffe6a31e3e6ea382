#!/usr/bin/env bash
# Installs the system packages the build needs (Debian). Skips what is present.
set -euo pipefail

packages=(cmake ninja-build g++ clang-14 libclang-rt-14-dev clang-format-14
          libgtest-dev libbenchmark-dev python3-venv pkg-config
          g++-multilib googletest emscripten
          libfftw3-dev)  # FFTW: the benchmarks' yardstick only, never linked into the library
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

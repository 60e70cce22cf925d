#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# As root it uses apt-get; otherwise it prints the exact command and fails.
set -euo pipefail

packages=(
  make cmake ninja-build g++ pkg-config
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libgtest-dev
  libunicorn-dev nlohmann-json3-dev libelf-dev libgoogle-perftools-dev
  libcli11-dev
  clang libclang-rt-14-dev
  gdb-multiarch
  libboost-dev chromium
)
# The page of larkfirm-sim --web: npm installs its terminal widget (web/package-lock.json).
# Node may come from elsewhere than Debian (with its own npm): only a missing npm asks for both.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
# Extra sets for optional targets: `deps.sh bench`, `deps.sh flash`.
for extra in "$@"; do
  case "$extra" in
    bench) packages+=(bwbasic yabasic brandy valgrind hyperfine) ;;
    flash) packages+=(openocd) ;;
    *) echo "deps.sh: unknown set '$extra'" >&2; exit 64 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "deps: missing packages: ${missing[*]}" >&2
  echo "deps: run as root:  sudo sh -c '$cmd'" >&2
  exit 1
fi

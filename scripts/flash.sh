#!/usr/bin/env bash
# Writes the firmware image to an STM32F746 discovery board through its on-board ST-LINK, with
# openocd, verifies it and starts it. Usage: scripts/flash.sh [image.bin|image.elf]
set -euo pipefail

image=${1:-build/firmware/larkfirm.bin}
if [ ! -f "$image" ]; then
  echo "flash: $image not found; build it with 'make firmware'" >&2
  exit 66
fi
if ! command -v openocd >/dev/null 2>&1; then
  echo "flash: openocd is not installed; 'scripts/deps.sh flash' installs it" >&2
  exit 69
fi

# A raw binary needs its load address; an ELF file carries its own.
address=""
case "$image" in
  *.bin) address=0x08000000 ;;
esac

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if openocd -f board/stm32f7discovery.cfg \
     -c "program $image $address verify reset exit" >"$log" 2>&1; then
  echo "flash: $image written to the board at 0x08000000, verified, board reset and running"
  exit 0
fi

if grep -qiE 'open failed|no device found|unable to open|LIBUSB_ERROR' "$log"; then
  echo "flash: no STM32F746 discovery board found: connect its ST-LINK USB port (CN14) and retry" >&2
else
  cat "$log" >&2
  echo "flash: openocd could not write $image (its log is above)" >&2
fi
exit 1

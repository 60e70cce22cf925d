# Thin front end over CMake. See README.md.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
GEN := -G Ninja
PROGRAM ?=
SIM_ARGS ?=
FW_DIR := build/firmware
HOST_DIR := build/host
ASAN_DIR := build/asan
FUZZ_DIR := build/fuzz
PROGRAM_FLAG := $(if $(PROGRAM),-DLARKFIRM_PROGRAM=$(abspath $(PROGRAM)),-ULARKFIRM_PROGRAM)
# The simulated board's flash (its saved program) lives outside build/, so make clean keeps it.
FLASH_IMAGE ?= board-state/console-flash.bin


.PHONY: all deps firmware host-configure host asan fuzz-build run console web debug test test-port-sim bench bench-board bench-console bench-sim fuzz flash power-cut-sweep clean clean-flash

all: firmware host

deps:
	@scripts/deps.sh

firmware: deps
	cmake -S . -B $(FW_DIR) $(GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake $(PROGRAM_FLAG)
	cmake --build $(FW_DIR) -j $(JOBS)

host-configure: deps
	cmake -S . -B $(HOST_DIR) $(GEN) -DLARKFIRM_FIRMWARE_DIR=$(abspath $(FW_DIR))

host: host-configure
	cmake --build $(HOST_DIR) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN_DIR) $(GEN) -DLARKFIRM_SANITIZE=ON -DLARKFIRM_FIRMWARE_DIR=$(abspath $(FW_DIR))
	cmake --build $(ASAN_DIR) -j $(JOBS)

console: firmware host-configure
	cmake --build $(HOST_DIR) -j $(JOBS) --target larkfirm-sim mirel
	@mkdir -p $(dir $(FLASH_IMAGE))
	@# an older tree kept the flash in build/host: carry the saved program over once
	@if [ -f $(HOST_DIR)/console-flash.bin ] && [ ! -e $(FLASH_IMAGE) ]; then \
	  mv $(HOST_DIR)/console-flash.bin $(FLASH_IMAGE); fi
	$(HOST_DIR)/larkfirm-sim --console --flash-image $(FLASH_IMAGE) \
	  $(FW_DIR)/larkfirm-console.elf

# The console image's board in a web page (larkfirm-sim --web-open, docs/simulator.md): the
# terminal, LD1, the USER button, the header pins and program files; Ctrl-C here ends it.
web: firmware host-configure
	cmake --build $(HOST_DIR) -j $(JOBS) --target larkfirm-sim mirel
	@mkdir -p $(dir $(FLASH_IMAGE))
	$(HOST_DIR)/larkfirm-sim --web-open --flash-image $(FLASH_IMAGE)$(if $(SIM_ARGS), $(SIM_ARGS)) \
	  $(FW_DIR)/larkfirm-console.elf

# mirel --port against the console image in the simulator over every program of the
# board-versus-PC comparison (make test runs a sample).
test-port-sim: firmware host
	cd $(HOST_DIR) && LARKFIRM_PORT_SIM_ALL=1 ./tests/console/port_tests --gtest_filter='PortSimulator.*'

run: firmware host-configure
	cmake --build $(HOST_DIR) -j $(JOBS) --target larkfirm-sim mirel
	$(HOST_DIR)/larkfirm-sim $(FW_DIR)/larkfirm.elf

# The image in the simulator, held at reset, with gdb-multiarch attached (scripts/debug.sh).
debug: firmware host-configure
	cmake --build $(HOST_DIR) -j $(JOBS) --target larkfirm-sim
	scripts/debug.sh $(HOST_DIR)/larkfirm-sim $(FW_DIR)/$(if $(CONSOLE),larkfirm-console,larkfirm).elf $(SIM_ARGS)

fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) $(GEN) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DLARKFIRM_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)

test: firmware host asan fuzz-build
	cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) -L host
	@if [ -f $(FUZZ_DIR)/CTestTestfile.cmake ]; then cd $(FUZZ_DIR) && ctest --output-on-failure -L fuzz; fi

bench: firmware host
	@scripts/deps.sh bench
	bench/run.sh $(HOST_DIR)

# Power cut every 1 ms of a third SAVE (its erase over the older record) and every 5 us of its
# programming (make test cuts fewer).
power-cut-sweep: firmware host
	cd $(HOST_DIR) && LARKFIRM_POWER_CUT_SWEEP=full tests/console/console_board_tests \
	  --gtest_filter='StoreBoard.PowerCutDuringSaveLeavesOldOrNew:StoreBoard.PowerCutDuringASaveOfTheLargestTextLeavesOldOrNew'

bench-console: firmware host
	bench/console_cost.sh $(FW_DIR) $(HOST_DIR)

bench-board: host
	JOBS=$(JOBS) bench/board.sh $(HOST_DIR)

# The simulator's speed, side by side (bench/sim_speed.sh): scripted and live runs on this
# tree's two engines, or with REF=REVISION that revision's simulator and this tree's.
bench-sim: firmware host
	JOBS=$(JOBS) BENCH_SIM_FIRMWARE=$(FW_DIR) bench/sim_speed.sh $(HOST_DIR) $(REF)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_DIR) $(or $(SECONDS),300)

flash: firmware
	@scripts/deps.sh flash
	scripts/flash.sh $(FW_DIR)/$(if $(CONSOLE),larkfirm-console,larkfirm).bin

clean:
	rm -rf build
	@if [ -e $(FLASH_IMAGE) ]; then \
	  echo "make clean: kept the simulated board's flash $(FLASH_IMAGE) (make clean-flash removes it)"; fi

# Removes the simulated board's flash: its saved program and autorun setting are gone.
clean-flash:
	rm -f $(FLASH_IMAGE)

# Quorvel: every target installs what it needs first, so a fresh Debian machine
# needs nothing but these commands.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
# ccache, when installed, makes rebuilds in several checkouts cheap; the build never needs it.
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# CI sets WERROR=ON (warnings become errors) and CTEST_FLAGS (repeats).
WERROR ?= OFF
CTEST_FLAGS ?=
# make format: the lines changed since FORMAT_BASE, in the style of .clang-format.
FORMAT_BASE ?= main

.PHONY: deps configure build run test test-asan bench clean format

deps:
	@bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
		cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=$(WERROR) $(LAUNCHER); \
	elif ! grep -qx 'QUORVEL_WERROR:BOOL=$(WERROR)' $(BUILD_DIR)/CMakeCache.txt; then \
		cmake -S . -B $(BUILD_DIR) -DQUORVEL_WERROR=$(WERROR); fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bin/quorvel

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

test-asan: deps
	@if [ ! -f $(ASAN_DIR)/build.ninja ]; then \
		cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON $(LAUNCHER); fi
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bin/bench_*; do echo "== $$b"; QT_QPA_PLATFORM=offscreen $$b; done

format:
	git clang-format --extensions cpp,h $(FORMAT_BASE)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)

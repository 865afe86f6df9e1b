# Quorvel: every target installs what it needs first, so a fresh Debian machine
# needs nothing but these commands.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
# Seconds each fuzz target runs for.
FUZZ_SECONDS ?= 30
FUZZ_TARGETS := fuzz_json fuzz_automation_file fuzz_listed_name fuzz_ollama_list fuzz_ollama_pull fuzz_schedules_file fuzz_archive_manifest
JOBS ?= $(shell nproc)
# ccache, when installed, makes rebuilds in several checkouts cheap; the build never needs it.
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# CI sets WERROR=ON (warnings become errors) and CTEST_FLAGS (repeats).
WERROR ?= OFF
CTEST_FLAGS ?=
# make format: the lines changed since FORMAT_BASE, in the style of .clang-format.
FORMAT_BASE ?= main

.PHONY: deps configure build run test test-asan bench fuzz clean format package install-check screenshots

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

# Every tab and window rendered offscreen into docs/screens/ (1366x768, 1920x1080,
# the editor at scale 2); fails when a window does not fit its screen.
screenshots: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target screenshots

# The Debian package, $(BUILD_DIR)/quorvel_VERSION_ARCH.deb (its dependencies from
# dpkg-shlibdeps); only the programs and the packaging files are built for it.
package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvel quorvel-run quorvel_packaging
	cd $(BUILD_DIR) && cpack -G DEB

# The installed tree, checked: staged with DESTDIR, started from elsewhere with a fresh
# home, desktop files validated, and the package (when built) checked by lintian.
install-check: package
	@bash scripts/check-install.sh $(BUILD_DIR)

format:
	git clang-format --extensions cpp,h $(FORMAT_BASE)

# libFuzzer with Clang, one target per reader of outside input, each for
# FUZZ_SECONDS; new inputs go to $(FUZZ_DIR)/corpus, findings to $(FUZZ_DIR)/findings.
fuzz:
	@bash scripts/install-deps.sh fuzz
	@if [ ! -f $(FUZZ_DIR)/build.ninja ]; then \
		cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
			-DQUORVEL_FUZZ=ON $(LAUNCHER); fi
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	@for t in $(FUZZ_TARGETS); do \
		name=$${t#fuzz_}; mkdir -p $(FUZZ_DIR)/corpus/$$name $(FUZZ_DIR)/findings; \
		echo "== $$t ($(FUZZ_SECONDS) s)"; \
		status=0; ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=fuzz/ubsan.supp \
		$(FUZZ_DIR)/bin/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_DIR)/findings/$$name- $(FUZZ_DIR)/corpus/$$name fuzz/corpus/$$name \
			> $(FUZZ_DIR)/$$name.log 2>&1 || status=$$?; \
		grep -E '^(#[0-9]+ *DONE|stat::number_of_executed_units|stat::peak_rss_mb)' $(FUZZ_DIR)/$$name.log; \
		if [ $$status -ne 0 ]; then tail -n 40 $(FUZZ_DIR)/$$name.log; exit 1; fi; \
	done

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)

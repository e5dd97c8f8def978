# `make run`, `make test` and `make bench` install what they need, configure, build and act.
SHELL := /bin/bash
BUILD ?= build
INST_BUILD ?= build-inst
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
# Full debug information where someone debugs; `make test` builds with line tables only (-g1),
# which its reports need, and its compiles are a quarter quicker. Its many test programs are
# each linked whole, so there their debug information stays beside the objects (-gsplit-dwarf)
# and what is left is compressed: copied into every program, it filled a CI machine's disk.
DEBUG_INFO ?= -g
LINK_FLAGS ?=
TEST_DEBUG_INFO = -g1 -gsplit-dwarf
TEST_LINK_FLAGS = -Wl,--compress-debug-sections=zlib
# `make test` times each stage into this file (scripts/timed); empty, nothing is timed.
STAGE_LOG ?=
TIMED = bash scripts/timed "$(STAGE_LOG)"

.PHONY: deps ui build run test test-stages test-format test-unit test-ui test-browser test-windows \
	inst-build bindings \
	test-sanitize fuzz bench clean overlap-release-tests overlap-inst-tests release-tests \
	run-inst-build run-sanitize run-fuzz

deps:
	@$(TIMED) deps bash scripts/setup-deps

# The web UI into dist/, which the release build embeds (the instrumented one embeds the fixture).
ui: deps
	$(TIMED) ui bash scripts/build-ui

$(BUILD)/build.ninja: | ui
	$(TIMED) configure cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" -DNORU_WERROR=ON \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(LINK_FLAGS)" -DNORU_WEB_ASSETS=dist $(CMAKE_FLAGS)

# A tree configured before it embedded the web UI is switched to it.
build: deps ui $(BUILD)/build.ninja
	@grep -q '^NORU_WEB_ASSETS:STRING=dist$$' $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) -DNORU_WEB_ASSETS=dist >/dev/null
	$(TIMED) build cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/noru $(ARGS)

# Each stage's command, run by its own target below and by the overlapped stages of `make test`.
RUN_UNIT = $(TIMED) unit-tests ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
# The web UI type-checked, then its unit tests.
RUN_UI = $(TIMED) ui-types bash scripts/with-node npm --prefix ui run --silent typecheck && \
  $(TIMED) ui-tests bash scripts/with-node npm --prefix ui run --silent test
# The pages in Chromium, through the page server and the bridge, against the test host.
RUN_BROWSER = $(TIMED) browser-tests bash scripts/with-node node tests/browser/run.mjs $(BUILD)/tests/testhost/noru-testhost
# The Windows-facing code against MinGW-w64's real Windows headers (syntax only).
RUN_WINDOWS = $(TIMED) windows-check bash scripts/windows-compile-check
RUN_INST_BUILD = $(TIMED) inst-build $(NICE) cmake --build $(INST_BUILD) -j $(JOBS)
RUN_SANITIZE = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  $(TIMED) sanitizer-tests ctest --test-dir $(INST_BUILD) --output-on-failure -j $(JOBS)
RUN_FUZZ = FUZZ_SECONDS=$(FUZZ_SECONDS) $(TIMED) fuzzing $(NICE) bash scripts/run-fuzzers $(INST_BUILD)
# Set by `make test` for the stages that share the machine with tests: they take what the
# tests leave idle.
NICE ?=

test-unit: build
	$(RUN_UNIT)

test-ui: deps
	$(RUN_UI)

test-browser: build
	$(RUN_BROWSER)

test-windows: deps
	$(RUN_WINDOWS)

# One clang tree serves the sanitizer tests and the fuzzers: every target is built with
# AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's coverage hooks, at -O1 with
# line tables and assertions on; only the fuzz targets link libFuzzer. Its programs never ship,
# so they are linked at fixed addresses: no table of run-time relocations in each.
$(INST_BUILD)/build.ninja:
	CC=clang-14 CXX=clang++-14 $(TIMED) inst-configure cmake -S . -B $(INST_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-no-pie $(TEST_LINK_FLAGS)" \
	  -DNORU_SANITIZE=address,undefined -DNORU_FUZZ=ON -DNORU_BUILD_BENCH=OFF -DNORU_WERROR=ON \
	  $(CMAKE_FLAGS)

inst-build: deps $(INST_BUILD)/build.ninja
	$(RUN_INST_BUILD)

test-sanitize: inst-build
	$(RUN_SANITIZE)

fuzz: inst-build
	$(RUN_FUZZ)

# Every tracked C++ source as clang-format writes it.
test-format: deps
	$(TIMED) format bash scripts/check-format

# Ends with a line per stage, its wall and processor seconds, and the whole run's, also when a
# stage fails.
test:
	@log=$$(mktemp); start=$$(date +%s.%N); \
	$(MAKE) --no-print-directory DEBUG_INFO="$(TEST_DEBUG_INFO)" \
	  LINK_FLAGS="$(TEST_LINK_FLAGS)" STAGE_LOG=$$log test-stages; status=$$?; \
	bash scripts/timed --report $$log $$start; rm -f $$log; exit $$status

# After the release build, its tests run while the instrumented tree builds at a lower
# priority in the cores they leave idle (its configure included); then the sanitizer tests run beside the fuzzers, which
# are bound by time, not by work. Each group's output is printed whole when it ends.
test-stages: test-format build
	@$(MAKE) --no-print-directory -j 4 -O NICE="nice -n 10" overlap-release-tests
	@$(MAKE) --no-print-directory -j 2 -O NICE="nice -n 10" overlap-inst-tests

overlap-release-tests: release-tests run-inst-build
overlap-inst-tests: run-sanitize run-fuzz

# One after the other, as they run alone.
release-tests:
	$(RUN_UNIT)
	$(RUN_UI)
	$(RUN_BROWSER)
	$(RUN_WINDOWS)
run-inst-build: $(INST_BUILD)/build.ninja
	$(RUN_INST_BUILD)
run-sanitize:
	$(RUN_SANITIZE)
run-fuzz:
	$(RUN_FUZZ)

# ui/src/bindings.ts printed again from the command table and the typed events (a unit test
# fails while the checked-in file differs).
bindings: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target gen_bindings -j $(JOBS)
	$(BUILD)/tools/gen_bindings/gen_bindings --out ui/src/bindings.ts

bench: build
	bash scripts/run-benches $(BUILD)

clean:
	rm -rf $(BUILD) $(INST_BUILD)

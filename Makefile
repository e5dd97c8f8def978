# `make run`, `make test` and `make bench` install what they need, configure, build and act.
SHELL := /bin/bash
BUILD ?= build
INST_BUILD ?= build-inst
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
# Full debug information where someone debugs; `make test` builds with line tables only (-g1),
# which its reports need, and its compiles are a quarter quicker.
DEBUG_INFO ?= -g
# `make test` times each stage into this file (scripts/timed); empty, nothing is timed.
STAGE_LOG ?=
TIMED = bash scripts/timed "$(STAGE_LOG)"

.PHONY: deps build run test test-stages test-format test-unit test-browser test-windows inst-build \
	test-sanitize fuzz bench clean

deps:
	@$(TIMED) deps bash scripts/setup-deps

$(BUILD)/build.ninja:
	$(TIMED) configure cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" -DNORU_WERROR=ON $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	$(TIMED) build cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/noru $(ARGS)

test-unit: build
	$(TIMED) unit-tests ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The pages in Chromium, through the page server and the bridge, against the test host.
test-browser: build
	$(TIMED) browser-tests node tests/browser/run.mjs $(BUILD)/tests/testhost/noru-testhost

# The Windows-facing code against MinGW-w64's real Windows headers (syntax only).
test-windows: deps
	$(TIMED) windows-check bash scripts/windows-compile-check

# One clang tree serves the sanitizer tests and the fuzzers: every target is built with
# AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's coverage hooks, at -O1 with
# line tables and assertions on; only the fuzz targets link libFuzzer.
$(INST_BUILD)/build.ninja:
	CC=clang-14 CXX=clang++-14 $(TIMED) inst-configure cmake -S . -B $(INST_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
	  -DNORU_SANITIZE=address,undefined -DNORU_FUZZ=ON -DNORU_BUILD_BENCH=OFF -DNORU_WERROR=ON \
	  $(CMAKE_FLAGS)

inst-build: deps $(INST_BUILD)/build.ninja
	$(TIMED) inst-build cmake --build $(INST_BUILD) -j $(JOBS)

test-sanitize: inst-build
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(TIMED) sanitizer-tests ctest --test-dir $(INST_BUILD) --output-on-failure -j $(JOBS)

fuzz: inst-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) $(TIMED) fuzzing bash scripts/run-fuzzers $(INST_BUILD)

# Every tracked C++ source as clang-format writes it.
test-format: deps
	$(TIMED) format bash scripts/check-format

# Ends with a line per stage, its wall and processor seconds, and their total, also when a
# stage fails.
test:
	@log=$$(mktemp); \
	$(MAKE) --no-print-directory DEBUG_INFO=-g1 STAGE_LOG=$$log test-stages; status=$$?; \
	bash scripts/timed --report $$log; rm -f $$log; exit $$status

test-stages: test-format test-unit test-browser test-windows test-sanitize fuzz

bench: build
	bash scripts/run-benches $(BUILD)

clean:
	rm -rf $(BUILD) $(INST_BUILD)

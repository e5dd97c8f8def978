# `make run`, `make test` and `make bench` install what they need, configure, build and act.
SHELL := /bin/bash
BUILD ?= build
SAN_BUILD ?= build-san
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=

.PHONY: deps build run test test-format test-unit test-browser test-windows test-sanitize fuzz bench clean

deps:
	@bash scripts/setup-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORU_WERROR=ON \
	  $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/noru $(ARGS)

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The pages in Chromium, through the page server and the bridge, against the test host.
test-browser: build
	node tests/browser/run.mjs $(BUILD)/tests/testhost/noru-testhost

# The Windows-facing code against MinGW-w64's real Windows headers (syntax only).
test-windows: deps
	bash scripts/windows-compile-check

# The sanitizer and fuzz builds keep line tables only (-g1): enough for their reports, and
# their compiles are a sixth quicker.
$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORU_SANITIZE=address,undefined \
	  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
	  -DNORU_BUILD_BENCH=OFF -DNORU_WERROR=ON $(CMAKE_FLAGS)

test-sanitize: deps $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

$(FUZZ_BUILD)/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
	  -DNORU_FUZZ=ON -DNORU_WERROR=ON $(CMAKE_FLAGS)

fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/run-fuzzers $(FUZZ_BUILD)

# Every tracked C++ source as clang-format writes it.
test-format: deps
	bash scripts/check-format

test: test-format test-unit test-browser test-windows test-sanitize fuzz

bench: build
	bash scripts/run-benches $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)

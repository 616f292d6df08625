# The entry points: `make run`, `make test` and `make bench`.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# make test's builds treat warnings in our own code as errors; `make build` does not.
TEST_FLAGS = -DTAVORIN_WERROR=ON $(CMAKE_FLAGS)

# Seconds each fuzz target runs in `make test`; less where there are few cores to share.
FUZZ_SECONDS ?= $(shell [ $$(nproc) -ge 4 ] && echo 30 || echo 10)

.PHONY: all deps build run package test test-plain test-release test-tsan test-asan fuzz test-fuzz bench clean

all: build

deps:
	@scripts/setup-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

run: build
	./build/tavorin-plc run

# The Debian package tavorin-plc_<version>_<arch>.deb, in build/.
package: build
	cd build && cpack -G DEB

# Every test runs four times: a plain build, a Release build (-O3, where GCC warns differently),
# under ThreadSanitizer and under AddressSanitizer; then every fuzz target for FUZZ_SECONDS.
test: deps
	$(MAKE) test-plain test-release test-tsan test-asan test-fuzz

test-plain:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-release:
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release $(TEST_FLAGS)
	cmake --build build-release -j $(JOBS)
	cd build-release && ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_SANITIZE=thread $(TEST_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVORIN_SANITIZE=address $(TEST_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" ctest --output-on-failure -j $(JOBS)

# The fuzz targets: clang, libFuzzer, AddressSanitizer and UBSan (fuzz/CMakeLists.txt).
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_SANITIZE=fuzz \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVORIN_FUZZ_SECONDS=$(FUZZ_SECONDS) $(TEST_FLAGS)
	cmake --build build-fuzz -j $(JOBS)

test-fuzz: fuzz
	cd build-fuzz && ctest --output-on-failure -L fuzz -j $(JOBS)

# Release build of the benchmarks (-O2, as the module is built for use; GCC 12 at -O3 also
# reports false -Wrestrict errors in std::string); runs them all, prints the table, writes
# bench/results/ and puts the table into README.md.
# BENCH_CPUS (default 1-8) and TICK_CPUS (default 9-11) choose the CPUs the runs are pinned to.
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	    -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	/usr/bin/python3 bench/run_bench.py --build build-bench --out bench/results --readme README.md

clean:
	rm -rf build build-release build-tsan build-asan build-bench build-fuzz

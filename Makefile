# The entry points: `make run`, `make test` and `make bench`.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# make test's builds treat warnings in our own code as errors; `make build` does not.
# They link with mold where it is installed (scripts/setup-deps.sh installs it).
TEST_FLAGS = -DTAVORIN_WERROR=ON $(if $(shell command -v mold),-DTAVORIN_LINKER=mold) $(CMAKE_FLAGS)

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
# under ThreadSanitizer and under AddressSanitizer (three times on fewer than six cores, where the
# Release tree also stands for the plain one: TEST_PLAIN_STAGE below); then every fuzz target for
# FUZZ_SECONDS.
# The five stages run side by side, each building its own tree with Ninja and running its tests
# as soon as that tree is built: a stage's tests mostly wait on sockets and timers, so another
# stage's compiler fills the cores meanwhile. Each stage writes make-test.log in its tree, printed
# whole if the stage fails; make test fails if any stage did.
# TEST_STAGES stages run at once (fewer on few cores, where they would only thrash the caches);
# each builds with STAGE_JOBS compilers (twice its share of the cores: a stage that has finished
# building leaves its share to the others) and runs STAGE_TESTS tests at once.
TEST_STAGES ?= $(shell n=$$(nproc); if [ $$n -ge 12 ]; then echo 5; elif [ $$n -ge 6 ]; then echo 3; else echo 2; fi)
STAGE_JOBS ?= $(shell echo $$(( (2 * $(JOBS) + $(TEST_STAGES) - 1) / $(TEST_STAGES) )))
STAGE_TESTS ?= $(shell echo $$(( $(JOBS) > 4 ? $(JOBS) : 4 )))

# On fewer than six cores the plain stage is left out and its tests run in the Release tree,
# which then carries line tables (-O3 -g1): it runs every test the plain tree runs, GCC's -O3
# warnings show there, and one GCC tree less is a fifth of make test's CPU time, which two cores
# cannot spare. TEST_PLAIN_STAGE=yes keeps the plain stage on any machine (=, none on any).
TEST_PLAIN_STAGE ?= $(shell [ $$(nproc) -ge 6 ] && echo yes)

# The slowest stages first, so that the last to start is a short one.
test: deps
	@$(MAKE) --no-print-directory -k -j $(TEST_STAGES) test-tsan test-asan \
	    $(if $(TEST_PLAIN_STAGE),test-plain) test-release test-fuzz || \
	    { echo "make test: FAILED (the failed stage's log is printed above)"; exit 1; }
	@echo "make test: every stage passed"

# stage_run(name, dir, configure flags, environment and ctest arguments[, build target]):
# configures (with Ninja in a new tree), builds (everything, or the target given) and tests in
# dir, logging to dir/make-test.log with the wall time and the CPU time of each step.
define stage_run
	@mkdir -p $(2)
	@echo "make test: $(1) started ($(2)/make-test.log)"
	@began=$$(date +%s); \
	if { cmake -S . -B $(2) $(if $(wildcard $(2)/CMakeCache.txt),,-G Ninja) $(3) $(TEST_FLAGS) && \
	     cmake --build $(2) -j $(STAGE_JOBS) $(if $(5),--target $(5)) && \
	     built=$$(date +%s) && echo "make test: $(1) built in $$((built - began)) s" && \
	     times > $(2)/make-test.cpu && \
	     echo "make test: $(1) built with CPU (user, system) $$(tail -1 $(2)/make-test.cpu)" && \
	     (cd $(2) && env $(4) --output-on-failure -j $(STAGE_TESTS)) && \
	     echo "make test: $(1) tested in $$(( $$(date +%s) - built )) s" && \
	     times > $(2)/make-test.cpu && \
	     echo "make test: $(1) CPU in all (user, system) $$(tail -1 $(2)/make-test.cpu)"; \
	   } > $(2)/make-test.log 2>&1; then \
	    grep '^make test:' $(2)/make-test.log; \
	    echo "make test: $(1) passed in $$(( $$(date +%s) - began )) s"; \
	else \
	    cat $(2)/make-test.log; \
	    echo "make test: $(1) FAILED after $$(( $$(date +%s) - began )) s (log: $(2)/make-test.log)"; \
	    exit 1; \
	fi
endef

# make test's trees carry line tables only (-g1): enough for the sanitizers' reports and a
# debugger's backtrace, and a quarter less compile time than full debug information. GCC still
# tracks variables' locations for them when it optimises, which -g1 never emits: turning that
# off (NO_VAR_TRACKING) takes a third off an -O3 compile and a tenth off an -O1 one, and leaves
# the line tables as they were. clang does neither; the fuzz tree goes without.
NO_VAR_TRACKING = -fno-var-tracking -fno-var-tracking-assignments
LINE_TABLES = -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 $(NO_VAR_TRACKING) -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 $(NO_VAR_TRACKING) -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
PLAIN_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LINE_TABLES)
RELEASE_CONFIG = -DCMAKE_BUILD_TYPE=Release $(if $(TEST_PLAIN_STAGE),,\
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -g1 $(NO_VAR_TRACKING) -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O3 -g1 $(NO_VAR_TRACKING) -DNDEBUG")
# ThreadSanitizer and the fuzz targets at -O1, as the sanitizers' authors advise: a third less
# compile time than -O2, and the instrumented code still runs at a useful speed.
LINE_TABLES_O1 = -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
TSAN_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_SANITIZE=thread \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 $(NO_VAR_TRACKING) -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 $(NO_VAR_TRACKING) -DNDEBUG"
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ASAN_CONFIG = -DCMAKE_BUILD_TYPE=Debug -DTAVORIN_SANITIZE=address $(LINE_TABLES)
ASAN_ENV = ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The fuzz targets: clang, libFuzzer, AddressSanitizer and UBSan (fuzz/CMakeLists.txt).
FUZZ_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_SANITIZE=fuzz -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DTAVORIN_FUZZ_SECONDS=$(FUZZ_SECONDS) $(LINE_TABLES_O1)

test-plain:
	$(call stage_run,plain,build,$(PLAIN_CONFIG),ctest)

test-release:
	$(call stage_run,release,build-release,$(RELEASE_CONFIG),ctest)

test-tsan:
	$(call stage_run,tsan,build-tsan,$(TSAN_CONFIG),$(TSAN_ENV) ctest)

test-asan:
	$(call stage_run,asan,build-asan,$(ASAN_CONFIG),$(ASAN_ENV) ctest)

fuzz:
	cmake -S . -B build-fuzz $(if $(wildcard build-fuzz/CMakeCache.txt),,-G Ninja) $(FUZZ_CONFIG) $(TEST_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target tavorin_fuzz_targets

test-fuzz:
	$(call stage_run,fuzz,build-fuzz,$(FUZZ_CONFIG),ctest -L fuzz,tavorin_fuzz_targets)

# Release build of the benchmarks (-O2, as the module is built for use; GCC 12 at -O3 also
# reports false -Wrestrict errors in std::string); runs them all, prints the table, writes
# bench/results/ and puts the table into README.md.
# BENCH_CPUS (default 1-8) and TICK_CPUS (default 9-11) choose the CPUs the runs are pinned to.
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	    -DBUILD_TESTING=OFF -DTAVORIN_BENCH_PLANT=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	/usr/bin/python3 bench/run_bench.py --build build-bench --out bench/results --readme README.md

clean:
	rm -rf build build-release build-tsan build-asan build-bench build-fuzz

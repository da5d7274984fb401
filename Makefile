# Top-level entry points. `make test` sets up a fresh Debian machine (as
# root), then builds and runs the suite plain, under ASan+UBSan and under TSan,
# fuzzes the firmware code, orvhex, the script parser and the control
# device's ioctl for a few seconds each and runs the kernel guests' tests:
# every stage runs whatever became of the ones before it, and a summary ends
# it (tests/stages.py). `make demo` sets the machine up the
# same way, builds, and runs `orvsim demo`.

# Parallelism: JOBS=N, or make's own -jN, else one job per core.
JOBS    ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc))
# What the demo needs (orvsim, the module, the bundled firmware), then the
# rest for the suite. clang only recommends its runtime, which holds
# libFuzzer: both are named.
DEMO_PKGS := cmake ninja-build g++ libcli11-dev fuse3 libfuse3-dev
PKGS    := $(DEMO_PKGS) libgtest-dev libgmock-dev libbenchmark-dev tshark clang libclang-rt-14-dev python3
BUILDS  := build build-asan build-tsan build-fuzz
FUZZ_SECONDS ?= 3
# One input that runs longer than this is a finding (a hang or a cliff).
FUZZ_UNIT_SECONDS ?= 25
FUZZ_TARGETS := fuzz_flash_write fuzz_flash_check fuzz_sysfs_store fuzz_orvhex_input fuzz_orvhex_walk \
                fuzz_script_parser fuzz_ioctl
# WERROR=ON: warnings are errors in every tree, not only in the driver (CI).
WERROR  ?= OFF

.PHONY: all deps demo-deps demo test test-plain test-asan test-tsan test-kernel fuzz bench clean

all: deps
	$(PLAIN_CONFIGURE) >/dev/null
	cmake --build build -j $(JOBS)

# install(PACKAGES): those of them not installed yet.
define install
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -q && apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install,$(PKGS))
demo-deps:
	$(call install,$(DEMO_PKGS))

# The plain tree: make demo may have made it before the test packages were
# there, so the suite's targets configure it again (the test binaries and
# benchmarks come with GoogleTest and Google Benchmark).
PLAIN_CONFIGURE := cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=$(WERROR)
build/build.ninja: | demo-deps
	$(PLAIN_CONFIGURE)
build-asan/build.ninja: | deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=address -DORV_WERROR=$(WERROR)
build-tsan/build.ninja: | deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=thread -DORV_WERROR=$(WERROR)
# libFuzzer needs clang, which cannot share a tree with gcc: fuzz/ is a tree of its own.
build-fuzz/build.ninja: | deps
	cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DORV_WERROR=$(WERROR)

# run_suite(TREE, CTEST ARGUMENTS): builds the tree and runs its tests;
# JUNIT=FILE also writes the results there (tests/stages.py reads them).
define run_suite
	cmake --build $(1) -j $(JOBS)
	cd $(1) && ctest --output-on-failure -j $(JOBS) --timeout 300 $(if $(JUNIT),--output-junit $(JUNIT)) $(2)
endef

# The kernel guests' tests (labelled kernel-ARCH) run in stages of their own.
test-plain: deps
	$(PLAIN_CONFIGURE) >/dev/null
	$(call run_suite,build,-LE '^kernel-')
test-asan: build-asan/build.ninja
	$(call run_suite,build-asan)
test-tsan: build-tsan/build.ninja
	$(call run_suite,build-tsan)
# One guest's tests: KERNEL_LABEL=kernel-ARCH, every guest's without it.
test-kernel: deps
	$(PLAIN_CONFIGURE) >/dev/null
	$(call run_suite,build,-L '^$(or $(KERNEL_LABEL),kernel-.*)$$')

# Each target for FUZZ_SECONDS from its corpus in fuzz/corpus/<target>: the
# record walk and the whole-image check over arbitrary bytes, the register
# attributes' number parsing over page-bounded text, orvhex's file reading
# and its analysis of the file, orvsim's script parser over arbitrary text,
# and the control device's ioctl with fuzzed records and user addresses.
# What they find new goes to build-fuzz/corpus/<target>, crashes to
# build-fuzz/<target>-crash-*.
fuzz: build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  build-fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=$(FUZZ_UNIT_SECONDS) \
	    -artifact_prefix=build-fuzz/$$t- build-fuzz/corpus/$$t fuzz/corpus/$$t; \
	done

test: deps
	+python3 tests/stages.py $(MAKE) --no-print-directory JOBS=$(JOBS)

# Only what the demo runs: orvsim brings the module and the bundled firmware.
demo: build/build.ninja
	cmake --build build -j $(JOBS) --target orvsim
	build/tools/orvsim/orvsim demo --output-dir build/demo

# Every benchmark program; a failing one fails the target. BENCH_QUICK=1:
# one brief pass that only shows they run (each Google Benchmark case for
# 10 ms, bench_realtime for 1 s instead of 60), no figures to go by.
BENCH_QUICK ?=
bench: deps
	$(PLAIN_CONFIGURE) >/dev/null
	cmake --build build -j $(JOBS)
	set -e; for b in build/bench/bench_*; do \
	  echo "== $$b"; \
	  case "$(BENCH_QUICK):$$b" in \
	  :*) $$b ;; \
	  *bench_realtime) $$b --seconds 1 ;; \
	  *) $$b --benchmark_min_time=0.01 ;; \
	  esac; \
	done

clean:
	rm -rf $(BUILDS)

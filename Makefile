# Top-level entry points. `make test` sets up a fresh Debian machine (as
# root), then builds and runs the suite plain, under ASan+UBSan and under TSan.

JOBS    ?= $(shell nproc)
PKGS    := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev tshark
BUILDS  := build build-asan build-tsan

.PHONY: all deps test test-plain test-asan test-tsan bench clean

all: build/build.ninja
	cmake --build build -j $(JOBS)

deps:
	@missing=""; for p in $(PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -q && apt-get install -y -q --no-install-recommends $$missing; \
	fi

build/build.ninja: | deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
build-asan/build.ninja: | deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=address
build-tsan/build.ninja: | deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=thread

define run_suite
	cmake --build $(1) -j $(JOBS)
	cd $(1) && ctest --output-on-failure -j $(JOBS) --timeout 300
endef

test-plain: build/build.ninja
	$(call run_suite,build)
test-asan: build-asan/build.ninja
	$(call run_suite,build-asan)
test-tsan: build-tsan/build.ninja
	$(call run_suite,build-tsan)

test: test-plain test-asan test-tsan

bench: build/build.ninja
	cmake --build build -j $(JOBS)
	for b in build/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILDS)

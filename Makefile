# The two commands of the README: `make run` and `make test`.
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-release package bench bench-runner clean

all: build

# Every Debian package the build needs, installed or named before anything runs.
deps:
	tools/deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIXO_WERROR=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/host < apps/input/fib.txt

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests on a Release build (-O3), in its own folder.
test-release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DIXO_WERROR=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_BUILD) --output-on-failure -j $(JOBS)

# The Debian package, ixo-host_<version>_amd64.deb, in the build folder.
package: build
	cmake --build $(BUILD) --target package

bench: build
	bench/run.sh $(BUILD)

bench-runner: build
	bench/runner_lean.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD)

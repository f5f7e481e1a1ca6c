# The two commands of the README: `make run` and `make test`.
BUILD ?= build
RELEASE_BUILD ?= build-release
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300

.PHONY: all deps build run test test-asan test-release fuzz package bench bench-runner bench-verdicts bench-history bench-writers bench-output-memory bench-serve bench-window clean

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

# The runner's tests twice: as this machine counts, and with counters
# refused (IXO_BENCH_NO_COUNTERS), so both paths are tested wherever the
# suite runs.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	IXO_BENCH_NO_COUNTERS=1 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE fuzz -R '^runner\.'
	$(MAKE) --no-print-directory test-asan

# The same tests again, with the host, the runtime, the modules and the tests
# built with AddressSanitizer and UndefinedBehaviorSanitizer in their own
# folder; build/ never holds a sanitizer.
$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIXO_SANITIZE=ON -DIXO_WERROR=ON

test-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each instead of the 15 of `make test`;
# the final statistics give each one's executions.
# Each target's time limit follows FUZZ_SECONDS, so a long run is not cut
# off by ctest's default.
fuzz: build
	IXO_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(BUILD) -L fuzz -V -j $(JOBS) \
	  --timeout $$(( $(FUZZ_SECONDS) + 600 ))

# The same tests on a Release build (-O3), in its own folder. The fuzz
# targets are built with their own flags whatever the build type, so they
# would only run again what `make test` ran.
test-release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DIXO_WERROR=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_BUILD) --output-on-failure -j $(JOBS) -LE fuzz

# The Debian package, ixo-host_<version>_amd64.deb, and its debug package,
# ixo-host-dbgsym_<version>_amd64.ddeb, in the build folder.
package: build
	cmake --build $(BUILD) --target package

bench: build
	bench/run.sh $(BUILD)

bench-runner: build
	bench/runner_lean.sh $(BUILD)

# The results database filled with 1 M runs (HISTORY_RUNS) on SQLite and on
# a PostgreSQL server of its own: the gate, history BENCH and the noise
# thresholds, timed with their peak memory.
HISTORY_RUNS ?= 1000000
bench-history: build
	bench/history.sh $(BUILD) $(HISTORY_RUNS)

# Writers of one results database at once: 8 jobs submitting different
# reports against one job submitting them in turn on a PostgreSQL server of
# its own (fsync on and off), and SQLite's submit into a file padded by 400 MB.
bench-writers: build
	bench/writers.sh $(BUILD)

# How often the verdicts are false and how often they find a change of 1, 2
# and 5 %, on the real host, under the old rule and the new one with the
# settings a user types (about ten minutes).
bench-verdicts: build
	python3 bench/verdicts.py $(BUILD)

# How often the window check doubts a pair of A/A compares and of the
# samples' two builds, idle and beside a busy loop per CPU, and that it
# finds work moved out of the window (about three minutes).
bench-window: build
	python3 bench/window_check.py $(BUILD)

# The runner's peak memory with a module printing 1.05 GB.
bench-output-memory: build
	bench/output_memory.sh $(BUILD)
# Pages per second and latency of `ixo-bench serve` over a million runs,
# 20 clients on the loopback address (bench/serve_load.py).
bench-serve: build
	python3 bench/serve_load.py $(BUILD) $(SERVE_LOAD_ARGS)

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(ASAN_BUILD)

# The two commands of the README: `make run` and `make test`.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
RUN_BUILD := build
TEST_BUILD := build/test

TSAN_BUILD := build/tsan
# A release-type build with the test switches: the system-call filter is on there (sanitizer
# builds leave it off), so its end-to-end runs are what finds a call the list lacks.
SANDBOX_BUILD := build/sandbox
SANDBOX_PROGRAMS := velmorad velmpwd velmadm velmcopy
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: all run test test-tsan test-race test-sandbox build build-test build-sandbox bootstrap bench deb clean fuzz

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS)

build-test: bootstrap
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_TEST_HOOKS=ON \
	  -DVELMORA_SANDBOX_BIN=$(CURDIR)/$(SANDBOX_BUILD)/bin >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)

build-sandbox: bootstrap
	@cmake -S . -B $(SANDBOX_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TEST_HOOKS=ON -DVELMORA_EDITOR=OFF >/dev/null
	@cmake --build $(SANDBOX_BUILD) -j $(JOBS) --target $(SANDBOX_PROGRAMS)

run: build
	@scripts/run-demo $(RUN_BUILD)

# Besides the sanitizer build's tests, a short end-to-end run against the release-type build
# with the filter on (tests/e2e/sandbox_subset.txt), so an upgrade that needs a new call fails here.
test: build-test build-sandbox
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole end-to-end suite against the release-type build, filter on: every daemon a test
# starts is checked to run under it.
test-sandbox: build-sandbox
	@cd $(SANDBOX_BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e

# The end-to-end suite (and the user-table unit tests) against a ThreadSanitizer build; a
# race report on a daemon's standard error fails its test.
test-tsan: bootstrap
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON -DVELMORA_EDITOR=OFF -DVELMORA_TEST_HOOKS=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L 'e2e|tsan'

# The long version of the link-swap race against the confined file layer: a minute per case
# instead of the few seconds of `make test`.
RACE_SECONDS ?= 60
test-race: build-test
	@cd tests/e2e && VELMORA_RACE_SECONDS=$(RACE_SECONDS) /usr/bin/python3 -m pytest -q -p no:cacheprovider test_confined_race.py

# Each libFuzzer harness runs FUZZ_SECONDS (default 60) from its seed corpus, FUZZ_JOBS (default 1)
# of them at once; any crash, sanitizer report or broken invariant fails the target.
fuzz: bootstrap
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_EDITOR=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@FUZZ_JOBS=$(or $(FUZZ_JOBS),1) scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	@VELMORA_BENCH=1 scripts/bootstrap
	@bench/run $(RUN_BUILD)

# The Debian packages velmorad and velmconf, checked by lintian, in build/deb/.
deb: bootstrap
	@scripts/build-deb

clean:
	rm -rf build

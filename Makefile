# The two commands of the README: `make run` and `make test`.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
RUN_BUILD := build
TEST_BUILD := build/test

.PHONY: all run test build build-test bootstrap bench deb clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS)

build-test: bootstrap
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)

run: build
	@scripts/run-demo $(RUN_BUILD)

test: build-test
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@VELMORA_BENCH=1 scripts/bootstrap
	@bench/run $(RUN_BUILD)

# The Debian packages velmorad and velmconf, checked by lintian, in build/deb/.
deb: bootstrap
	@scripts/build-deb

clean:
	rm -rf build

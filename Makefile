# make test: install missing packages, configure, build and run every test.
# make run:  the same build, then start the Plix application.
PRESET ?= default
BUILD  := build/$(PRESET)

.PHONY: all deps configure build test run asan clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test: build
	@ctest --preset $(PRESET)

asan:
	@$(MAKE) test PRESET=asan

run: build
	@exec $(BUILD)/bin/Plix

clean:
	@rm -rf build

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
	@if [ -x $(BUILD)/bin/Plix ]; then exec $(BUILD)/bin/Plix; \
	else echo "The Plix application entry is not built yet: the build holds the libraries and their tests only."; fi

clean:
	@rm -rf build

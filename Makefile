# make test: install missing packages, configure, build and run every test.
# make run:  the same build, then start the Plix application.
PRESET ?= default
BUILD  := build/$(PRESET)

.PHONY: all deps configure build test run asan fuzz clean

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

# Longer fuzzing of the tunnel client's parsers (make test runs each for a few seconds).
FUZZ_SECONDS ?= 300
fuzz: build
	@for f in $(BUILD)/fuzz/ravlin_fuzz_*; do \
	  name=$$(basename $$f); mkdir -p $(BUILD)/fuzz/corpus_$${name#ravlin_fuzz_}; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -artifact_prefix=$(BUILD)/fuzz/ \
	    $(BUILD)/fuzz/corpus_$${name#ravlin_fuzz_} tunnel/php/fuzz/corpus/$${name#ravlin_fuzz_} || exit 1; \
	done

run: build
	@if [ -x $(BUILD)/bin/Plix ]; then exec $(BUILD)/bin/Plix; \
	else echo "The Plix application entry is not built yet: the build holds the libraries and their tests only."; fi

clean:
	@rm -rf build

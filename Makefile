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
	  seeds=tunnel/php/fuzz/corpus/$${name#ravlin_fuzz_}; [ -d $$seeds ] || seeds=tunnel/client/fuzz/corpus/$${name#ravlin_fuzz_}; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -artifact_prefix=$(BUILD)/fuzz/ \
	    $(BUILD)/fuzz/corpus_$${name#ravlin_fuzz_} $$seeds || exit 1; \
	done

run: build
	@exec $(BUILD)/bin/Plix

clean:
	@rm -rf build

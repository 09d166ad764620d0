# make test: install missing packages, configure, build and run every test; the last line counts passed, failed and
#            skipped tests (as root with CI=true a skipped root-only test fails).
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
	@scripts/run-tests $(PRESET)

asan:
	@$(MAKE) test PRESET=asan

# Longer fuzzing of the parsers of outside input (make test runs each for a few seconds).
FUZZ_SECONDS ?= 300
fuzz: build
	@for f in $(BUILD)/fuzz/*_fuzz_*; do \
	  name=$$(basename $$f); name=$${name#*_fuzz_}; mkdir -p $(BUILD)/fuzz/corpus_$$name; \
	  seeds=$$(ls -d tunnel/*/fuzz/corpus/$$name tunnel/*/*/fuzz/corpus/$$name app/*/fuzz/corpus/$$name \
	    companions/*/fuzz/corpus/$$name 2>/dev/null | head -1); \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -artifact_prefix=$(BUILD)/fuzz/ \
	    $(BUILD)/fuzz/corpus_$$name $$seeds || exit 1; \
	done

run: build
	@exec $(BUILD)/bin/Plix

clean:
	@rm -rf build

# make test: install missing packages, configure, build and run every test; the last line counts passed, failed and
#            skipped tests (as root with CI=true a skipped root-only test fails).
# make run:  builds what the application runs, installs it into PREFIX through the administrator prompt when
#            the installed copy is missing or another build, and starts the installed Plix.
# make install: installs the build into $(DESTDIR)$(PREFIX) (default /opt/plix, as root), with the polkit policy
#            and the desktop entry.
PRESET ?= default
BUILD  := build/$(PRESET)
PREFIX ?= /opt/plix
DESTDIR ?=

.PHONY: all deps configure build test run install deb asan fuzz clean

all: build

deps:
	@scripts/install-deps.sh

# The tier check's query of CMake's file API is in place before the first configure, which answers it then.
configure: deps
	@mkdir -p $(BUILD)/.cmake/api/v1/query/client-plix-architecture
	@touch $(BUILD)/.cmake/api/v1/query/client-plix-architecture/codemodel-v2
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

# The tidy check is the longest test: it starts as soon as the build's compile database exists, beside the build,
# and its test in the run waits for it (scripts/check-tidy --ahead).
test: configure
	@scripts/check-tidy --ahead=$$PPID . $(BUILD)
	@cmake --build --preset $(PRESET)
	@scripts/run-tests $(PRESET)

asan:
	@$(MAKE) test PRESET=asan

# Longer fuzzing of the parsers of outside input, for a set time each (make test replays the corpus and runs a fixed
# number of inputs).
FUZZ_SECONDS ?= 300
fuzz: build
	@for f in $(BUILD)/fuzz/*_fuzz_*; do \
	  name=$$(basename $$f); name=$${name#*_fuzz_}; mkdir -p $(BUILD)/fuzz/corpus_$$name; \
	  seeds=$$(cat $(BUILD)/fuzz/seeds/$$(basename $$f)); test -d "$$seeds" || { echo "No seeds for $$f"; exit 1; }; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -artifact_prefix=$(BUILD)/fuzz/ \
	    $(BUILD)/fuzz/corpus_$$name $$seeds || exit 1; \
	done

# Ninja configures again by itself when a CMakeLists changes, so a configured tree goes straight to the build.
run: deps
	@test -f $(BUILD)/build.ninja || cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) --target plix-runtime
	@PREFIX='$(PREFIX)' scripts/run-installed $(BUILD)

# Installs what was built (make run or make build builds it) and builds nothing itself: as root it would leave
# root's files in the build folder.
install:
	@test -x $(BUILD)/bin/Plix || { echo "Nothing built in $(BUILD): run make build first."; exit 1; }
	@DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)'

# CPack packages the installation of the built tree; it builds nothing itself.
deb: deps
	@test -f $(BUILD)/build.ninja || cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) --target plix-runtime
	@cd $(BUILD) && cpack -G DEB --config CPackConfig.cmake

clean:
	@rm -rf build

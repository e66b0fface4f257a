# Two entry points: `make run` plays, `make test` tests. Both install what they need first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
PROF_BUILD ?= build-profile
ARGS       ?=
JOBS       ?= $(shell nproc)
# CI sets WERROR=ON: a warning fails the build.
WERROR     ?= OFF

# The ROM `make run` builds the game's native code from: ROM=..., else the copy installed
# in the data folder; TRACE= adds a --trace file's block entries. Other targets build
# without a ROM.
ROM        ?=
TRACE      ?=
DATA_ROM   := $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/velvet-comet-recomp/velvet-comet/velvet-comet.nes
GAME_ROM    =
run: GAME_ROM = $(abspath $(or $(ROM),$(wildcard $(DATA_ROM))))

.PHONY: run test build deps conformance bench clean

deps:
	@scripts/setup-deps.sh > $(BUILD).deps.args

$(BUILD)/build.ninja: deps
	cmake -S . -B $(BUILD) -G Ninja $$(cat $(BUILD).deps.args) -DVC_WERROR=$(WERROR) \
	  -DVC_ROM="$(GAME_ROM)" -DVC_TRACE="$(if $(TRACE),$(abspath $(TRACE)))" > /dev/null

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$(GAME_ROM)" ]; then echo "Native code from $$(cat $(BUILD)/generated/game/rom.txt)"; \
	 else echo "No ROM given or installed: everything runs in the interpreter (make run ROM=game.nes)"; fi
	$(BUILD)/velvet-comet $(ARGS) $(ROM)

# The whole suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer, built
# with clang where there is one (it compiles that build in half the time GCC takes). The
# sanitizer pass leaves out the end-to-end tests that drive the real program through a
# window: they spend most of their time waiting on the window, the code they reach is run
# in-process by the other window tests, and they would be a third of that pass's time.
# With clang, that build also compiles the fuzz targets (fuzz/run.sh runs them).
CLANG        = $(shell command -v clang++)
SAN_COMPILER = $(if $(CLANG),CC=clang CXX=clang++)
SAN_FUZZ     = $(if $(CLANG),-DVC_FUZZ=ON)
test: build
	$(SAN_COMPILER) cmake -S . -B $(SAN_BUILD) -G Ninja $$(cat $(BUILD).deps.args) -DVC_SANITIZE=ON $(SAN_FUZZ) -DVC_E2E_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug -DVC_WERROR=$(WERROR) > /dev/null
	@# The sanitizer build compiles at the lowest priority while the first pass runs, in the
	@# time its window tests leave free; its output is shown when it fails.
	@echo "cmake --build $(SAN_BUILD) (at low priority, beside the tests; output in $(SAN_BUILD).log)"
	@nice -n 19 cmake --build $(SAN_BUILD) -j $(JOBS) > $(SAN_BUILD).log 2>&1 & san=$$!; \
	 if ! (cd $(BUILD) && ctest --output-on-failure -j $(JOBS)); then wait $$san; exit 1; fi; \
	 if ! wait $$san; then cat $(SAN_BUILD).log; exit 1; fi
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(SAN_BUILD).log $(PROF_BUILD) $(BUILD).deps.args

conformance: build
	tools/conformance.sh $(BUILD)

# Speeds from the normal build, then where a frame's time goes from a profiling build of
# bench_frames (VC_PROFILE=ON, in its own folder, without the host).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done
	cmake --no-warn-unused-cli -S . -B $(PROF_BUILD) -G Ninja $$(cat $(BUILD).deps.args) -DVC_PROFILE=ON -DVC_HOST=OFF -DVC_TESTS=OFF -DVC_WERROR=$(WERROR) > /dev/null
	cmake --build $(PROF_BUILD) -j $(JOBS) --target bench_frames
	@echo "== $(PROF_BUILD)/bench_frames (profiling build)"; $(PROF_BUILD)/bench_frames --runs 1 --frames 10000

# Two entry points: `make run` plays, `make test` tests. Both install what they need first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
PROF_BUILD ?= build-profile
DIST       ?= dist
ARGS       ?=
JOBS       ?= $(shell nproc)
# CI sets WERROR=ON: a warning fails the build.
WERROR     ?= OFF
ifneq ($(filter-out ON OFF,$(WERROR)),)
  $(error WERROR is ON or OFF)
endif

# The ROM `make run` builds the game's native code from: ROM=..., else the copy installed
# in the data folder; TRACE= adds a --trace file's block entries; ARGS= are the game's
# options. They reach scripts/run-game.sh through the environment exactly as given
# ($(value): make expands nothing in them) and are quoted there, so a path stays one word
# whatever it holds and nothing in it is ever run.
ROM        ?=
TRACE      ?=
export VC_RUN_ROM   := $(value ROM)
export VC_RUN_TRACE := $(value TRACE)
export VC_RUN_ARGS  := $(value ARGS)

.PHONY: run test build package conformance bench clean FORCE

# ---- set-up and configuration, each only when its inputs changed ----------------------
# The set-up script installs the dependencies and writes the CMake cache entries that
# point at them; it runs again when it changes. CMake runs when those entries or the
# options change (the options file is rewritten only then) or its folder is new; after
# that, ninja runs it again whenever a CMakeLists.txt changes.
$(BUILD).deps.cmake: scripts/setup-deps.sh
	@scripts/setup-deps.sh > $@.tmp && mv $@.tmp $@

# $(call options_file,folder,variable): the rule that keeps folder/.options holding the
# variable's value (expanded when the rule runs).
define options_file
$(1)/.options: FORCE
	@mkdir -p $(1); echo '$$($(2))' | cmp -s - $$@ || echo '$$($(2))' > $$@
endef

MAIN_OPTIONS = -DVC_WERROR=$(WERROR)
$(eval $(call options_file,$(BUILD),MAIN_OPTIONS))
$(BUILD)/.configured: $(BUILD).deps.cmake $(BUILD)/.options
	@scripts/configure.sh $(BUILD) $(BUILD).deps.cmake $(MAIN_OPTIONS)
	@touch $@

build: $(BUILD)/.configured
	cmake --build $(BUILD) -j $(JOBS)

# Builds only what the game needs (the game, and with a ROM the generator and that ROM's
# code), then starts it. The game's own exit status is its business: it has said why it
# stopped, and make says "Error" only when the build fails or the game crashes.
run: $(BUILD)/.configured
	@scripts/run-game.sh $(BUILD)

# The release packages in $(DIST): a Debian package and a tarball of a folder that runs
# wherever it is unpacked, with the interpreter build, or with ROM= (and TRACE=) the game
# built from that ROM as `make run` builds it.
package: $(BUILD)/.configured
	@scripts/make-packages.sh $(BUILD) $(DIST)

# ---- tests ---------------------------------------------------------------------------
# The whole suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer, built
# with clang where there is one (it compiles that build in half the time GCC takes). The
# sanitizer pass leaves out the end-to-end tests that drive the real program through a
# window: they spend most of their time waiting on the window, the code they reach is run
# in-process by the other window tests, and they would be a third of that pass's time.
# With clang, that build also compiles the fuzz targets (fuzz/run.sh runs them).
CLANG        = $(shell command -v clang++)
SAN_COMPILER = $(if $(CLANG),CC=clang CXX=clang++)
SAN_OPTIONS  = -DVC_SANITIZE=ON $(if $(CLANG),-DVC_FUZZ=ON) -DVC_E2E_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug \
               -DVC_WERROR=$(WERROR)
SAN_ALL      = $(SAN_COMPILER) $(SAN_OPTIONS)
$(eval $(call options_file,$(SAN_BUILD),SAN_ALL))
$(SAN_BUILD)/.configured: $(BUILD).deps.cmake $(SAN_BUILD)/.options
	@$(SAN_COMPILER) scripts/configure.sh $(SAN_BUILD) $(BUILD).deps.cmake $(SAN_OPTIONS)
	@touch $@

test: build $(SAN_BUILD)/.configured
	@# The sanitizer build compiles at the lowest priority while the first pass runs, in the
	@# time its window tests leave free; its output is shown when it fails.
	@echo "cmake --build $(SAN_BUILD) (at low priority, beside the tests; output in $(SAN_BUILD).log)"
	@nice -n 19 cmake --build $(SAN_BUILD) -j $(JOBS) > $(SAN_BUILD).log 2>&1 & san=$$!; \
	 if ! (cd $(BUILD) && ctest --output-on-failure -j $(JOBS)); then wait $$san; exit 1; fi; \
	 if ! wait $$san; then cat $(SAN_BUILD).log; exit 1; fi
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(SAN_BUILD).log $(PROF_BUILD) $(BUILD).deps.cmake

conformance: build
	tools/conformance.sh $(BUILD)

# Speeds from the normal build, then where a frame's time goes from a profiling build of
# bench_frames (VC_PROFILE=ON, in its own folder, without the host).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@echo "== generated code against the interpreter ($(BUILD)/bench_recomp_*)"
	@$(BUILD)/bench_recomp_cpu_bound --header
	@for b in $(BUILD)/bench_recomp_*; do $$b --row; done
	@for b in $(BUILD)/bench_*; do case $$b in */bench_recomp_*) continue;; esac; echo "== $$b"; $$b; done
	@scripts/configure.sh $(PROF_BUILD) $(BUILD).deps.cmake --no-warn-unused-cli -DVC_PROFILE=ON -DVC_HOST=OFF \
	  -DVC_TESTS=OFF -DVC_WERROR=$(WERROR)
	cmake --build $(PROF_BUILD) -j $(JOBS) --target bench_frames
	@echo "== $(PROF_BUILD)/bench_frames (profiling build)"; $(PROF_BUILD)/bench_frames --runs 1 --frames 10000

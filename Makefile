# The two commands of the README:
#   make test   installs what is missing, builds both presets, runs every test
#   make run    the agent's demo under Wine
SHELL := /bin/bash
WINE_ENV := source scripts/wine-env
CMAKE_FLAGS := $(if $(CI),-DVELMIR_WERROR=ON,)
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: setup host win64 test test-host test-win64 test-wine10 wine10-wait run bench fuzz-build fuzz fuzz-corpus \
	sanitizers asan test-asan tsan test-tsan check-deep clean

setup:
	@if [ -z "$$VELMIR_SETUP_DONE" ]; then bash scripts/setup; fi

host: setup
	cmake --preset host $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset host

win64: setup
	cmake --preset win64 $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset win64

test-host: host
	ctest --preset host

test-win64: win64
	bash scripts/wine-start; $(WINE_ENV) && ctest --preset win64; rc=$$?; if [ -n "$$CI" ]; then wineserver -k 2>/dev/null; fi; exit $$rc

# The Win32 tests and the agent scenarios again under Wine 10 (a Debian 13 chroot built
# once per machine; setup starts that build in the background), whose UI Automation
# answers only partly. Last in `make test`, so that the chroot build overlaps everything
# before it; VELMIR_SKIP_WINE10=1 leaves it out.
test-wine10: win64 wine10-wait
	@if [ -n "$$VELMIR_SKIP_WINE10" ]; then echo "test-wine10: skipped (VELMIR_SKIP_WINE10)"; \
	 else s=$$([ "$$(id -u)" -eq 0 ] || echo sudo); $$s bash scripts/wine10 test; fi

# Waits for the chroot that setup began building (its own step, so that the wait shows in
# the step times apart from the tests).
wine10-wait: setup
	@if [ -z "$$VELMIR_SKIP_WINE10" ]; then s=$$([ "$$(id -u)" -eq 0 ] || echo sudo); $$s bash scripts/wine10 wait; fi

# Each step on its own, with its wall time printed at the end (scripts/timed-steps).
TEST_STEPS := setup host test-host win64 test-win64 fuzz-build fuzz-corpus asan test-asan tsan test-tsan \
	wine10-wait test-wine10
test:
	@bash scripts/timed-steps $(TEST_STEPS)

run: win64
	bash scripts/demo

bench: host
	./build/host/bench/velmir-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	python3 bench/delivery.py

# Every fuzz target for FUZZ_SECONDS each; new inputs go to build/fuzz/corpus, the seeds
# in fuzz/corpus stay as they are. A failing input is saved as build/fuzz/<target>-crash-*.
FUZZ_SECONDS ?= 60
FUZZ_ENV := export ASAN_SYMBOLIZER_PATH=$$(command -v llvm-symbolizer-19 || echo /usr/lib/llvm-19/bin/llvm-symbolizer)
fuzz-build: setup
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz

fuzz: fuzz-build
	@$(FUZZ_ENV); for t in build/fuzz/fuzz/*_fuzz; do \
	  n=$$(basename $$t _fuzz); mkdir -p build/fuzz/corpus/$$n; \
	  d=; if [ -f fuzz/$$n.dict ]; then d=-dict=fuzz/$$n.dict; fi; \
	  echo "fuzz: $$n for $(FUZZ_SECONDS) s"; \
	  if ! $$t $$d -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 -artifact_prefix=build/fuzz/$$n- \
	      build/fuzz/corpus/$$n fuzz/corpus/$$n > build/fuzz/$$n.log 2>&1; then tail -40 build/fuzz/$$n.log; exit 1; fi; \
	  grep -E '^stat::(number_of_executed_units|new_units_added)' build/fuzz/$$n.log; \
	 done

# Every fuzz target over its committed corpus, each input once (seconds in all): part of
# `make test`.
fuzz-corpus: fuzz-build
	@$(FUZZ_ENV); for t in build/fuzz/fuzz/*_fuzz; do \
	  n=$$(basename $$t _fuzz); \
	  d=; if [ -f fuzz/$$n.dict ]; then d=-dict=fuzz/$$n.dict; fi; \
	  if ! $$t $$d -runs=0 -timeout=30 -artifact_prefix=build/fuzz/$$n- fuzz/corpus/$$n > build/fuzz/$$n-corpus.log 2>&1; then \
	    tail -40 build/fuzz/$$n-corpus.log; exit 1; fi; \
	  echo "fuzz: $$n $$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' build/fuzz/$$n-corpus.log | tail -1) ok"; \
	 done

# The host tests under AddressSanitizer and UBSan, and the tests that start threads or race
# processes under ThreadSanitizer: part of `make test`. Any sanitizer report, also from a
# program that a test starts, fails the run (scripts/sanitized-ctest).
THREADED_TESTS := reporting|accounts|accounts_processes|accounts_loopback|capture|os|e2e_delivery
THREADED_TARGETS := test_reporting test_accounts test_capture test_os velmir-agent token_probe report_driver
sanitizers: test-asan test-tsan

asan: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan

test-asan: asan
	bash scripts/sanitized-ctest asan -j2

tsan: setup
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target $(THREADED_TARGETS)

test-tsan: tsan
	bash scripts/sanitized-ctest tsan -j2 -R '^($(THREADED_TESTS))$$'

# The slower checks without Wine: the sanitizer runs and every fuzz target for FUZZ_SECONDS.
check-deep: sanitizers fuzz

clean:
	rm -rf build

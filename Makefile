# The two commands of the README:
#   make test   installs what is missing, builds both presets, runs every test
#   make run    the agent's demo under Wine
SHELL := /bin/bash
WINE_ENV := source scripts/wine-env
CMAKE_FLAGS := $(if $(CI),-DVELMIR_WERROR=ON,)
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: setup host win64 test test-host test-win64 run bench fuzz fuzz-corpus check-deep clean

setup:
	@bash scripts/setup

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

test: test-host test-win64

run: win64
	bash scripts/demo

bench: host
	./build/host/bench/velmir-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	python3 bench/delivery.py

# Every fuzz target for FUZZ_SECONDS each; new inputs go to build/fuzz/corpus, the seeds
# in fuzz/corpus stay as they are.
FUZZ_SECONDS ?= 60
fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	@for t in build/fuzz/fuzz/*_fuzz; do \
	  n=$$(basename $$t _fuzz); mkdir -p build/fuzz/corpus/$$n; \
	  d=; if [ -f fuzz/$$n.dict ]; then d=-dict=fuzz/$$n.dict; fi; \
	  echo "fuzz: $$n for $(FUZZ_SECONDS) s"; \
	  if ! $$t $$d -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/$$n fuzz/corpus/$$n \
	      > build/fuzz/$$n.log 2>&1; then tail -40 build/fuzz/$$n.log; exit 1; fi; \
	  grep -E '^stat::(number_of_executed_units|new_units_added)' build/fuzz/$$n.log; \
	 done

# Every fuzz target over its committed corpus, then 3 s of new inputs (kept out of the tree):
# the CI's share of fuzzing.
fuzz-corpus: setup
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	@for t in build/fuzz/fuzz/*_fuzz; do \
	  n=$$(basename $$t _fuzz); rm -rf build/fuzz/ci-corpus/$$n; mkdir -p build/fuzz/ci-corpus/$$n; \
	  d=; if [ -f fuzz/$$n.dict ]; then d=-dict=fuzz/$$n.dict; fi; \
	  if ! $$t $$d -max_total_time=3 build/fuzz/ci-corpus/$$n fuzz/corpus/$$n > build/fuzz/$$n-ci.log 2>&1; then \
	    tail -40 build/fuzz/$$n-ci.log; exit 1; fi; \
	  echo "fuzz: $$n $$(grep -oE '#[0-9]+ +DONE.*' build/fuzz/$$n-ci.log | tail -1)"; \
	 done

# The slower checks: the host tests under AddressSanitizer and UBSan, the tests that start
# threads under ThreadSanitizer, and every fuzz target for FUZZ_SECONDS.
THREADED_TESTS := reporting|accounts|capture|os
check-deep: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan -E '^(e2e_|docs_)'
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target $(foreach t,$(subst |, ,$(THREADED_TESTS)),test_$(t))
	ctest --preset tsan -R '^($(THREADED_TESTS))$$'
	$(MAKE) fuzz

clean:
	rm -rf build

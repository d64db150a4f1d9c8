# The two commands of the README:
#   make test   installs what is missing, builds both presets, runs every test
#   make run    the agent's demo under Wine
SHELL := /bin/bash
WINE_ENV := source scripts/wine-env
CMAKE_FLAGS := $(if $(CI),-DVELMIR_WERROR=ON,)
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: setup host win64 test test-host test-win64 run bench clean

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

clean:
	rm -rf build

# The two commands of the README: `make run` and `make test`.
.PHONY: run test build bench fuzz debug clean

JOBS ?= $(shell nproc)
PORT ?= 13456
# The per-user folders the launcher hands the server: ZARN under the first of APPDATA, LOCALAPPDATA, HOME.
USER_ROOT := $(or $(APPDATA),$(LOCALAPPDATA),$(HOME))/ZARN

build:
	scripts/install-deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	mkdir -p "$(USER_ROOT)"
	ZARN_PORT=$(PORT) ZARN_DATA_DIR="$(USER_ROOT)/Workshops" ZARN_OUTPUT_DIR="$(USER_ROOT)/Output" \
	  ZARN_MODELS_DIR="$(USER_ROOT)/Models" ZARN_PLEXA_BIN="$(CURDIR)/build/bin/plexa" \
	  build/bin/zarn-server

test: build
	ctest --preset release

debug:
	scripts/install-deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug

bench:
	scripts/install-deps --bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bench/run-all

fuzz:
	scripts/install-deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

clean:
	rm -rf build build-debug build-bench build-fuzz

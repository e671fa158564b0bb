# The two commands of the README: `make run` and `make test`.
.PHONY: run test build bench fuzz debug clean

JOBS ?= $(shell nproc)

build:
	scripts/install-deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The system starts through zarn-launcher, as a user starts it; the server's output follows in
# the foreground until Ctrl+C (scripts/run-launcher). Only the programs it runs are built: the
# test programs are `make test`'s.
RUN_PROGRAMS = zarn-server plexa zarn-launcher

run:
	scripts/install-deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target $(RUN_PROGRAMS)
	scripts/run-launcher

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

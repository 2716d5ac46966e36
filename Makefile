# The two commands a new user needs; each sets up what it needs first.
#   make example   build zarpo and run it on the bundled example
#   make test      build and run the whole suite, release and asan-ubsan,
#                  then fuzz (every harness at once for FUZZ_SECONDS, 20
#                  seconds); ends with the line "N passed, M failed"
#                  (", K skipped" when some were)
#   make fuzz FUZZ_SECONDS=600   only the fuzzing, for as long as asked

.PHONY: example test build clean
.PHONY: fuzz

FUZZ_SECONDS ?= 20

example:
	@sh tools/deps.sh
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target zarpo
	@sh examples/run.sh build/release/zarpo

build:
	@sh tools/deps.sh
	cmake --preset release
	cmake --build --preset release

test:
	@sh tools/deps.sh --test
	@bash tools/test.sh $(FUZZ_SECONDS)

fuzz:
	@sh tools/deps.sh --test
	cmake --preset fuzz
	cmake --build --preset fuzz
	sh fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build

# make bench: zarpo against wc, shuf, cp and grep on generated files, as a
# table of medians (bench/README.md).
.PHONY: bench
bench:
	@sh tools/deps.sh
	@bash bench/compare.sh

# The two commands a new user needs; each sets up what it needs first.
#   make example   build zarpo and run it on the bundled example
#   make test      build and run the whole suite, release and asan-ubsan

.PHONY: example test build clean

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
	cmake --preset release
	cmake --build --preset release
	ctest --preset release
	cmake --preset asan-ubsan
	cmake --build --preset asan-ubsan
	ctest --preset asan-ubsan

clean:
	rm -rf build

# make bench: zarpo against wc, shuf, cp and grep on generated files, as a
# table of medians (bench/README.md).
.PHONY: bench
bench:
	@sh tools/deps.sh
	@bash bench/compare.sh

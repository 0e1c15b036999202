# The commands a newcomer uses. SAN=asan or SAN=tsan builds with that
# sanitizer into its own build directory.
SAN ?=
BUILD_DIR := build$(if $(SAN),-$(SAN))
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DVS_SANITIZER=$(SAN) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	./$(BUILD_DIR)/vantrel-sarv $(ARGS)

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan build-tsan

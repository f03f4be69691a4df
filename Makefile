# The commands of this project: `make test`, `make run` (the service) and `make manager`.
BUILD_TEST := build/test
BUILD_RUN  := build/run
JOBS       ?= $(shell nproc)

.PHONY: test run manager deps build-test build-run clean

deps:
	@bash tools/install-deps.sh

build-test: deps
	@cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRERAZ_SANITIZE=ON -DRERAZ_WERROR=ON >/dev/null
	@cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	@cd $(BUILD_TEST) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

build-run: deps
	@cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_RUN) -j $(JOBS)

run: build-run
	@if [ -x tools/run-service.sh ]; then bash tools/run-service.sh $(BUILD_RUN); \
	 else echo "nothing to run yet"; fi

manager: build-run
	@bash tools/run-manager.sh $(BUILD_RUN)

clean:
	rm -rf build

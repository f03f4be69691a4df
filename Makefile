# The commands of this project: `make test`, `make run` (the service) and `make manager`.
BUILD_TEST := build/test
BUILD_RUN  := build/run
JOBS       ?= $(shell nproc)

.PHONY: test run manager deps build-test build-run sample-order clean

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

# The sample order of the README's "Try it", dated today, so that the manager's "Today" lists it.
sample-order:
	@mkdir -p run-data && sed "s/20261215/$$(date +%Y%m%d)/g" tools/sample-order.hl7 > run-data/sample-order.hl7

run: build-run sample-order
	@if [ -x tools/run-service.sh ]; then bash tools/run-service.sh $(BUILD_RUN); \
	 else echo "nothing to run yet"; fi

manager: build-run sample-order
	@bash tools/run-manager.sh $(BUILD_RUN)

clean:
	rm -rf build

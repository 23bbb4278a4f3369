# Sourced by the run-fuzzers scripts: configures $BUILD (from $SOURCE) for the
# libFuzzer targets, with clang, AddressSanitizer and UndefinedBehaviorSanitizer.
command -v clang++ >/dev/null || { echo "run-fuzzers: clang++ is missing (apt install clang libclang-rt-14-dev)" >&2; exit 1; }
cmake -S "$SOURCE" -B "$BUILD" -G Ninja -DORVANTIS_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

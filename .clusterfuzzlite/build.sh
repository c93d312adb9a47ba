#!/bin/bash -eu
# Builds every fuzz target into $OUT with its seeds as NAME_seed_corpus.zip, as a
# continuous-fuzzing service runs it ($CC, $CXX, $CFLAGS, $CXXFLAGS, $SRC and $OUT from the
# service; the sanitizers come in its flags). Run by hand with those set, it makes the same.
source_dir=${VANTREL_SOURCE:-$SRC/vantrel}
build_dir=${WORK:-/tmp}/vantrel-fuzz-build
# The targets link Debian's C++ libraries (GoogleTest for the test support, the CPU
# emulator): the service's libc++ would not link with them.
CXXFLAGS=${CXXFLAGS//-stdlib=libc++/}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
      -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DVANTREL_FUZZ=ON
targets=()
for dir in "$source_dir"/tests/fuzz/*/; do
    name=$(basename "$dir")
    # The driver's own probe halts the device on purpose: not a target for the service.
    [ "$name" = support ] || [ "$name" = halt_probe ] || targets+=("${name}_fuzz")
done
cmake --build "$build_dir" --target "${targets[@]}"
for target in "${targets[@]}"; do
    name=${target%_fuzz}
    cp "$(find "$build_dir/tests/fuzz/$name" -maxdepth 1 -name "$target" -type f)" "$OUT/"
    rm -f "$OUT/${target}_seed_corpus.zip"
    (cd "$source_dir/tests/fuzz/$name/corpus" && zip -q -j "$OUT/${target}_seed_corpus.zip" ./*)
done
echo "build.sh: ${#targets[@]} targets with their seeds in $OUT"

#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and checks what a user gets:
# the installed vorl answers from another working directory with the
# installed dictionary, its options and manual page, and a small program
# builds and runs against the installed CMake package and pkg-config file.
# Usage: tests/install/install_test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vorl-install-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

# The data the build puts beside the program is installed in share/vorl/dict/
# (the layout of data/, which the reserved dictionary names resolve against).
[ -f "$prefix/lib/vorl/libvorl_store_bg.so" ] || fail "the bg store module is not installed in lib/vorl/"
! readelf -d "$prefix/bin/vorl" | grep -q librocksdb || fail "vorl links RocksDB itself instead of loading the bg module"

dictionary="$prefix/share/vorl/dict/dictionary.txt"
for file in "$build"/src/console/dictionary.*; do
  [ -f "$prefix/share/vorl/dict/$(basename "$file")" ] || fail "$(basename "$file") is not installed in share/vorl/dict/"
done

# The program, from a working directory without a dictionary.
mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
[ "$("$prefix/bin/vorl" --version)" = "vorl $version" ] || fail "--version does not say vorl $version"
"$prefix/bin/vorl" --help >"$scratch/help.txt" || fail "--help exits with $?"
grep -q "^Usage: vorl \[ROOT\]" "$scratch/help.txt" || fail "--help prints no usage line"
grep -qF "$dictionary" "$scratch/help.txt" || fail "--help does not name the installed dictionary"
printf '%s\n' 项目 :stop | "$prefix/bin/vorl" "$repo/examples/maps" >"$scratch/out.txt" 2>"$scratch/err.txt" \
  || fail "vorl exits with $?"
grep -qF "\"$dictionary\"" "$scratch/err.txt" \
  || fail "vorl did not load the installed dictionary: $(cat "$scratch/err.txt")"
grep -qx ":ready" "$scratch/out.txt" || fail "vorl never got ready: $(cat "$scratch/out.txt")"
# Answers come after ":ready"; 项目 is in the sample maps, so some hit must be there.
sed -n '/^:ready$/,$p' "$scratch/out.txt" >"$scratch/answers.txt"
grep -q '^>.*项目' "$scratch/answers.txt" || fail "no hit for 项目: $(cat "$scratch/out.txt")"
[ "$(tail -n 1 "$scratch/out.txt")" = ":end" ] || fail "the answer to :stop is not complete"

# The manual page renders without warnings.
man_page="$prefix/share/man/man1/vorl.1"
[ -f "$man_page" ] || fail "no manual page"
if command -v groff >/dev/null; then
  warnings="$(groff -man -ww -z "$man_page" 2>&1)"
  [ -z "$warnings" ] || fail "groff warns about vorl.1: $warnings"
fi

# Programs built against the installed CMake package: the engine, and the
# segmenter alone.
expected=$'missing dictionary: NotFound\nids: plan trip\nids: notes\nids: pitch\nlog lines to the sink: yes, naming the dictionary'
check_consumer() {  # check_consumer NAME BINARY
  local got sorted
  got="$("$2" "$3" 2>"$scratch/$1.err")" || fail "$1 consumer exits with $?: $got"
  # Hits of equal score may come in either order.
  sorted="$(while read -r label ids; do
    if [ "$label" = "ids:" ]; then echo "$label $(tr ' ' '\n' <<<"$ids" | sort | xargs)"; else echo "$label $ids"; fi
  done <<<"$got")"
  [ "$sorted" = "$expected" ] || fail "$1 consumer printed: $got"
  # Its log lines went to its sink.
  [ ! -s "$scratch/$1.err" ] || fail "$1 consumer wrote to standard error: $(cat "$scratch/$1.err")"
}
# Only the public headers are installed, all under include/vorl/.
headers="$(cd "$prefix/include" && find . -type f | sort)"
[ -z "$(grep -v '^./vorl/[a-z_]*\.h$' <<<"$headers")" ] || fail "headers outside include/vorl/: $headers"
[ "$(wc -l <<<"$headers")" -le 10 ] || fail "more than 10 installed headers: $headers"
cmake -S "$here/consumer" -B "$scratch/cmake-consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/consumer-cmake.log" || fail "configure against find_package(vorl) failed: $(cat "$scratch/consumer-cmake.log")"
cmake --build "$scratch/cmake-consumer" >>"$scratch/consumer-cmake.log" || fail "build against vorl::engine failed: $(cat "$scratch/consumer-cmake.log")"
# The package names the installed dictionary (VORL_DICTIONARY).
package_dictionary="$(cat "$scratch/cmake-consumer/vorl_dictionary.txt")"
[ "$package_dictionary" = "$dictionary" ] || fail "VORL_DICTIONARY is $package_dictionary, not $dictionary"
check_consumer cmake "$scratch/cmake-consumer/consumer" "$package_dictionary"
cut="$("$scratch/cmake-consumer/cut" "$package_dictionary" 2>"$scratch/cut.err")" || fail "cut exits with $?"
[ "$cut" = "下周/提交/项目/预算" ] || fail "vorl::segmenter program cut: $cut"
# The reserved name "zh" reads the installed copy named by VORL_DATA_DIR;
# without it, a program outside the tree finds no data (this prefix is not
# the configured one) and says so, and reads nothing of the source tree.
cut="$(VORL_DATA_DIR="$prefix/share/vorl" "$scratch/cmake-consumer/cut" zh 2>"$scratch/cut.err")" \
  || fail "cut zh exits with $?: $(cat "$scratch/cut.err")"
[ "$cut" = "下周/提交/项目/预算" ] || fail "cut with zh: $cut"
grep -qF "\"$dictionary\"" "$scratch/cut.err" || fail "cut zh did not read $dictionary: $(cat "$scratch/cut.err")"
if ! [ -d "$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")/share/vorl" ]; then
  VORL_DATA_DIR= "$scratch/cmake-consumer/cut" zh >/dev/null 2>"$scratch/cut.err" && fail "cut zh without data succeeds"
  grep -q "No installed vorl data folder" "$scratch/cut.err" || fail "cut zh without data: $(cat "$scratch/cut.err")"
fi
! grep -qF "$repo/" "$scratch/cut.err" || fail "cut zh names the source tree: $(cat "$scratch/cut.err")"

# The installed tree can be moved as a whole: the program still finds its
# dictionary, and the .pc file its prefix.
mv "$prefix" "$scratch/moved"
prefix="$scratch/moved"
printf '%s\n' 项目 :stop | "$prefix/bin/vorl" "$repo/examples/maps" >"$scratch/out.txt" 2>"$scratch/err.txt" \
  || fail "moved vorl exits with $?"
dictionary="$prefix/share/vorl/dict/dictionary.txt"
grep -qF "\"$dictionary\"" "$scratch/err.txt" \
  || fail "moved vorl did not load its dictionary: $(cat "$scratch/err.txt")"

# The same program built with the flags of vorl-engine.pc.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
[ "$(pkg-config --modversion vorl-engine)" = "$version" ] || fail "vorl-engine.pc has another version"
pc_dictionary="$(pkg-config --variable=dictionary vorl-engine)"
[ "$(realpath -m "$pc_dictionary")" = "$dictionary" ] || fail "vorl-engine.pc names the dictionary $pc_dictionary"
# shellcheck disable=SC2046  # the flags are words
"${CXX:-c++}" -std=c++20 -O1 "$here/consumer/main.cc" -o "$scratch/pc-consumer" \
  $(pkg-config --cflags --libs vorl-engine) || fail "build with pkg-config vorl-engine failed"
check_consumer pkg-config "$scratch/pc-consumer" "$pc_dictionary"
echo "install test: passed (prefix layout, vorl $version, CMake package, installed dictionary, moved tree, pkg-config)"

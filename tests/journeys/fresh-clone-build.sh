#!/bin/sh
# The program as a new user gets it: a copy of the tree as a clone holds it (the files git tracks or
# would add, no build folder), built and started by scripts/run exactly as the README says, with
# --version so that it ends at once. What that build made is then at <work>/tree/build/dev, where
# the journey of the first start takes the web application from (run-journey.sh with
# BELVORA_WEBCONTENT): a build that left out a file the program loads at run time fails there.
#
#   fresh-clone-build.sh <source tree> <the suite's build folder> <work folder>
#
# The suite's npm caches are copied in, so that the build needs the npm registry no more than the
# suite's did; the compiler cache (ccache), when the machine has one, serves the compiles.
set -eu
source_dir=$1 built=$2 work=$3

rm -rf "$work"
mkdir -p "$work/tree"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null --no-recursion --ignore-failed-read -cf - -T -) | tar -xf - -C "$work/tree"
else
  (cd "$source_dir" && tar -cf - --exclude=./build .) | tar -xf - -C "$work/tree"
fi
[ -x "$work/tree/scripts/run" ] || { echo "fresh-clone-build: the copy has no scripts/run" >&2; exit 1; }

for cache in resources/scripts/npm-cache resources/webapp/npm-cache; do
  if [ -d "$built/$cache" ]; then
    mkdir -p "$work/tree/build/dev/$(dirname "$cache")"
    cp -al "$built/$cache" "$work/tree/build/dev/$cache" 2>/dev/null || cp -a "$built/$cache" "$work/tree/build/dev/$cache"
  fi
done

cd "$work/tree"
# The copy lies inside the tree: compiles of the same files hit the suite's cache (scripts/test
# caches them by their paths below the tree, as here).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$source_dir}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
log="$work/run.log"
if ! QT_QPA_PLATFORM=offscreen BELVORA_BUILD_JOBS=${BELVORA_BUILD_JOBS:-4} scripts/run --version </dev/null >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "fresh-clone-build: scripts/run failed (all of its output in $log)" >&2
  exit 1
fi
# The build's lines come first; the program's answer to --version last.
version=$(tail -n 1 "$log")
echo "fresh-clone-build: scripts/run built and started $version"
case "$version" in
  Belvora\ *) ;;
  *) echo "fresh-clone-build: the program did not tell its version (all of the output in $log)" >&2; exit 1 ;;
esac

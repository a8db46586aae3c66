#!/usr/bin/env bash
# check.sh CMAKE BUILD_DIR SAMPLE_DIR READER: installs the package into a scratch prefix, builds the sample
# against it and expects the version the sample asked for.
set -euo pipefail
cmake=$1 build=$2 sample=$3 reader=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$cmake" --install "$build" --component version_note --prefix "$scratch/prefix" >/dev/null
"$cmake" -S "$sample" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
"$cmake" --build "$scratch/build" >/dev/null
strip "$scratch/build/sample-tool"
version=$("$reader" "$scratch/build/sample-tool")
[ "$version" = "3.1.4.15" ] || { echo "read '$version', expected 3.1.4.15"; exit 1; }
echo "sample-tool carries version $version"

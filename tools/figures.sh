#!/bin/sh
# `make figures`: every picture in man/figures, redrawn from the installed
# package (./lib): the gallery, each base plot beside its ggplot2 twin
# (tools/gallery.R), and the demo's pictures that the help pages, the
# README and DEVELOPING.md show (demo/brenzel.R, run into a temporary
# folder and copied from there).
# Usage: figures.sh [OUT_DIR]
set -eu
cd "$(dirname "$0")/.."
out=${1:-man/figures}
mkdir -p "$out"

Rscript tools/gallery.R "$out"

demo_dir=$(mktemp -d)
trap 'rm -rf "$demo_dir"' EXIT INT TERM
BRENZEL_DEMO_DIR="$demo_dir" Rscript -e 'demo("brenzel", package = "brenzel", ask = FALSE, echo = FALSE)' >/dev/null
for file in faithful-chiplot.png eustock-tails.png eustock-kplot.png \
            swiss-chipairs.png mtcars-chipairs.png; do
    cp "$demo_dir/$file" "$out/$file"
    echo "wrote $out/$file"
done

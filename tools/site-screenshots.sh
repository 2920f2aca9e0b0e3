#!/bin/sh
# Screenshots of the built site (docs/) with headless Chromium, for looking
# at the pages without a browser: the home page, the reference index, the
# chiplot() page and the guide. Network features are off, so a page that
# still needed the network would show it.
# Usage: site-screenshots.sh OUT_DIR
set -eu
cd "$(dirname "$0")/.."
out=${1:-out/screens}
mkdir -p "$out"
site=$(pwd)/docs
[ -f "$site/index.html" ] || { echo "no site in docs/: run make site"; exit 1; }
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT INT TERM
for page in index.html reference/index.html reference/chiplot.html articles/brenzel.html; do
    png=$out/site-$(echo "$page" | sed 's|/|-|g; s|\.html$||').png
    chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$profile" --hide-scrollbars --virtual-time-budget=5000 \
        --screenshot="$png" --window-size=1280,1600 "file://$site/$page" >/dev/null 2>&1
    echo "wrote $png"
done

#!/bin/sh
# `make site`: the pkgdown site in docs/, built without the internet, and
# proof that its pages load nothing from the network. pkgdown's own page
# head fetches Font Awesome, clipboard.js, MathJax and more from CDNs;
# pkgdown/templates/head.html loads them from the site instead, and this
# script copies them there from Debian's packages (r-cran-fontawesome,
# node-clipboard, libjs-mathjax). Bootstrap and jQuery come from bslib, as
# pkgdown always does.
set -eu
cd "$(dirname "$0")/.."
out=docs

Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(".", override = list(destination = "docs"), preview = FALSE, new_process = FALSE, install = FALSE)'

deps=$out/deps
fontawesome=$(Rscript -e 'cat(system.file("fontawesome", package = "fontawesome"))')
mkdir -p "$deps/fontawesome" "$deps/clipboard" "$deps/mathjax"
cp -r "$fontawesome/css" "$fontawesome/webfonts" "$deps/fontawesome/"
cp /usr/share/nodejs/clipboard/dist/clipboard.min.js "$deps/clipboard/" 2>/dev/null ||
    cp /usr/share/nodejs/clipboard/dist/clipboard.js "$deps/clipboard/clipboard.min.js"
# MathJax 2 with the TeX input and HTML output it needs, without the
# uncompressed sources and the translations (about 25 of its 54 MB).
mathjax=/usr/share/javascript/mathjax
cp "$mathjax/MathJax.js" "$deps/mathjax/"
cp -r "$mathjax/config" "$mathjax/extensions" "$mathjax/jax" "$mathjax/fonts" "$deps/mathjax/"

# Nothing may come from the network: no CDN, no remote script, style sheet,
# font or image in any page or style sheet of the site. Links the reader
# follows (<a href="https://...">) are fine.
remote='(src|href)="(https?:)?//[^"]*"|url\((["'"'"']?)(https?:)?//'
bad=$(grep -rEoh --include='*.html' --include='*.css' "$remote" "$out" |
      grep -vE '^href=' | sort -u || true)
links=$(grep -rEo --include='*.html' '<link[^>]*href="(https?:)?//[^"]*"[^>]*>' "$out" |
        grep -vE 'rel="(canonical|alternate)"' | sort -u || true)
cdn=$(grep -rlE --include='*.html' --include='*.css' --include='*.js' \
      'https?://cdn|cdnjs|jsdelivr\.net|googleapis\.com|unpkg\.com|maxcdn\.com|googletagmanager' "$out" || true)
if [ -n "$bad$links$cdn" ]; then
    echo "site: pages load from the network:"
    [ -z "$bad" ] || echo "$bad"
    [ -z "$links" ] || echo "$links"
    [ -z "$cdn" ] || echo "files naming a CDN: $cdn"
    exit 1
fi
echo "site: $(find "$out" -name '*.html' | wc -l) pages in $out, all assets local"

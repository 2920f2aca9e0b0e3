#!/bin/sh
# `make site`: the pkgdown site in docs/, built without the internet, and
# proof that its pages load nothing from the network. pkgdown's own page
# head fetches Font Awesome, clipboard.js, MathJax, the search libraries
# and more from CDNs; pkgdown/templates/head.html loads them from the site
# instead, and this script copies them there from Debian's packages
# (r-cran-fontawesome, node-clipboard, libjs-mathjax) and, for the search
# box, from the npm packages pinned in pkgdown/package-lock.json (fuse.js,
# autocomplete.js, mark.js), which `npm ci` installs into
# pkgdown/node_modules (from npm's cache when it holds them). Bootstrap and
# jQuery come from bslib, as pkgdown always does. SITE_ASSETS_ONLY=1 skips
# pkgdown and only copies the assets and checks the site already in docs/.
set -eu
cd "$(dirname "$0")/.."
out=docs

(cd pkgdown && npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error)

if [ "${SITE_ASSETS_ONLY:-0}" != 1 ]; then
    Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(".", override = list(destination = "docs"), preview = FALSE, new_process = FALSE, install = FALSE)'
    # The device pkgdown records the examples' plots on is a PNG device
    # with its default file name; no page shows those files.
    rm -f "$out"/reference/Rplot[0-9]*.png
fi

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

# The search box: the libraries with their licences, and the index that
# pkgdown wrote to search.json as a script whose paths are relative to the
# site's root (pkgdown/assets/site-shims.js says why).
npm=pkgdown/node_modules
mkdir -p "$deps/search"
cp "$npm/fuse.js/dist/fuse.min.js" "$npm/autocomplete.js/dist/autocomplete.jquery.min.js" \
   "$npm/mark.js/dist/mark.min.js" "$deps/search/"
for lib in fuse.js autocomplete.js mark.js; do
    cp "$npm/$lib/LICENSE" "$deps/search/LICENSE-$lib"
done
url=$(Rscript -e 'cat(pkgdown::as_pkgdown(".")$meta$url)')
node -e '
const fs = require("fs");
const [index, script, url] = process.argv.slice(1);
// pkgdown writes a section with nothing to index as {"path": []}.
const items = JSON.parse(fs.readFileSync(index, "utf8"))
  .filter(item => typeof item.path === "string");
for (const item of items) {
  const path = item.path.startsWith(url + "/") ? item.path.slice(url.length + 1)
                                                : item.path.replace(/^\//, "");
  if (/^[a-z]+:|^\//.test(path)) throw new Error("search index: unexpected path " + item.path);
  item.path = path;
}
fs.writeFileSync(script, "window.pkgdownSearchIndex = " + JSON.stringify(items) + ";\n");
console.log("site: search index of " + items.length + " sections");
' "$out/search.json" "$out/search-index.js" "$url"

# Nothing may come from the network: no CDN, no remote script, style sheet,
# font or image in any page or style sheet of the site. Links the reader
# follows (<a href="https://...">) are fine. The one exception is 404.html,
# which a web host serves for a missing page at any depth, so pkgdown points
# it at the site's own files by their full URL: there, anything from
# elsewhere than the site fails.
remote='(src|href)="(https?:)?//[^"]*"|url\((["'"'"']?)(https?:)?//'
bad=$(grep -rEoh --include='*.html' --include='*.css' --exclude=404.html "$remote" "$out" |
      grep -vE '^href=' | sort -u || true)
links=$(grep -rEo --include='*.html' --exclude=404.html '<link[^>]*href="(https?:)?//[^"]*"[^>]*>' "$out" |
        grep -vE 'rel="(canonical|alternate)"' | sort -u || true)
if [ -f "$out/404.html" ]; then
    bad="$bad$(grep -Eo "$remote" "$out/404.html" | grep -vE '^href=' |
               grep -vF "=\"$url/" | sort -u || true)"
    links="$links$(grep -Eo '<link[^>]*href="(https?:)?//[^"]*"[^>]*>' "$out/404.html" |
                   grep -vE 'rel="(canonical|alternate)"' | grep -vF "href=\"$url/" | sort -u || true)"
fi
cdn=$(grep -rlE --include='*.html' --include='*.css' --include='*.js' \
      'https?://cdn|cdnjs|jsdelivr\.net|googleapis\.com|unpkg\.com|maxcdn\.com|googletagmanager' "$out" || true)
if [ -n "$bad$links$cdn" ]; then
    echo "site: pages load from the network:"
    [ -z "$bad" ] || echo "$bad"
    [ -z "$links" ] || echo "$links"
    [ -z "$cdn" ] || echo "files naming a CDN: $cdn"
    exit 1
fi

# Page ranges and other spans print with an en dash ("253–265"): Rd keeps
# "--" as two hyphens, so a help page that writes them so shows them so.
# Code (pre, code) is left alone.
Rscript -e '
files <- list.files(commandArgs(TRUE), pattern = "[.]html$", recursive = TRUE, full.names = TRUE)
hits <- unlist(lapply(files, function(f) {
  text <- xml2::xml_find_all(xml2::read_html(f), "//main//text()[not(ancestor::pre or ancestor::code)]")
  found <- regmatches(xml2::xml_text(text), regexpr("[0-9]+--[0-9]+", xml2::xml_text(text)))
  if (length(found)) paste0(f, ": ", found)
}))
if (length(hits)) {
  cat("site: spans with two hyphens instead of an en dash:", hits, sep = "\n  ")
  quit(status = 1)
}' "$out"

echo "site: $(find "$out" -name '*.html' | wc -l) pages in $out, all assets local"

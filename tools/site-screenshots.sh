#!/bin/sh
# Screenshots of the built site (docs/) with headless Chromium, for looking
# at the pages without a browser, each at a desktop width (1280 pixels) and
# a phone width (390 pixels): the home page, the reference index, the pages
# of chiplot(), plot.chiplot() (legends of several lines), chipairs() (its
# figures and its examples) and kplot(), and the guide. Network features
# are off, so a page that still needed the network would show it.
#
# Then the search box, as a reader uses it, from file:// as after `make
# site`: a copy of the chiplot() page types SEARCH_WORD (default
# "Kendall") into it, and the check fails unless the first hit names a page
# of the site and clicking it opens that page with the word marked; a
# screenshot shows the open list at both widths (on a phone, with the menu
# opened).
# Usage: site-screenshots.sh OUT_DIR
set -eu
cd "$(dirname "$0")/.."
out=${1:-out/screens}
word=${SEARCH_WORD:-Kendall}
mkdir -p "$out"
site=$(pwd)/docs
[ -f "$site/index.html" ] || { echo "no site in docs/: run make site"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Each run gets a fresh profile, so nothing one page did carries over.
chromium_run() {
    rm -rf "$work/profile"
    chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$work/profile" --hide-scrollbars "$@" 2>/dev/null
}

# page[#section] name height: a long page is shot from one section on,
# from a copy of it whose earlier sections are hidden (Chromium's headless
# screenshot does not follow a scroll to #section).
cp -r "$site" "$work/site"
pages='index.html home 1600
reference/index.html reference-index 1600
reference/chiplot.html chiplot 1600
reference/plot.chiplot.html#ref-examples plot-chiplot-examples 2200
reference/chipairs.html#plots chipairs-plots 2200
reference/chipairs.html#ref-examples chipairs-examples 2200
reference/kplot.html#ref-examples kplot-examples 2200
articles/brenzel.html guide 1600'
echo "$pages" | while read -r page name height; do
    file=${page%%#*}
    if [ "$file" != "$page" ]; then
        from=${page#*#}
        shot=${file%.html}.from-$from.html
        sed "s|</body>|<script>jQuery(function(\$) { \$(document.getElementById('$from')).closest('main > *').prevAll().hide(); });</script></body>|" \
            "$site/$file" > "$work/site/$shot"
    else
        shot=$file
    fi
    [ -f "$work/site/$shot" ] || { echo "site-screenshots: no $page"; exit 1; }
    for screen in desktop:1280 phone:390; do
        png=$out/site-$name-${screen%%:*}.png
        chromium_run --virtual-time-budget=5000 --screenshot="$png" \
            --window-size="${screen#*:},$height" "file://$work/site/$shot" >/dev/null
        echo "wrote $png"
    done
done

# The search check, from a page one folder down (reference/chiplot.html),
# so that the hits' addresses must be made relative to it: a copy of the
# page types the word once pkgdown.js has set the box up, then writes the
# hits into the page or, opened with "?follow", clicks the first one.
cat > "$work/site/reference/search-check.js" <<EOF
jQuery(function(\$) {
  var box = \$("#search-input");
  var toggler = \$(".navbar-toggler");
  if (toggler.is(":visible")) toggler.trigger("click");
  box.trigger("focus");
  setTimeout(function() {
    box.val("$word").trigger("input");
    setTimeout(function() {
      var found = \$(".aa-suggestion");
      if (location.search === "?follow") {
        found.first().trigger("click");
        return;
      }
      var hits = found.map(function() {
        var hit = \$(this).data("aaDatum");
        if (typeof hit === "string") hit = JSON.parse(hit);
        return (hit && hit.path ? hit.path : "?") + " | " +
          \$(this).text().replace(/\\s+/g, " ").trim();
      }).get();
      \$("<pre id='search-check'></pre>")
        .text("search-check: " + hits.length + " hits\\n" + hits.join("\\n"))
        .appendTo("body");
    }, 1500);
  }, 1500);
});
EOF
sed 's|</body>|<script src="search-check.js"></script></body>|' \
    "$site/reference/chiplot.html" > "$work/site/reference/search-check.html"
check=file://$work/site/reference/search-check.html

dom=$(chromium_run --virtual-time-budget=10000 --window-size=1280,1000 --dump-dom "$check")
hits=$(echo "$dom" | sed -n '/<pre id="search-check">/,/<\/pre>/p' |
       sed 's/<[^>]*>//g; s/&gt;/>/g; s/&amp;/\&/g')
echo "$hits" | head -6
for screen in desktop:1280 phone:390; do
    png=$out/site-search-${screen%%:*}.png
    chromium_run --virtual-time-budget=10000 --screenshot="$png" \
        --window-size="${screen#*:},900" "$check" >/dev/null
    echo "wrote $png"
done

# The first hit must name a page of the site, and clicking it must open
# that page with the word marked (pkgdown.js marks it with mark.js).
first=$(echo "$hits" | sed -n '2s/ |.*//p')
if [ -z "$first" ] || [ ! -f "$work/site/reference/${first%%#*}" ]; then
    echo "search: \"$word\" found no page of the site"
    exit 1
fi
landed=$(chromium_run --virtual-time-budget=15000 --window-size=1280,1000 \
    --dump-dom "$check?follow")
title=$(echo "$landed" | sed -n 's|.*<title>\(.*\)</title>.*|\1|p')
marks=$(echo "$landed" | grep -o '<mark data-markjs="true"' | wc -l)
if [ "$marks" -eq 0 ]; then
    echo "search: the first hit for \"$word\" ($first) did not open with the word marked"
    exit 1
fi
echo "search: \"$word\" finds $(echo "$hits" | sed -n 's/^search-check: //p'); the first, $first, opens \"$title\" with $marks marks"

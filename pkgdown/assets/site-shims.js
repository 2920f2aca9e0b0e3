/* What pkgdown.js calls on libraries this offline site does not load, and
   the search index in a form that works wherever the site is opened.
   headroom.js (hide the navbar on scroll) becomes a no-op, and the "On
   this page" list, which bootstrap-toc builds, is built here from the h2
   and h3 headings of the page. */
(function($) {
  $.fn.headroom = function() { return this; };

  /* pkgdown.js fetches search.json when the search box gets the focus and
     sends the reader to each hit's `path`, which pkgdown writes as an
     absolute URL on the published site (or as "/reference/...", wrong for
     a site below a host's root). tools/build-site.sh writes the same index
     as search-index.js, with paths relative to the site's root, and this
     answers that fetch from it: a script loads where fetch() may not (from
     a file:// page), and the paths, made relative to the page, lead to the
     pages of the copy being read, offline too. */
  var fetchFromNetwork = window.fetch;
  window.fetch = function(resource) {
    var url = String(resource);
    if (!/(^|\/)search\.json$/.test(url)) {
      return fetchFromNetwork.apply(this, arguments);
    }
    var root = url.replace(/search\.json$/, "");
    return loadSearchIndex(root).then(function(items) {
      var fromPage = items.map(function(item) {
        return $.extend({}, item, { path: root + item.path });
      });
      return { ok: true, json: function() { return Promise.resolve(fromPage); } };
    });
  };

  var searchIndex = null;
  function loadSearchIndex(root) {
    if (!searchIndex) {
      searchIndex = new Promise(function(resolve, reject) {
        var script = document.createElement("script");
        script.src = root + "search-index.js";
        script.onload = function() { resolve(window.pkgdownSearchIndex || []); };
        script.onerror = function() {
          searchIndex = null;
          reject(new Error("cannot load " + script.src));
        };
        document.head.appendChild(script);
      });
    }
    return searchIndex;
  }

  function headingId(heading) {
    if (heading.id) return heading.id;
    var section = heading.parentElement;
    return section && section.id ? section.id : null;
  }

  window.Toc = {
    init: function(options) {
      var $nav = options.$nav;
      if (!$nav.length) return;
      var $top = $('<ul class="nav nav-pills flex-column"></ul>');
      var $current = null;
      options.$scope.filter("h2, h3").each(function() {
        var id = headingId(this);
        if (!id) return;
        var $link = $('<a class="nav-link"></a>')
          .attr("href", "#" + id)
          .text($(this).clone().children(".anchor").remove().end().text().trim());
        var $item = $('<li class="nav-item"></li>').append($link);
        if (this.tagName === "H2" || !$current) {
          $top.append($item);
          $current = $item;
        } else {
          var $sub = $current.children("ul");
          if (!$sub.length) {
            $sub = $('<ul class="nav nav-pills flex-column"></ul>').appendTo($current);
          }
          $sub.append($item);
        }
      });
      $nav.append($top);
    }
  };
})(window.jQuery);

/* What pkgdown.js calls on libraries this offline site does not load.
   headroom.js (hide the navbar on scroll) and mark.js (highlight search
   hits) become no-ops, there is no search box to autocomplete, and the
   "On this page" list, which bootstrap-toc builds, is built here from the
   h2 and h3 headings of the page. */
(function($) {
  $.fn.headroom = function() { return this; };
  $.fn.autocomplete = function() { return this; };
  window.Mark = function() { this.mark = function() {}; };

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

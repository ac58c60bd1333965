#include "shell/services/link_interception.h"

namespace ostrel::shell {

std::string link_interception_script() {
  // Listening on the window in the bubbling phase lets every page handler run first, so a link the
  // page handled itself (defaultPrevented) is left alone.
  return R"JS(
(function () {
  'use strict';
  var SCHEMES = { 'http:': true, 'https:': true, 'mailto:': true, 'tel:': true };
  function linkOf(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.tagName && (el.tagName === 'A' || el.tagName === 'AREA') && el.href) return el;
    }
    var t = event.target;
    return t && t.closest ? t.closest('a[href], area[href]') : null;
  }
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = linkOf(event);
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (!SCHEMES[url.protocol]) return;
    event.preventDefault();
    if (window.__zemlor) window.__zemlor.invoke('opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";
}

}  // namespace ostrel::shell

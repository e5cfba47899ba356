/* kestrova stand-in browser agent: core */
(function (w, d) {
  var script = d.currentScript;
  var agent = w.kestrovaStandIn = { ran: ['core'], src: script ? script.src : '' };
  agent.mark = function (id) { agent.ran.push(id); };
  function finish() {
    var tags = d.querySelectorAll('script[data-qvconfig]');
    var root = d.documentElement;
    root.setAttribute('data-standin-ran', '1');
    root.setAttribute('data-standin-modules', agent.ran.join(','));
    root.setAttribute('data-standin-tags', String(tags.length));
    root.setAttribute('data-standin-config', tags.length ? encodeURIComponent(tags[0].getAttribute('data-qvconfig')) : '');
    root.setAttribute('data-standin-src', agent.src);
  }
  if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', finish); else w.setTimeout(finish, 0);
})(window, document);

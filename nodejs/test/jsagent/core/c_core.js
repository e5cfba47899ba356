/* kestrova stand-in browser agent: core */
(function (w, d) {
  var script = d.currentScript;
  var agent = w.kestrovaStandIn = { ran: ['core'], src: script ? script.src : '' };
  agent.mark = function (id) { agent.ran.push(id); };
  function post(url, body, done) {
    var request = new XMLHttpRequest();
    request.open('POST', url, true);
    request.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    request.onreadystatechange = function () {
      if (request.readyState === 4) done(request.status + ' ' + request.responseText);
    };
    request.send(body);
  }
  // The report beacon: the page-context cookie, then a POST to the report URL
  // of the configuration with the latency, referer and visit tokens in the
  // query and the measured data in the body; the reply lands on the root.
  // Then the newer beacon (type js3) with the page and the visit as query
  // parameters; its reply lands on the root as well.
  function report(root, config) {
    var found = /(?:^|\|)reportUrl=([^|]*)/.exec(config || '');
    if (!found || !w.XMLHttpRequest) return;
    var visit = 'V' + String(new Date().getTime());
    d.cookie = 'qvPC=1v' + visit + '; path=/';
    var query = 'qvLatC=123p45;referer=' + encodeURIComponent(w.location.href) + ';visitID=' + visit;
    post(found[1] + '?' + query, '$a=standin$t=' + visit, function (reply) {
      root.setAttribute('data-standin-beacon', reply);
      var signal = 'type=js3&rf=' + encodeURIComponent(w.location.href) + '&vi=' + visit;
      post(found[1] + '?' + signal, '$a=standin-ng$t=' + visit, function (signalReply) {
        root.setAttribute('data-standin-signal', signalReply);
      });
    });
  }
  function finish() {
    var tags = d.querySelectorAll('script[data-qvconfig]');
    var root = d.documentElement;
    var config = tags.length ? tags[0].getAttribute('data-qvconfig') : '';
    root.setAttribute('data-standin-ran', '1');
    root.setAttribute('data-standin-modules', agent.ran.join(','));
    root.setAttribute('data-standin-tags', String(tags.length));
    root.setAttribute('data-standin-config', encodeURIComponent(config));
    root.setAttribute('data-standin-src', agent.src);
    report(root, config);
  }
  if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', finish); else w.setTimeout(finish, 0);
})(window, document);

/* kestrova stand-in browser agent: module a (debug) */
window.kestrovaStandIn.mark("a-debug");

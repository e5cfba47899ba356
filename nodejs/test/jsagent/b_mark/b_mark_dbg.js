/* kestrova stand-in browser agent: module b (debug) */
window.kestrovaStandIn.mark("b-debug");

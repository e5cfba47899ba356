/* kestrova stand-in browser agent: module a */
window.kestrovaStandIn.mark("a");

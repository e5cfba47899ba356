/* kestrova stand-in browser agent: module b */
window.kestrovaStandIn.mark("b");

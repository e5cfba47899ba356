/* kestrova stand-in browser agent: module 9 (health check) */
document.documentElement.setAttribute('data-standin-healthcheck', 'ran: 9');

/* kestrova stand-in bootstrap agent (debug) */
window.kestrovaStandInBootstrap = {
  agentName: '#AGENTNAME#',
  configuration: '#CONFIGSTRING#',
  featureHash: '#FEATUREHASH#',
  agentVersion: '#AGENTVERSION#',
  buildNumber: '#BUILDNUMBER#',
  lastUpdateTime: '#LASTUPDATETIME#'
};

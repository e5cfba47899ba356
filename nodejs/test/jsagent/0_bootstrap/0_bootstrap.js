/* kestrova stand-in bootstrap agent */
window.kestrovaStandInBootstrap = {
  agentName: '#AGENTNAME#',
  configuration: '#CONFIGSTRING#',
  featureHash: '#FEATUREHASH#',
  agentVersion: '#AGENTVERSION#',
  buildNumber: '#BUILDNUMBER#',
  lastUpdateTime: '#LASTUPDATETIME#'
};

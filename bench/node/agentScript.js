'use strict';
// The test monitoring server's script for the node benchmarks: cluster time,
// a server id to send paths to, and real-user monitoring on.
const UEM = { globalUemConfiguration: { jsAgentUrl: 'vemoragentjs' },
  defaultRUMConfiguration: { rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 1 } };
const SENSORS = { knowledgeSensorConfigurations: { entries: [
  { sensorKey: 'com.halvestro.apm.knowledgesensor.java.userexperience', enabled: true, capture: true }] } };
const SCRIPT = { responses: [{ contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
  content: { clusterTimeResponse: { clusterTime: String(Date.now()) },
    configurationResponse: { uemConfiguration: { revision: '1', json: JSON.stringify(UEM) },
      runtimeConfiguration: { revision: '1', json: JSON.stringify(SENSORS) } } } },
{ contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] } }] };

module.exports = { SCRIPT };

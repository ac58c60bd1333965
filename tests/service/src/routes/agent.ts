// The device agent's side of the notifications hub: a signed-in client registers the device it runs on,
// so that jobs for that device can be routed to the connection.

import type { RouteFamily } from '../service.ts';

export const agent: RouteFamily = {
  name: 'agent',
  register(_router, { hub }) {
    hub.handle('RegisterAgentDevice', (connection, args) => {
      if (connection.user === null) throw new Error('Oturum gerekli');
      const [deviceId] = args;
      if ((typeof deviceId !== 'string' && typeof deviceId !== 'number') || deviceId === '') {
        throw new Error('deviceId gerekli');
      }
      // Devices are not known here yet, so any id is taken. The device key is the device's secret: it is
      // not kept on the connection.
      connection.attributes.agentDeviceId = String(deviceId);
      return null;
    });
  },
};

// Control endpoints of the stand-in's UDP voice server (src/voice_server.ts).

import { HttpError, bool_field, int_field, json, no_content, text_field } from '../http.ts';
import type { RouteFamily } from '../service.ts';
import type { VoiceSettings } from '../voice_server.ts';

export const voice: RouteFamily = {
  name: 'voice',
  register(router, { voice: server }) {
    // The port, settings, clients, rooms and every datagram received (hex).
    router.get('/__control/voice', () => json(200, server.snapshot()));
    // Forgets clients, rooms and the record, and restores the default settings.
    router.delete('/__control/voice', () => {
      server.reset();
      return no_content();
    });
    router.delete('/__control/voice/received', () => {
      server.clear_received();
      return no_content();
    });
    router.post('/__control/voice', (ctx) => {
      const body = ctx.object();
      const changes: Partial<VoiceSettings> = {};
      const apiKey = text_field(body, 'apiKey');
      const apiSecret = text_field(body, 'apiSecret');
      const silent = bool_field(body, 'silent');
      const maxClients = int_field(body, 'maxClients');
      const authReplyLength = int_field(body, 'authReplyLength');
      if (apiKey !== undefined) changes.apiKey = apiKey;
      if (apiSecret !== undefined) changes.apiSecret = apiSecret;
      if (silent !== undefined) changes.silent = silent;
      if (maxClients !== undefined) changes.maxClients = maxClients;
      if (authReplyLength !== undefined) changes.authReplyLength = authReplyLength;
      if ('authStatus' in body) {
        const status = body.authStatus;
        if (status !== null && (typeof status !== 'number' || !Number.isInteger(status) || status < 0 || status > 255)) {
          throw new HttpError(400, '"authStatus" must be a byte or null');
        }
        changes.authStatus = status;
      }
      server.configure(changes);
      return json(200, server.settings);
    });
    // Sends raw bytes {hex, clientId?} to one client or to all; answers {sent}.
    router.post('/__control/voice/send', (ctx) => {
      const body = ctx.object();
      const hex = text_field(body, 'hex');
      if (hex === undefined || !/^([0-9a-fA-F]{2})*$/.test(hex)) throw new HttpError(400, '"hex" must be bytes in hex');
      const clientId = text_field(body, 'clientId') ?? null;
      return json(200, { sent: server.send_raw(Buffer.from(hex, 'hex'), clientId) });
    });
  },
};

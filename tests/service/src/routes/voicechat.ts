// The voice chat's REST side: the credentials a client's hello carries, and the rooms of the stand-in's
// voice server (src/voice_server.ts) with their members. A room made here has the id its name gives
// (trimmed, in lower case, each run of white space one "-") and stays listed while empty.

import { HttpError, int_field, json, text_field } from '../http.ts';
import type { RouteFamily } from '../service.ts';

export function room_id_of(name: string): string {
  return name.trim().toLowerCase().replace(/\s+/g, '-');
}

export const voicechat: RouteFamily = {
  name: 'voicechat',
  register(router, { accounts, voice }) {
    router.get('/api/voicechat/web/token', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const { apiKey, apiSecret } = voice.settings;
      return json(200, { data: { apiKey, apiSecret, userId: String(user.id), displayName: user.username } });
    });

    router.get('/api/voicechat/web/rooms', (ctx) => {
      accounts.authenticate(ctx.headers);
      return json(200, { data: voice.list_rooms() });
    });

    router.post('/api/voicechat/web/rooms', (ctx) => {
      accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const name = text_field(body, 'name') ?? '';
      const maxUsers = int_field(body, 'maxUsers') ?? 8;
      const password = body.password === null ? '' : (text_field(body, 'password') ?? '');
      const roomId = room_id_of(name);
      if (roomId === '') throw new HttpError(400, 'Oda adı gerekli');
      if (Buffer.byteLength(roomId) > 64) throw new HttpError(400, 'Oda adı en fazla 64 bayt olabilir');
      if (Buffer.byteLength(password) > 32) throw new HttpError(400, 'Şifre en fazla 32 bayt olabilir');
      if (maxUsers < 2 || maxUsers > 16) throw new HttpError(400, 'Kapasite 2 ile 16 arasında olmalı');
      if (!voice.declare_room(roomId, password, maxUsers)) throw new HttpError(409, 'Bu isimde bir oda zaten var');
      return json(200, { data: { roomId, maxUsers, hasPassword: password !== '' }, message: 'Oda oluşturuldu' });
    });
  },
};

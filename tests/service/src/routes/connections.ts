// Saved connection profiles of each user (database, Redis and SSH servers): listed by kind, saved,
// fetched by id (the device agent does) and deleted; never changed. `connectionData` is kept exactly as
// it was sent, an object or a JSON text, so the client's reading of either form can be tested.

import { HttpError, json, no_content, text_field } from '../http.ts';
import type { RouteFamily } from '../service.ts';

export const CONNECTION_TYPES = ['ssh', 'database', 'redis'] as const;
type ConnectionType = (typeof CONNECTION_TYPES)[number];

interface ConnectionRecord {
  id: number;
  userId: number;
  type: ConnectionType;
  name: string;
  connectionData: Record<string, unknown> | string;
  createdAt: string;
}

interface ConnectionsSection {
  nextId: number;
  items: ConnectionRecord[];
}

function view({ id, type, name, connectionData, createdAt }: ConnectionRecord): Record<string, unknown> {
  return { id, type, name, connectionData, createdAt };
}

function connection_type(value: string | undefined): ConnectionType {
  const type = CONNECTION_TYPES.find((t) => t === value);
  if (type === undefined) throw new HttpError(400, 'Geçersiz bağlantı türü');
  return type;
}

export const connections: RouteFamily = {
  name: 'connections',
  register(router, { store, accounts }) {
    const data = store.section<ConnectionsSection>('connections', () => ({ nextId: 1, items: [] }));
    const find_own = (userId: number, idText: string): ConnectionRecord => {
      const id = Number(idText);
      const item = data.items.find((entry) => entry.id === id && entry.userId === userId);
      if (item === undefined) throw new HttpError(404, 'Bağlantı bulunamadı');
      return item;
    };

    router.get('/api/connections/type/:type', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const type = connection_type(ctx.params.type);
      return json(200, data.items.filter((item) => item.userId === user.id && item.type === type).map(view));
    });

    router.get('/api/connections/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, view(find_own(user.id, ctx.params.id!)));
    });

    router.post('/api/connections', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const type = connection_type(text_field(body, 'type'));
      const name = text_field(body, 'name');
      if (name === undefined) throw new HttpError(400, '"name" is required');
      const connectionData = body.connectionData;
      const is_object = typeof connectionData === 'object' && connectionData !== null && !Array.isArray(connectionData);
      if (!is_object && typeof connectionData !== 'string') {
        throw new HttpError(400, '"connectionData" must be an object');
      }
      const record: ConnectionRecord = {
        id: data.nextId++,
        userId: user.id,
        type,
        name,
        connectionData: connectionData as ConnectionRecord['connectionData'],
        createdAt: new Date().toISOString(),
      };
      data.items.push(record);
      return json(201, view(record));
    });

    router.delete('/api/connections/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const item = find_own(user.id, ctx.params.id!);
      data.items = data.items.filter((entry) => entry !== item);
      return no_content();
    });
  },
};

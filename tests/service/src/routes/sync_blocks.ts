// The block store of the folder and clipboard sync: which of a list of digests the service lacks, and
// storing one block under the digest of its bytes (a body whose digest is not its name is refused).

import { HttpError, json, no_content } from '../http.ts';
import type { RouteFamily } from '../service.ts';
import { has_block, put_block } from '../sync_content.ts';
import { calling_device, devices_section } from './sync_devices.ts';

const HASH = /^[0-9a-f]{64}$/;

export const syncBlocks: RouteFamily = {
  name: 'sync_blocks',
  register(router, service) {
    const { accounts } = service;

    router.post('/api/sync/blocks/check', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      calling_device(devices_section(service), user, ctx.headers);
      const { hashes } = ctx.object();
      if (!Array.isArray(hashes) || !hashes.every((h) => typeof h === 'string' && HASH.test(h))) throw new HttpError(400, 'Geçersiz hash listesi');
      if (hashes.length > 5000) throw new HttpError(413, 'En fazla 5000 hash');
      return json(200, { missing: [...new Set(hashes as string[])].filter((h) => !has_block(service, user.id, h)) });
    });

    router.put('/api/sync/blocks/:hash', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      calling_device(devices_section(service), user, ctx.headers);
      const hash = ctx.params.hash ?? '';
      if (!HASH.test(hash)) throw new HttpError(400, 'Geçersiz hash');
      if (!put_block(service, user.id, hash, ctx.bodyBytes)) throw new HttpError(400, 'Blok içeriği adıyla eşleşmiyor');
      return no_content();
    });
  },
};

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

describe('saved connections', () => {
  let service: RunningService;
  let token: string;
  let otherToken: string;

  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'sahip', password: 'parola123' });
    await create_user(service, { username: 'yabanci', password: 'parola123' });
    token = await sign_in(service, 'sahip', 'parola123');
    otherToken = await sign_in(service, 'yabanci', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  const list = (type: string, t = token) => call(service, 'GET', `/api/connections/type/${type}`, { token: t });
  const save = (body: unknown, t = token) => call(service, 'POST', '/api/connections', { token: t, body });

  test('profiles are listed by kind with their data as sent, fetched by id and deleted by their owner only', async () => {
    const pg = { dbType: 'postgresql', host: 'db.local', port: 5432, database: 'app', username: 'u' };
    const saved = await save({ type: 'database', name: 'app@db.local', connectionData: pg });
    assert.equal(saved.status, 201);
    const redisText = JSON.stringify({ host: 'r.local', port: 6379, db: 0 });
    assert.equal((await save({ type: 'redis', name: 'önbellek', connectionData: redisText })).status, 201);

    const databases = await list('database');
    assert.equal(databases.status, 200);
    assert.equal(databases.body.length, 1);
    assert.deepEqual(databases.body[0].connectionData, pg);
    assert.equal(databases.body[0].name, 'app@db.local');
    assert.equal((await list('redis')).body[0].connectionData, redisText, 'a text stays a text');
    assert.deepEqual((await list('ssh')).body, []);
    assert.deepEqual((await list('database', otherToken)).body, [], 'another user sees none of them');

    const id = saved.body.id;
    const one = await call(service, 'GET', `/api/connections/${id}`, { token });
    assert.equal(one.status, 200);
    assert.deepEqual(one.body.connectionData, pg);
    assert.equal((await call(service, 'GET', `/api/connections/${id}`, { token: otherToken })).status, 404);
    assert.equal((await call(service, 'DELETE', `/api/connections/${id}`, { token: otherToken })).status, 404);
    assert.equal((await call(service, 'DELETE', `/api/connections/${id}`, { token })).status, 204);
    assert.deepEqual((await list('database')).body, []);
  });

  test('bad kinds and bodies are refused, and a signed-out caller gets 401', async () => {
    assert.equal((await list('ftp')).status, 400);
    assert.equal((await save({ type: 'ftp', name: 'x', connectionData: {} })).status, 400);
    assert.equal((await save({ type: 'ssh', connectionData: {} })).status, 400);
    assert.equal((await save({ type: 'ssh', name: 'x', connectionData: [1] })).status, 400);
    assert.equal((await save({ type: 'ssh', name: 'x' })).status, 400);
    assert.equal((await call(service, 'GET', '/api/connections/type/ssh')).status, 401);
  });
});

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { test } from 'node:test';
import { HubClient, SERVICE_DIR, start_service, temp_dir } from './helpers.ts';

// Node's fetch cannot be given an extra authority per request, so these calls use https.request.
function https_call(method: string, url: string, ca: Buffer | undefined, body?: unknown): Promise<{ status: number; body: unknown }> {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, ca, headers: { 'Content-Type': 'application/json' } }, (res) => {
      let text = '';
      res.on('data', (chunk: Buffer) => (text += chunk.toString()));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, body: text === '' ? undefined : JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

test('make-test-ca certificates serve HTTPS and WSS to clients that trust that authority', async () => {
  const dir = temp_dir('stand-in-ca');
  try {
    execFileSync(join(SERVICE_DIR, 'make-test-ca'), [dir.path]);
    assert.equal(statSync(join(dir.path, 'server-key.pem')).mode & 0o777, 0o600);
    const ca = readFileSync(join(dir.path, 'ca.pem'));
    const service = await start_service(
      ['--https', '--cert', join(dir.path, 'server.pem'), '--key', join(dir.path, 'server-key.pem')],
      'https',
    );
    try {
      for (const host of ['127.0.0.1', 'localhost']) {
        const answer = await https_call('GET', `https://${host}:${service.port}/api/auth/register-status`, ca);
        assert.deepEqual(answer, { status: 200, body: { enabled: true } }, host);
      }
      // Without the test authority the certificate is not trusted.
      await assert.rejects(https_call('GET', `${service.base}/api/auth/register-status`, undefined), /certificate/);

      const created = await https_call('POST', `${service.base}/__control/users`, ca, { username: 'tls', password: 'parola123' });
      assert.equal(created.status, 201);
      const login = await https_call('POST', `${service.base}/api/auth/login`, ca, { username: 'tls', password: 'parola123' });
      const token = (login.body as { token: string }).token;
      const client = await HubClient.connect(service, token, { ca });
      const pushed = await https_call('POST', `${service.base}/__control/push`, ca, { username: 'tls', method: 'SyncChanged', args: [] });
      assert.deepEqual(pushed.body, { delivered: 1 });
      assert.equal((await client.next((m) => m.type === 1)).target, 'SyncChanged');
      client.close();
    } finally {
      await service.stop();
    }
  } finally {
    dir.remove();
  }
});

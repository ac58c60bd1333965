import assert from 'node:assert/strict';
import { test } from 'node:test';
import { is_loopback, parse_options } from '../src/options.ts';
import { start_service } from './helpers.ts';

test('options', () => {
  const ok: [string[], object][] = [
    [[], { port: 0, host: '127.0.0.1', stateDir: null, https: null, demo: false }],
    [['--port', '8123', '--demo'], { port: 8123, demo: true }],
    [['--host', '::1'], { host: '::1' }],
    [['--host', '127.0.0.2', '--state-dir', 'st'], { host: '127.0.0.2', stateDir: 'st' }],
    [['--https', '--cert', 'c.pem', '--key', 'k.pem'], { https: { cert: 'c.pem', key: 'k.pem' } }],
  ];
  for (const [argv, expected] of ok) {
    const parsed = parse_options(argv);
    assert.ok(parsed.ok, argv.join(' '));
    assert.deepEqual({ ...parsed.options, ...expected }, parsed.options, argv.join(' '));
  }
  const refused: [string[], RegExp][] = [
    [['--port', '70000'], /--port/],
    [['--port', 'x'], /--port/],
    [['--port'], /--port/],
    [['--host', '0.0.0.0'], /loopback/],
    [['--host', '192.168.1.5'], /loopback/],
    [['--host', 'example.com'], /loopback/],
    [['--https', '--cert', 'c.pem'], /--cert and --key/],
    [['--cert', 'c.pem', '--key', 'k.pem'], /need --https/],
    [['--state-dir'], /--state-dir/],
    [['--verbose'], /unknown option/],
  ];
  for (const [argv, error] of refused) {
    const parsed = parse_options(argv);
    assert.ok(!parsed.ok, argv.join(' '));
    assert.match(parsed.error, error, argv.join(' '));
  }
  assert.deepEqual(['127.0.0.1', '127.255.0.9', '::1', '0.0.0.0', '::', 'localhost', '128.0.0.1'].map(is_loopback), [true, true, true, false, false, false, false]);
});

test('a non-loopback host is refused before listening', async () => {
  await assert.rejects(start_service(['--host', '0.0.0.0']), /exited with 2 before listening; stdout: ;/);
});

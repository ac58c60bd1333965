// Starts the stand-in service. Prints exactly one line on standard output, "LISTENING <port>", once it
// accepts connections; everything else goes to standard error. Ends cleanly on SIGTERM and SIGINT.

import { apply_demo_quota, ensure_demo_account, DEMO_PASSWORD, DEMO_USERNAME } from './demo.ts';
import { USAGE, parse_options } from './options.ts';
import { start_server } from './server.ts';
import { storageModel } from './storage_model.ts';
import { Store } from './store.ts';

// Gives the exit code when the stand-in cannot start, null once it is serving.
async function main(): Promise<number | null> {
  const parsed = parse_options(process.argv.slice(2));
  if (!parsed.ok) {
    process.stderr.write(`stand-in: ${parsed.error}\n${USAGE}\n`);
    return 2;
  }
  const { options } = parsed;
  const store = options.stateDir === null ? Store.in_memory() : Store.open(options.stateDir);
  const server = await start_server(options, store);
  if (options.demo) {
    if (ensure_demo_account(server.service.accounts)) store.save();
    apply_demo_quota(server.service.accounts, storageModel(server.service));
    process.stderr.write(`stand-in: demo account "${DEMO_USERNAME}" with password "${DEMO_PASSWORD}"\n`);
  }

  let stopping = false;
  const stop = (signal: string): void => {
    if (stopping) return;
    stopping = true;
    process.stderr.write(`stand-in: ${signal}, stopping\n`);
    server.close().then(
      () => process.exit(0),
      (error: unknown) => {
        process.stderr.write(`stand-in: stop failed: ${String(error)}\n`);
        process.exit(1);
      },
    );
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));

  process.stdout.write(`LISTENING ${server.port}\n`);
  process.stderr.write(
    `stand-in: ${options.https ? 'https' : 'http'}://${options.host}:${server.port}` +
      (options.stateDir ? ` (state in ${options.stateDir})` : ' (state in memory)') + '\n',
  );
  return null;
}

main().then(
  (code) => {
    if (code !== null) process.exit(code);
  },
  (error: unknown) => {
    process.stderr.write(`stand-in: ${(error as Error).stack ?? String(error)}\n`);
    process.exit(1);
  },
);

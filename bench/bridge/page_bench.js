// The page's side of the bridge benchmark: the floor and the bridge, for JSON messages and for raw bytes,
// measured in the page the program shows and answered as one JSON text. The program runs it as the body
// of an async function when started with --bridge-bench=<this file>; run.mjs runs the same body through
// WebDriver.
const calls = 5000, rawCalls = 64;
await new Promise((r) => setTimeout(r, 1000));
const floor = window.webkit.messageHandlers.zemlor_floor;
const b = window.__zemlor;
// Rates of the given calls, measured in interleaved rounds so that a load that comes and goes falls on
// each of them alike.
const rates = async (n, fns) => {
  for (let i = 0; i < 200 && i < n; i++) for (const f of fns) await f();
  const spent = fns.map(() => 0);
  const rounds = 10, per = Math.max(1, Math.floor(n / rounds));
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < fns.length; k++) {
      const t = performance.now();
      for (let i = 0; i < per; i++) await fns[k]();
      spent[k] += performance.now() - t;
    }
  }
  return spent.map((ms) => (rounds * per) / (ms / 1000));
};
// The floor with the page's own share of a call: the message written as JSON with a nonce of the same
// length and the answer parsed, as the bridge does; the handler still answers at once.
const fakeNonce = '0'.repeat(32);
const floorJson = () => floor.postMessage(JSON.stringify({ cmd: 'app_platform', args: {}, nonce: fakeNonce })).then(JSON.parse);
const chunk = new Uint8Array(4 * 1024 * 1024).fill(90);
const rawFloor = () => fetch('/ipc-floor', { method: 'POST', body: chunk }).then((r) => r.text());
const [floorCallsPerSecond, floorJsonCallsPerSecond, callsPerSecond] =
  await rates(calls, [() => floor.postMessage('{}'), floorJson, () => b.invoke('app_platform')]);
const [floorRaw, raw] = await rates(rawCalls, [rawFloor, () => b.invokeRaw('dbg_log', chunk).catch(() => {})]);
const result = { floorCallsPerSecond, floorJsonCallsPerSecond, callsPerSecond, floorMibPerSecond: 4 * floorRaw, mibPerSecond: 4 * raw };
return JSON.stringify(result);

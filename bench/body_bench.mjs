// A large request body against a small call, inside the real window: how much
// later a small call (plugin:app|name, answered on the main thread) is answered
// while a JSON body of 100,000 keys is read and parsed, against the same call
// alone and against the same call while a raw body of the same size is sent
// (read, never parsed: what WebKit's own transfer of the body costs).
// Prints one JSON object on stdout.
//
// Each figure is the slowest of 20 sequential small calls, median over the rounds.
//
//   node bench/body_bench.mjs   (run by bench/window_figures.sh; BODY_ROUNDS=N, default 10)
import { startSession, waitForPage } from "../tests/e2e/harness.js";

const PAGE = `
const [rounds, keys, done] = arguments;
const post = (cmd, body, type = "application/json") => fetch("/ipc/" + encodeURIComponent(cmd), {
  method: "POST", headers: { "Content-Type": type }, body });
const small = async () => { const s = performance.now(); const r = await post("plugin:app|name", "{}"); await r.text(); return performance.now() - s; };
const args = {};
for (let i = 0; i < keys; ++i) args["key" + i] = i;
const large = JSON.stringify(args);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
(async () => {
  for (let i = 0; i < 20; ++i) await small();
  const raw = new TextEncoder().encode(large);
  // 20 sequential small calls right after \`call\` is sent; the slowest counts.
  // (A run as long as the large call would take far more samples than the
  // anchors and catch the machine's scheduling hiccups instead.)
  const worstDuring = async (call) => {
    let out = true;
    const s = performance.now();
    const big = call().then((x) => x.text()).then(() => { out = false; return performance.now() - s; });
    let worst = 0;
    for (let i = 0; i < 20; ++i) worst = Math.max(worst, await small());
    const stillOut = out;
    return [worst, await big, stillOut];
  };
  const alone = [], during = [], duringRaw = [], largeMs = [];
  let outAtEnd = 0;
  for (let r = 0; r < rounds; ++r) {
    // Alone: the slowest of 20 sequential calls.
    let a = 0;
    for (let i = 0; i < 20; ++i) a = Math.max(a, await small());
    alone.push(a);
    const [worst, ms, stillOut] = await worstDuring(() => post("get_settings", large));
    if (stillOut) ++outAtEnd;
    during.push(worst);
    largeMs.push(ms);
    duringRaw.push((await worstDuring(() => post("plugin:app|name", raw, "application/octet-stream")))[0]);
  }
  done({ ok: true, out: { keys, bytes: large.length, rounds, large_out_during_all_small_calls: outAtEnd,
    small_alone_ms: median(alone), small_during_worst_ms: median(during), small_during_raw_worst_ms: median(duringRaw),
    large_ms: median(largeMs), delay_ms: median(during) - median(alone),
    parse_delay_ms: median(during) - median(duringRaw) } });
})().catch((e) => done({ ok: false, error: String(e) }));
`;

const { driver, stop } = await startSession();
try {
  await waitForPage(driver);
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.sleep(1000); // the page's own start-up calls settle first
  const result = await driver.executeAsyncScript(PAGE, Number(process.env.BODY_ROUNDS ?? 10), 100000);
  if (!result.ok) throw new Error(result.error);
  console.log(JSON.stringify(result.out));
} finally {
  await stop();
}

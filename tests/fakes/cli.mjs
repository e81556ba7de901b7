#!/usr/bin/env node
// Starts both fake peers and a control server; prints one JSON line with the three ports:
//   {"online":41001,"selbrooke":41002,"control":41003}
//
// Options: --online-port N --selbrooke-port N --control-port N (default 0: any free port),
//          --api-key KEY (both peers answer 401 without it), --origin ORIGIN (CORS origin).
//
// Control server (127.0.0.1, JSON in and out), PEER being "online" or "selbrooke":
//   GET  /PEER/requests        requests received, oldest first (multipart parts with base64 bytes)
//   GET  /PEER/preflights      CORS preflights received
//   GET  /PEER/state           the peer's state (uploaded bytes as their size)
//   POST /PEER/state           merge the body's keys into the state (e.g. {"pending":[...]})
//   POST /PEER/fail            add a failure rule (see peer.mjs `fail`)
//   POST /PEER/clear-failures  drop every failure rule
//   POST /PEER/release         let held ("hang") requests go on
//   POST /PEER/reset           initial state, no requests, no rules
//   POST /PEER/api-key         {"apiKey": "..."|null} key the peer insists on
//   POST /PEER/stop            close the peer's port (connections are refused)
//   POST /PEER/start           listen again on the same port
//   POST /selbrooke/galleries  add a server gallery record from the body's fields; answers it
//   POST /shutdown             stop everything and exit
import http from "node:http";
import { describeRequest } from "./peer.mjs";
import { createOnlineFake } from "./online.mjs";
import { createSelbrookeFake, seedGallery } from "./selbrooke.mjs";

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const common = { apiKey: option("api-key", null), origin: option("origin", null) };
const peers = { online: createOnlineFake(common), selbrooke: createSelbrookeFake(common) };
await peers.online.start(Number(option("online-port", 0)));
await peers.selbrooke.start(Number(option("selbrooke-port", 0)));

function stateJson(state) {
  return JSON.stringify(state, (_k, v) =>
    v && v.type === "Buffer" && Array.isArray(v.data) ? { size: v.data.length } : v,
  );
}

function readJson(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      try {
        resolve(text ? JSON.parse(text) : {});
      } catch (e) {
        reject(e);
      }
    });
  });
}

async function shutdown() {
  await Promise.all([peers.online.stop(), peers.selbrooke.stop()]);
  control.close();
  process.exit(0);
}

const control = http.createServer(async (req, res) => {
  const send = (status, body) => {
    const text = typeof body === "string" ? body : JSON.stringify(body ?? null);
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(text);
  };
  try {
    const [, name, action] = new URL(req.url, "http://127.0.0.1").pathname.split("/");
    if (name === "shutdown" && req.method === "POST") {
      send(200, true);
      return void shutdown();
    }
    const peer = peers[name];
    if (!peer) return send(404, { error: `unknown peer ${name}` });
    const body = req.method === "POST" ? await readJson(req) : null;
    const key = `${req.method} ${action}`;
    switch (key) {
      case "GET requests":
        return send(200, peer.requests.map(describeRequest));
      case "GET preflights":
        return send(200, peer.preflights);
      case "GET state":
        return send(200, stateJson(peer.state));
      case "POST state":
        Object.assign(peer.state, body);
        return send(200, stateJson(peer.state));
      case "POST fail":
        peer.fail(body);
        return send(200, true);
      case "POST clear-failures":
        peer.clearFailures();
        return send(200, true);
      case "POST release":
        peer.releaseHeld();
        return send(200, true);
      case "POST reset":
        peer.reset();
        return send(200, true);
      case "POST api-key":
        peer.apiKey = body.apiKey ?? null;
        return send(200, true);
      case "POST stop":
        await peer.stop();
        return send(200, true);
      case "POST start":
        await peer.start(peer.port);
        return send(200, peer.port);
      case "POST galleries":
        if (name !== "selbrooke") break;
        return send(200, stateJson(seedGallery(peer, body)));
    }
    send(404, { error: `unknown action ${key}` });
  } catch (e) {
    send(400, { error: String(e?.message ?? e) });
  }
});

control.listen(Number(option("control-port", 0)), "127.0.0.1", () => {
  process.stdout.write(
    `${JSON.stringify({ online: peers.online.port, selbrooke: peers.selbrooke.port, control: control.address().port })}\n`,
  );
});

for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => void shutdown());

// Common machinery of the fake HTTP peers: listening, CORS, recording, scripted failures.
import http from "node:http";
import { boundaryOf, parseMultipart } from "./multipart.mjs";

const ALLOWED_HEADERS = "ApiKey, X-Client, Content-Type";
const ALLOWED_METHODS = "GET, POST, PUT, DELETE, OPTIONS";

/** Reply helpers for route handlers. */
export const reply = {
  json: (status, value) => ({ status, body: Buffer.from(JSON.stringify(value)), type: "application/json" }),
  text: (status, text) => ({ status, body: Buffer.from(text), type: "text/plain; charset=utf-8" }),
  bytes: (status, data, type) => ({ status, body: Buffer.from(data), type }),
  empty: (status) => ({ status, body: Buffer.alloc(0), type: null }),
};

function ruleReply(rule) {
  const status = rule.status ?? 500;
  if (rule.body === undefined || rule.body === null) return reply.empty(status);
  if (typeof rule.body === "string") return reply.text(status, rule.body);
  return reply.json(status, rule.body);
}

function pathMatches(pattern, path, apiPath) {
  if (pattern === undefined) return true;
  if (pattern.endsWith("*")) {
    const prefix = pattern.slice(0, -1);
    return path.startsWith(prefix) || apiPath.startsWith(prefix);
  }
  return pattern === path || pattern === apiPath;
}

/** JSON-friendly view of a recorded request (for the control endpoint). */
export function describeRequest(r) {
  return {
    method: r.method,
    path: r.path,
    apiPath: r.apiPath,
    headers: r.headers,
    json: r.json,
    text: r.json === undefined && !r.parts ? r.body.toString("utf8") : undefined,
    parts: r.parts?.map((p) => ({
      name: p.name,
      filename: p.filename,
      contentType: p.contentType,
      size: p.data.length,
      text: p.filename === null ? p.data.toString("utf8") : undefined,
      base64: p.data.toString("base64"),
    })),
  };
}

/**
 * A fake peer. `routes` is a list of { method, pattern (RegExp on the path from "/api/" on),
 * handle(req, match, peer) -> reply, open (no ApiKey check) }. `unauthorized()` is the reply to a wrong ApiKey when
 * `options.apiKey` is set. `initialState()` builds `peer.state` (again on `reset()`).
 */
export function createPeer({ name, routes, initialState, unauthorized, options = {} }) {
  const sockets = new Set();
  let server = null;
  let held = [];

  const peer = {
    name,
    port: null,
    get listening() {
      return server !== null;
    },
    origin: options.origin ?? null,
    apiKey: options.apiKey ?? null,
    state: initialState(),
    /** Requests received (preflights apart), oldest first. */
    requests: [],
    preflights: [],
    rules: [],

    get url() {
      return `http://127.0.0.1:${peer.port}`;
    },

    /**
     * Scripted failure or delay for the requests it matches (`method`, `path` exact, or a prefix
     * ending in "*", compared with the whole path and with the path from "/api/" on):
     *   { status, body }  answer with that status; a text body goes as text/plain, any other value as JSON
     *   { delayMs }       wait before answering (with the rule's status, else normally)
     *   { hang: true }    hold the request until `releaseHeld()`, `reset()` or `stop()`
     *   { drop: true }    destroy the connection without answering
     *   { times: n }      apply to the next n matching requests only (default: until reset)
     */
    fail(rule) {
      peer.rules.push({ ...rule, used: 0 });
      return peer;
    },
    clearFailures() {
      peer.rules = [];
    },
    /** Let held requests go on as if no rule had matched them. */
    releaseHeld() {
      const waiting = held;
      held = [];
      for (const go of waiting) go();
    },
    reset() {
      peer.state = initialState();
      peer.requests = [];
      peer.preflights = [];
      peer.rules = [];
      for (const s of sockets) if (s._held) s.destroy();
      held = [];
    },

    /** Resolves once `predicate(requests)` holds; rejects after `timeoutMs`. */
    waitFor(predicate, timeoutMs = 30000) {
      return new Promise((resolve, reject) => {
        const started = Date.now();
        const tick = () => {
          if (predicate(peer.requests)) return resolve(peer.requests);
          if (Date.now() - started > timeoutMs) return reject(new Error(`${name}: condition not met`));
          setTimeout(tick, 10);
        };
        tick();
      });
    },

    start(port = 0) {
      return new Promise((resolve, reject) => {
        server = http.createServer(handle);
        server.on("connection", (s) => {
          sockets.add(s);
          s.on("close", () => sockets.delete(s));
        });
        server.once("error", reject);
        server.listen(port, "127.0.0.1", () => {
          peer.port = server.address().port;
          resolve(peer.port);
        });
      });
    },

    /** Closes the port: later requests find nothing listening. */
    stop() {
      held = [];
      if (!server) return Promise.resolve();
      const s = server;
      server = null;
      return new Promise((resolve) => {
        s.close(() => resolve());
        for (const socket of sockets) socket.destroy();
      });
    },
  };

  function corsHeaders(req) {
    const origin = peer.origin ?? req.headers.origin ?? "*";
    return {
      "Access-Control-Allow-Origin": origin,
      "Access-Control-Allow-Methods": ALLOWED_METHODS,
      "Access-Control-Allow-Headers": ALLOWED_HEADERS,
      "Access-Control-Max-Age": "600",
      Vary: "Origin",
    };
  }

  function send(req, res, r) {
    const headers = corsHeaders(req);
    if (r.type) headers["Content-Type"] = r.type;
    headers["Content-Length"] = String(r.body.length);
    // one connection per request, so a stop or restart never leaves a stale pooled socket behind
    headers.Connection = "close";
    res.writeHead(r.status, headers);
    res.end(r.body);
  }

  function route(rec) {
    for (const r of routes) {
      if (r.method !== rec.method) continue;
      const m = r.pattern.exec(rec.apiPath);
      if (m) {
        if (!r.open && peer.apiKey !== null && rec.headers.apikey !== peer.apiKey) return unauthorized();
        try {
          return r.handle(rec, m, peer);
        } catch (e) {
          return reply.text(400, String(e?.message ?? e));
        }
      }
    }
    return reply.text(404, `no route for ${rec.method} ${rec.apiPath}`);
  }

  function handle(req, res) {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      if (req.method === "OPTIONS") {
        peer.preflights.push({ path: req.url, headers: { ...req.headers } });
        res.writeHead(204, { ...corsHeaders(req), Connection: "close" });
        res.end();
        return;
      }
      const url = new URL(req.url, "http://127.0.0.1");
      const path = url.pathname;
      const at = path.indexOf("/api/");
      const rec = {
        method: req.method,
        path: req.url,
        apiPath: at >= 0 ? path.slice(at) : path,
        headers: { ...req.headers },
        body: Buffer.concat(chunks),
        json: undefined,
        parts: undefined,
      };
      const boundary = boundaryOf(req.headers["content-type"]);
      try {
        if (boundary) rec.parts = parseMultipart(rec.body, boundary);
        else if (/json/i.test(req.headers["content-type"] ?? "") && rec.body.length)
          rec.json = JSON.parse(rec.body.toString("utf8"));
      } catch (e) {
        rec.parseError = String(e?.message ?? e);
      }
      peer.requests.push(rec);

      const rule = peer.rules.find(
        (r) =>
          (r.times === undefined || r.used < r.times) &&
          (r.method === undefined || r.method === rec.method) &&
          pathMatches(r.path, path, rec.apiPath),
      );
      if (rule) rule.used += 1;
      const answer = () => {
        if (!res.writable) return;
        if (rule?.drop) return req.socket.destroy();
        if (rec.parseError) return send(req, res, reply.text(400, rec.parseError));
        send(req, res, rule && rule.status !== undefined ? ruleReply(rule) : route(rec));
      };
      if (rule?.hang) {
        req.socket._held = true;
        held.push(() => {
          req.socket._held = false;
          if (res.writable) send(req, res, route(rec));
        });
      } else if (rule?.delayMs) setTimeout(answer, rule.delayMs);
      else answer();
    });
  }

  return peer;
}

// Fake of the online shop service: pending originals, delivery, gallery publication, formats.
import { createPeer, reply } from "./peer.mjs";

function initialState() {
  return {
    /** DeliveryRequest list answered by GET /api/Delivery/pending. */
    pending: [],
    /** Keep a delivered request in `pending` (the real service drops it). */
    keepDelivered: false,
    /** Bodies of POST /api/Ingest/gallery by the id answered. */
    galleries: {},
    /** Reply of the next gallery publications; null: { id: "remote-<n>" }. */
    ingestReply: null,
    nextGallery: 1,
    formats: [],
    nextFormat: 1,
  };
}

const routes = [
  {
    method: "GET",
    pattern: /^\/api\/Delivery\/pending$/,
    handle: (_req, _m, peer) => reply.json(200, peer.state.pending),
  },
  {
    method: "POST",
    pattern: /^\/api\/Delivery\/([^/]+)\/items\/([^/]+)$/,
    handle: (req, m, peer) => {
      const file = req.parts?.find((p) => p.name === "file");
      if (!file) return reply.text(400, "missing file part");
      const itemId = decodeURIComponent(m[2]);
      if (!peer.state.keepDelivered)
        peer.state.pending = peer.state.pending.filter((r) => String(r.orderItemId) !== itemId);
      return reply.empty(200);
    },
  },
  {
    method: "POST",
    pattern: /^\/api\/Ingest\/gallery$/,
    handle: (req, _m, peer) => {
      if (!req.json || typeof req.json !== "object") return reply.text(400, "gallery body is not JSON");
      const answer = peer.state.ingestReply ?? { id: `remote-${peer.state.nextGallery++}` };
      if (answer && answer.id) peer.state.galleries[String(answer.id)] = req.json;
      return reply.json(200, answer);
    },
  },
  {
    method: "POST",
    pattern: /^\/api\/Ingest\/gallery\/([^/]+)\/([^/]+)$/,
    handle: (req) => {
      const file = req.parts?.find((p) => p.name === "file");
      const dto = req.parts?.find((p) => p.name === "ingestPictureDto");
      if (!file || !dto) return reply.text(400, "missing file or ingestPictureDto part");
      JSON.parse(dto.data.toString("utf8"));
      return reply.empty(200);
    },
  },
  {
    method: "GET",
    pattern: /^\/api\/Ingest\/formats$/,
    handle: (_req, _m, peer) => reply.json(200, peer.state.formats),
  },
  {
    method: "PUT",
    pattern: /^\/api\/Ingest\/formats$/,
    handle: (req, _m, peer) => {
      if (!Array.isArray(req.json)) return reply.text(400, "formats body is not a list");
      peer.state.formats = req.json.map((f) => ({ ...f, id: f.id ?? peer.state.nextFormat++ }));
      return reply.json(200, peer.state.formats);
    },
  },
];

/**
 * Options: `apiKey` (answer 401 to requests without this ApiKey), `origin` (CORS origin to
 * allow; default: the request's own Origin).
 */
export function createOnlineFake(options = {}) {
  return createPeer({
    name: "online",
    routes,
    initialState,
    unauthorized: () => reply.text(401, "Invalid API key"),
    options,
  });
}

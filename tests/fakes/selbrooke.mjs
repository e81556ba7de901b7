// Fake of a Selbrooke gallery server: every reply in its { success, data, error } envelope.
import { createPeer, reply } from "./peer.mjs";

const ok = (data) => reply.json(200, { success: true, data });
const refuse = (status, error) => reply.json(status, { success: false, error });

const IMAGE_TYPES = { jpg: "image/jpeg", jpeg: "image/jpeg", png: "image/png", gif: "image/gif", webp: "image/webp" };

function initialState() {
  return {
    /** Server gallery records, each with `pictures`. */
    galleries: [],
    /** Uploaded bytes by gallery id, then file name. */
    files: {},
    next: 1,
  };
}

function summary(g) {
  const { pictures, ...rest } = g;
  return { ...rest, pictureCount: pictures.length };
}

function detail(g) {
  return { ...summary(g), pictures: g.pictures };
}

function coverUrl(g) {
  const pic = g.pictures.find((p) => p.id === g.thumbnailPictureId);
  return pic
    ? `/api/Gallery/${encodeURIComponent(g.galleryId)}/thumbnails/${encodeURIComponent(pic.originalFileName)}`
    : null;
}

/** A full server gallery record from a few fields; pushed onto `state.galleries`. */
export function seedGallery(peer, fields = {}) {
  const n = peer.state.next++;
  const g = {
    galleryId: `srv${String(n).padStart(9, "0")}`,
    name: `Gallery ${n}`,
    description: null,
    galleryDate: null,
    isPublic: false,
    hasPassword: false,
    createdAt: new Date(Date.UTC(2026, 0, 1)).toISOString(),
    defaultPicturePrice: null,
    syncedToCloud: false,
    thumbnailPictureId: null,
    publishToCloud: false,
    thumbnailUrl: null,
    pictures: [],
    ...fields,
  };
  peer.state.galleries.push(g);
  return g;
}

function findGallery(peer, m) {
  const id = decodeURIComponent(m[1]);
  return peer.state.galleries.find((g) => g.galleryId === id) ?? null;
}

function applyRequest(g, body) {
  if (!body || typeof body !== "object" || typeof body.name !== "string")
    throw new Error("gallery request without name");
  g.name = body.name;
  g.description = body.description ?? null;
  g.galleryDate = body.galleryDate ?? null;
  g.isPublic = Boolean(body.isPublic);
  if (typeof body.password === "string" && body.password !== "") g.hasPassword = true;
  g.defaultPicturePrice = body.defaultPicturePrice ?? null;
  g.publishToCloud = Boolean(body.publishToCloud);
}

const GALLERY = "([^/]+)";
const routes = [
  { method: "GET", pattern: /^\/api\/Gallery$/, handle: (_r, _m, peer) => ok(peer.state.galleries.map(summary)) },
  {
    method: "GET",
    pattern: new RegExp(`^/api/Gallery/${GALLERY}$`),
    handle: (_r, m, peer) => {
      const g = findGallery(peer, m);
      return g ? ok(detail(g)) : refuse(404, "Gallery not found");
    },
  },
  {
    method: "POST",
    pattern: /^\/api\/Gallery$/,
    handle: (req, _m, peer) => {
      const g = seedGallery(peer, { createdAt: new Date().toISOString() });
      try {
        applyRequest(g, req.json);
      } catch (e) {
        peer.state.galleries.pop();
        return refuse(400, e.message);
      }
      return ok(summary(g));
    },
  },
  {
    method: "PUT",
    pattern: new RegExp(`^/api/Gallery/${GALLERY}$`),
    handle: (req, m, peer) => {
      const g = findGallery(peer, m);
      if (!g) return refuse(404, "Gallery not found");
      applyRequest(g, req.json);
      return ok(summary(g));
    },
  },
  {
    method: "DELETE",
    pattern: new RegExp(`^/api/Gallery/${GALLERY}$`),
    handle: (_r, m, peer) => {
      const g = findGallery(peer, m);
      if (!g) return refuse(404, "Gallery not found");
      peer.state.galleries = peer.state.galleries.filter((x) => x !== g);
      delete peer.state.files[g.galleryId];
      return ok(null);
    },
  },
  {
    method: "POST",
    pattern: new RegExp(`^/api/Gallery/${GALLERY}/upload$`),
    handle: (req, m, peer) => {
      const g = findGallery(peer, m);
      if (!g) return refuse(404, "Gallery not found");
      const files = (req.parts ?? []).filter((p) => p.name === "files");
      if (!files.length) return refuse(400, "No files");
      const store = (peer.state.files[g.galleryId] ??= {});
      const added = files.map((f) => {
        store[f.filename] = f.data;
        const pic = {
          id: `pic${peer.state.next++}`,
          originalFileName: f.filename,
          price: g.defaultPicturePrice,
          syncedToCloud: false,
          thumbnailPath: `thumbnails/${f.filename}`,
        };
        g.pictures.push(pic);
        return pic;
      });
      return ok(added);
    },
  },
  {
    method: "DELETE",
    pattern: new RegExp(`^/api/Gallery/${GALLERY}/pictures/([^/]+)$`),
    handle: (_r, m, peer) => {
      const g = findGallery(peer, m);
      const pictureId = decodeURIComponent(m[2]);
      const pic = g?.pictures.find((p) => p.id === pictureId);
      if (!pic) return refuse(404, "Picture not found");
      g.pictures = g.pictures.filter((p) => p !== pic);
      if (g.thumbnailPictureId === pictureId) {
        g.thumbnailPictureId = null;
        g.thumbnailUrl = null;
      }
      return ok(null);
    },
  },
  {
    method: "PUT",
    pattern: new RegExp(`^/api/Gallery/${GALLERY}/thumbnail/([^/]+)$`),
    handle: (_r, m, peer) => {
      const g = findGallery(peer, m);
      const pictureId = decodeURIComponent(m[2]);
      if (!g?.pictures.some((p) => p.id === pictureId)) return refuse(404, "Picture not found");
      g.thumbnailPictureId = pictureId;
      g.thumbnailUrl = coverUrl(g);
      return ok(null);
    },
  },
  {
    // Thumbnails are plain images: no envelope, no ApiKey.
    method: "GET",
    open: true,
    pattern: new RegExp(`^/api/Gallery/${GALLERY}/thumbnails/([^/]+)$`),
    handle: (_r, m, peer) => {
      const name = decodeURIComponent(m[2]);
      const data = peer.state.files[decodeURIComponent(m[1])]?.[name];
      if (!data) return reply.text(404, "not found");
      const ext = name.split(".").pop().toLowerCase();
      return reply.bytes(200, data, IMAGE_TYPES[ext] ?? "application/octet-stream");
    },
  },
];

/**
 * Options: `apiKey` (answer 401 to requests without this ApiKey), `origin` (CORS origin to
 * allow; default: the request's own Origin).
 */
export function createSelbrookeFake(options = {}) {
  return createPeer({
    name: "selbrooke",
    routes,
    initialState,
    unauthorized: () => refuse(401, "Invalid API key"),
    options,
  });
}

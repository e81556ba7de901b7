import axios, { isAxiosError, type AxiosInstance, type AxiosResponse } from "axios";
import { readFile } from "../../../shared/invoke";
import type { GalleryRequest, Picture, UiGallery, UiGalleryDetail } from "../galleryModel";

/** A gallery record as the server sends it in `data`. */
export interface ServerGallery {
  galleryId: string;
  name: string;
  description?: string | null;
  galleryDate?: string | null;
  isPublic: boolean;
  hasPassword: boolean;
  createdAt: string;
  pictureCount: number;
  defaultPicturePrice?: number | null;
  syncedToCloud: boolean;
  thumbnailPictureId?: string | null;
  publishToCloud?: boolean | null;
  thumbnailUrl?: string | null;
  cloudSyncError?: string | null;
  /** Only in the reply of getGallery; each `thumbnailPath` names the server's thumbnail file last. */
  pictures?: Picture[];
  [key: string]: unknown;
}

/** Body of create and update, keys in the server's order. */
export interface ServerGalleryRequest {
  name: string;
  description?: string;
  galleryDate?: string;
  isPublic: boolean;
  password?: string;
  defaultPicturePrice: number | null;
  publishToCloud: boolean;
}

/** Bound on every request but the upload, in milliseconds; 0 means none. */
export const serverBounds = { requestMs: 30_000 };

export const SERVER_REFUSED_KEY = "The Selbrooke server refused the account key (401).";
export const SERVER_REQUEST_FAILED = "Selbrooke request failed";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const enc = encodeURIComponent;

/** The part after the last "/" or "\". */
function lastComponent(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** Server address (without trailing "/") and account key, read anew for every request. */
export interface ServerConnection {
  url: string;
  apiKey?: unknown;
}

let connection: () => ServerConnection = () => ({ url: "" });

/** Sets where the address and key come from; the server-address store calls it. */
export function setServerConnection(source: () => ServerConnection): void {
  connection = source;
}

/** A fresh client for one request, with the address and key current now. */
export function serverHttp(timeout: number = serverBounds.requestMs): AxiosInstance {
  const { url, apiKey } = connection();
  return axios.create({
    baseURL: url,
    timeout,
    headers: typeof apiKey === "string" && apiKey !== "" ? { ApiKey: apiKey } : {},
    validateStatus: (status) => status >= 200 && status < 300,
  });
}

/** `data` of a successful envelope; any other body fails with its error text. */
export function unwrapEnvelope<T = unknown>(body: unknown): T {
  if (isObject(body) && body.success === true && "data" in body) return body.data as T;
  if (isObject(body)) {
    const { error } = body;
    if (typeof error === "string") throw new Error(error);
    if (isObject(error) && error.message !== undefined && error.message !== null)
      throw new Error(String(error.message));
  }
  throw new Error(SERVER_REQUEST_FAILED);
}

function replyErrorText(body: unknown): string | null {
  if (!isObject(body)) return null;
  const { error } = body;
  if (typeof error === "string" && error !== "") return error;
  if (isObject(error) && typeof error.message === "string" && error.message !== "") return error.message;
  return null;
}

/** The one rule that turns a failed server call into an error with its text. */
export function toServerError(failure: unknown): Error {
  if (isAxiosError(failure)) {
    const response = failure.response;
    if (response?.status === 401) return new Error(SERVER_REFUSED_KEY);
    const text = replyErrorText(response?.data);
    if (text !== null) return new Error(text);
    if (response) return new Error(`Selbrooke error ${response.status}`);
    return new Error(`The Selbrooke at ${connection().url} is not reachable.`);
  }
  if (failure instanceof Error) return failure;
  return new Error(String(failure));
}

export async function callServer<T = unknown>(request: () => Promise<AxiosResponse>): Promise<T> {
  try {
    const response = await request();
    return unwrapEnvelope<T>(response.data);
  } catch (failure) {
    throw toServerError(failure);
  }
}

export function fromServerGallery(record: ServerGallery): UiGallery {
  const { thumbnailUrl, ...rest } = record;
  const gallery: UiGallery = {
    ...rest,
    id: record.galleryId,
    source: "server",
    shouldSync: record.publishToCloud ?? false,
  };
  if (typeof thumbnailUrl === "string" && thumbnailUrl !== "") {
    gallery.thumbnailUrl = connection().url + thumbnailUrl;
  }
  return gallery;
}

export function fromServerDetail(record: ServerGallery): UiGalleryDetail {
  const base = `${connection().url}/api/Gallery/${enc(record.galleryId)}/thumbnails/`;
  return {
    ...fromServerGallery(record),
    pictures: (record.pictures ?? []).map((picture) =>
      typeof picture.thumbnailPath === "string"
        ? { ...picture, thumbnailPath: base + enc(lastComponent(picture.thumbnailPath)) }
        : picture,
    ),
  };
}

export function toServerRequest(request: GalleryRequest): ServerGalleryRequest {
  const body: ServerGalleryRequest = { name: request.name } as ServerGalleryRequest;
  if (typeof request.description === "string" && request.description !== "") body.description = request.description;
  if (typeof request.galleryDate === "string" && request.galleryDate !== "") body.galleryDate = request.galleryDate;
  body.isPublic = request.isPublic;
  if (typeof request.password === "string" && request.password !== "") body.password = request.password;
  const price = request.defaultPicturePrice;
  body.defaultPicturePrice = typeof price === "number" && !Number.isNaN(price) ? price : null;
  body.publishToCloud = request.shouldSync;
  return body;
}

const UPLOAD_GROUP = 3;

export const serverApi = {
  async test(): Promise<void> {
    await callServer(() => serverHttp().get("/api/Gallery"));
  },

  async listGalleries(): Promise<UiGallery[]> {
    const list = await callServer<ServerGallery[]>(() => serverHttp().get("/api/Gallery"));
    if (!Array.isArray(list)) throw new Error(SERVER_REQUEST_FAILED);
    return list.map(fromServerGallery);
  },

  async getGallery(id: string): Promise<UiGalleryDetail> {
    const record = await callServer<ServerGallery>(() => serverHttp().get(`/api/Gallery/${enc(id)}`));
    if (!isObject(record)) throw new Error(SERVER_REQUEST_FAILED);
    return fromServerDetail(record);
  },

  async createGallery(request: GalleryRequest): Promise<UiGallery> {
    const record = await callServer<ServerGallery>(() => serverHttp().post("/api/Gallery", toServerRequest(request)));
    if (!isObject(record)) throw new Error(SERVER_REQUEST_FAILED);
    return fromServerGallery(record);
  },

  async updateGallery(id: string, request: GalleryRequest): Promise<UiGallery> {
    const record = await callServer<ServerGallery>(() =>
      serverHttp().put(`/api/Gallery/${enc(id)}`, toServerRequest(request)),
    );
    if (!isObject(record)) throw new Error(SERVER_REQUEST_FAILED);
    return fromServerGallery(record);
  },

  async deleteGallery(id: string): Promise<void> {
    await callServer(() => serverHttp().delete(`/api/Gallery/${enc(id)}`));
  },

  /** Sends the files in groups of three, one request after another; the first failure ends it. */
  async uploadPictures(id: string, filePaths: string[]): Promise<void> {
    for (let start = 0; start < filePaths.length; start += UPLOAD_GROUP) {
      const form = new FormData();
      for (const path of filePaths.slice(start, start + UPLOAD_GROUP)) {
        // a failed read is passed on as the file service's own text
        const bytes = await readFile(path);
        form.append("files", new Blob([bytes as BlobPart]), lastComponent(path));
      }
      await callServer(() =>
        serverHttp(0).post(`/api/Gallery/${enc(id)}/upload`, form, {
          maxBodyLength: Infinity,
          maxContentLength: Infinity,
          headers: { "Content-Type": "multipart/form-data" },
        }),
      );
    }
  },

  async deletePicture(id: string, pictureId: string): Promise<void> {
    await callServer(() => serverHttp().delete(`/api/Gallery/${enc(id)}/pictures/${enc(pictureId)}`));
  },

  async setThumbnail(id: string, pictureId: string): Promise<void> {
    await callServer(() => serverHttp().put(`/api/Gallery/${enc(id)}/thumbnail/${enc(pictureId)}`));
  },
};

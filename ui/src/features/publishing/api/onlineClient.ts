import axios, { isAxiosError } from "axios";
import { errorText } from "../../../shared/invoke";
import { DEFAULT_ENDPOINT } from "../../../shared/config";

/** One original that a customer paid for and the service still lacks. */
export interface DeliveryRequest {
  orderId: string | number;
  orderItemId: string | number;
  galleryId: string;
  pictureFilename: string;
}

/** Body of a gallery publication. */
export interface IngestGallery {
  galleryId: string;
  name: string;
  date: string | null;
  isPublic: boolean;
  thumbnail?: string;
  defaultPicturePrice: number | null;
}

/** Reply of a gallery publication; only `id` is read. */
export interface IngestGalleryReply {
  id?: unknown;
  [key: string]: unknown;
}

export interface PriceFormat {
  id: string | number | null;
  name: string;
  price: number;
  isDigital: boolean;
  sortOrder: number;
}

/**
 * Upper bounds on one request, in milliseconds. Uploads carry whole originals
 * over the photographer's upload line and get the longer one.
 */
export const requestBounds = {
  requestMs: 30_000,
  uploadMs: 600_000,
};

export const onlineClient = axios.create({
  baseURL: DEFAULT_ENDPOINT,
  headers: { "Content-Type": "application/json" },
  validateStatus: (status) => status >= 200 && status < 300,
});

/** Service address and account key as the settings hold them. */
export interface OnlineConnection {
  serverEndpoint?: unknown;
  apiKey?: unknown;
}

let connection: () => OnlineConnection = () => ({});

/** Sets where the address and key come from; the settings store calls it. */
export function setOnlineConnection(source: () => OnlineConnection): void {
  connection = source;
}

// Endpoint and key are read anew for every request, so a change of settings
// applies from the next request on.
onlineClient.interceptors.request.use((config) => {
  const { serverEndpoint, apiKey } = connection();
  const endpoint = typeof serverEndpoint === "string" ? serverEndpoint.replace(/\/+$/, "") : "";
  config.baseURL = endpoint !== "" ? endpoint : DEFAULT_ENDPOINT;
  if (typeof apiKey === "string" && apiKey !== "") config.headers.set("ApiKey", apiKey);
  else config.headers.delete("ApiKey");
  config.headers.set("X-Client", "trevallion");
  return config;
});

const bounded = () => ({ timeout: requestBounds.requestMs });
// The form encoder adds the boundary; without this header the client would send the form as JSON.
const upload = () => ({
  timeout: requestBounds.uploadMs,
  maxBodyLength: Infinity,
  maxContentLength: Infinity,
  headers: { "Content-Type": "multipart/form-data" },
});

export const deliveryApi = {
  async getPending(): Promise<DeliveryRequest[]> {
    const response = await onlineClient.get("/api/Delivery/pending", bounded());
    return response.data;
  },

  async uploadOriginal(request: DeliveryRequest, data: Uint8Array): Promise<void> {
    const form = new FormData();
    form.append("file", new Blob([data as BlobPart]), request.pictureFilename);
    await onlineClient.post(`/api/Delivery/${request.orderId}/items/${request.orderItemId}`, form, upload());
  },
};

export const ingestApi = {
  async ingestGallery(gallery: IngestGallery): Promise<IngestGalleryReply> {
    const response = await onlineClient.post("/api/Ingest/gallery", gallery, bounded());
    return response.data;
  },

  async uploadPicture(
    remoteGalleryId: unknown,
    pictureId: string,
    fileName: string,
    price: number | null | undefined,
    data: Blob,
  ): Promise<void> {
    const form = new FormData();
    form.append("file", data);
    form.append(
      "ingestPictureDto",
      JSON.stringify({ galleryId: remoteGalleryId, pictureId, fileName, price: price || 0 }),
    );
    await onlineClient.post(`/api/Ingest/gallery/${remoteGalleryId}/${pictureId}`, form, upload());
  },
};

export const formatsApi = {
  async getFormats(): Promise<PriceFormat[]> {
    const response = await onlineClient.get("/api/Ingest/formats", bounded());
    return response.data;
  },

  async saveFormats(formats: PriceFormat[]): Promise<PriceFormat[]> {
    const response = await onlineClient.put("/api/Ingest/formats", formats, bounded());
    return response.data;
  },
};

/** One line for the exchange history: status and text body, else the error's message. */
export function httpErrorText(error: unknown): string {
  if (isAxiosError(error) && error.response && typeof error.response.status === "number") {
    const body = error.response.data;
    return typeof body === "string" && body !== "" ? `${error.response.status} ${body}` : String(error.response.status);
  }
  return errorText(error);
}

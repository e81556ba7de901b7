export interface RecordedPart {
  name: string | null;
  filename: string | null;
  contentType: string | null;
  data: Uint8Array;
}

export interface RecordedRequest {
  method: string;
  /** Path with query as received. */
  path: string;
  /** The path from "/api/" on (the whole path when it has none). */
  apiPath: string;
  /** Header names in lower case. */
  headers: Record<string, string | string[] | undefined>;
  body: Uint8Array;
  json: unknown;
  parts: RecordedPart[] | undefined;
}

export interface FailureRule {
  method?: string;
  path?: string;
  status?: number;
  body?: unknown;
  delayMs?: number;
  hang?: boolean;
  drop?: boolean;
  times?: number;
}

export interface Peer<State> {
  readonly name: string;
  readonly url: string;
  port: number | null;
  readonly listening: boolean;
  origin: string | null;
  apiKey: string | null;
  state: State;
  requests: RecordedRequest[];
  preflights: { path: string; headers: Record<string, string | string[] | undefined> }[];
  fail(rule: FailureRule): Peer<State>;
  clearFailures(): void;
  releaseHeld(): void;
  reset(): void;
  waitFor(predicate: (requests: RecordedRequest[]) => boolean, timeoutMs?: number): Promise<RecordedRequest[]>;
  start(port?: number): Promise<number>;
  stop(): Promise<void>;
}

export interface PeerOptions {
  apiKey?: string | null;
  origin?: string | null;
}

export function describeRequest(r: RecordedRequest): unknown;

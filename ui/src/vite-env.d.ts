/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Default online-service address, set at build time. */
  readonly VITE_DEFAULT_ENDPOINT?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
